/*
 * Gathers what identifies an image from the loader's summary and the image header, then renders it
 * as JSON for records and as one line of text for people. Both renderings format the check value
 * through the same helper, so they agree digit for digit.
 */
#include "production/firmware_identity.h"

#include <cstdio>
#include <filesystem>

namespace velmora::production {

namespace {

// Pads to eight digits: 0x1A2B becomes "0x00001A2B", ten characters and a terminator, which fit in
// text.
std::string CheckValueText(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

FirmwareIdentity FirmwareIdentity::Of(const std::string& name, const FirmwareSummary& summary,
                                      const ImageHeader& header) {
  FirmwareIdentity identity;
  // Statuses, records, the station's page and line show the file's name;
  // where it was read from stays in path.
  identity.name = std::filesystem::u8path(name).filename().u8string();
  // A path ending in a separator, such as "images/", has an empty filename part; the whole text is
  // then kept as the name.
  if (identity.name.empty()) identity.name = name;
  identity.path = name;
  identity.size = summary.fileLength;
  identity.sha256 = summary.sha256;
  identity.checkValue = header.dwChecksum;
  identity.title = summary.title;
  identity.form = summary.form == FirmwareForm::kSealed ? "sealed" : "plain";
  identity.transferLength = TransferLength(header);
  return identity;
}

Json FirmwareIdentity::ToJson() const {
  return {{"name", name},   {"path", path},   {"size", size}, {"sha256", sha256}, {"check_value", CheckValueText(checkValue)},
          {"title", title}, {"form", form}};
}

std::string FirmwareIdentity::Line() const {
  return "sha256 " + sha256 + ", check value " + CheckValueText(checkValue) + ", " + title;
}

}  // namespace velmora::production
