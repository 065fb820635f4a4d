#include "window/startup_load.h"

#include "image/firmware_loader.h"

namespace velmora {

StartupLoad LoadFirmwareAtStartup(FirmwareFile& file, const std::string& path, TransmitImage& image,
                                  ImageHeader& header, DownloadView& view, std::FILE* debug) {
  StartupLoad result;
  if (!file.Open(path)) {
    file.Close();
    // Something that is there but no regular file (a FIFO, a device) was
    // found all right; it just cannot be firmware. A folder of that name is
    // no file at all.
    const bool found = file.LastError().kind == FileErrorKind::kNotRegular;
    view.ShowMessage({found ? "Invalid qor.bin!" : "Does not find the file qor.bin!", kCaptionAbort,
                      MessageIcon::kError, found ? MessageId::kFileInvalid : MessageId::kFileOpenFailed});
    return result;
  }
  FirmwareSummary summary;
  result.loaded = LoadFirmware(file, image, header, &summary, debug) != 0;
  if (debug) std::fflush(debug);
  file.Close();  // before the window shows, and before any box
  if (result.loaded) {
    view.SetTitle(summary.title);
  } else {
    view.ShowMessage({"Invalid qor.bin!", kCaptionAbort, MessageIcon::kError, MessageId::kFileInvalid});
  }
  result.initResult = 1;
  return result;
}

}  // namespace velmora
