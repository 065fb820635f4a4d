// The firmware load every window runs as it initialises: the title, the
// "abort..." boxes, and the file closed again before the window shows.

#include "window/startup_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>

#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

TEST(StartupLoad, TitleOnSuccessAndOneAbortBoxForEachFailure) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> firmware;  // empty: no regular file
    bool fifo;  // with firmware empty: a FIFO (true) or a folder (false) named qor.bin, or nothing
    bool folder;
    const char* message;  // nullptr: none
    int initResult;
    bool loaded;
  } cases[] = {
      {"no qor.bin", {}, false, false, "Does not find the file qor.bin!", 0, false},
      {"a folder named qor.bin", {}, false, true, "Does not find the file qor.bin!", 0, false},
#ifndef _WIN32
      {"a FIFO named qor.bin", {}, true, false, "Invalid qor.bin!", 0, false},  // refused at once, never read
#endif
      {"rejected qor.bin", std::vector<std::uint8_t>(300, 0x11), false, false, "Invalid qor.bin!", 1, false},
      {"valid qor.bin", samples::SamplePlainFirmware(), false, false, nullptr, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir / "qor.bin";
    if (!c.firmware.empty()) {
      ASSERT_TRUE(samples::WriteFile(path, c.firmware));
    }
    if (c.folder) {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    }
#ifndef _WIN32
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
#endif
    auto image = std::make_unique<TransmitImage>();
    ImageHeader header;
    FirmwareFile file;
    testing::RecordingView view;
    const StartupLoad load = LoadFirmwareAtStartup(file, path, *image, header, view, nullptr);
    EXPECT_EQ(load.initResult, c.initResult);
    EXPECT_EQ(load.loaded, c.loaded);
    EXPECT_FALSE(file.IsOpen()) << "closed before the window shows";
    if (c.message) {
      ASSERT_EQ(view.messages.size(), 1u);
      EXPECT_EQ(view.messages[0].text, c.message);
      EXPECT_EQ(view.messages[0].caption, "abort...");
      EXPECT_EQ(view.messages[0].icon, MessageIcon::kError);
      EXPECT_EQ(view.title, "Velmora");
    } else {
      EXPECT_TRUE(view.messages.empty());
      EXPECT_EQ(view.title, "[GMT=0]:01-03-2024 00:00:00--07-03-2024 15:00:00");
      EXPECT_EQ(TransferLength(header), 24u + header.dwPayloadLength);
    }
  }
}

}  // namespace
}  // namespace velmora
