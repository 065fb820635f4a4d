/*
 * Defines the single FirmwareFile instance that users of the header share.
 */
#include "window/firmware_file_object.h"

namespace velmora {

FirmwareFile g_firmwareFile;

}  // namespace velmora
