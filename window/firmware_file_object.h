#pragma once
// The process-wide firmware file object: "qor.bin", opened read-only without
// sharing by the window's initialisation and by START, closed again by them,
// and at process exit if still open.

#include "image/firmware_file.h"

namespace velmora {

extern FirmwareFile g_firmwareFile;

}  // namespace velmora
