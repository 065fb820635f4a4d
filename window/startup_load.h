#pragma once
// What a window does with the firmware file as it initialises, shared by
// every window: open "qor.bin", load it once, put the time-stamp title up,
// and report a missing or rejected file in a message box captioned "abort...".

#include <cstdio>
#include <string>

#include "download/download_view.h"
#include "image/firmware_file.h"
#include "image/transmit_image.h"

namespace velmora {

inline constexpr char kCaptionAbort[] = "abort...";

struct StartupLoad {
  int initResult = 0;   // what OnInitDialog returns: 1 when the file could be opened
  bool loaded = false;  // the image and the header are built
};

// Opens path, loads it into image and header and closes it again. The title
// goes to view.SetTitle, a failure to view.ShowMessage; debug lines to debug.
StartupLoad LoadFirmwareAtStartup(FirmwareFile& file, const std::string& path, TransmitImage& image,
                                  ImageHeader& header, DownloadView& view, std::FILE* debug);

}  // namespace velmora
