#pragma once
// Which firmware a run flashes, as reports and the production record name
// it: the file's name and size, its SHA-256, the image's check value, the
// time-stamp title and the form.

#include <cstdint>
#include <string>

#include "download/json_text.h"
#include "image/firmware_loader.h"

namespace velmora::production {

struct FirmwareIdentity {
  std::string name;  // the file's name, without its folder
  std::string path;  // the file as given
  std::uint64_t size = 0;
  std::string sha256;
  std::uint32_t checkValue = 0;
  std::string title;  // the first and last record's time stamps
  std::string form;   // "plain" or "sealed"
  std::uint32_t transferLength = 0;  // the bytes a device receives (24 + P)

  static FirmwareIdentity Of(const std::string& name, const FirmwareSummary& summary, const ImageHeader& header);
  // {name, path, size, sha256, check_value, title, form}; the check value as 0x-hex text.
  Json ToJson() const;
  // "sha256 1f2e..., check value 0x12345678, TITLE": for the run's first line.
  std::string Line() const;
};

}  // namespace velmora::production
