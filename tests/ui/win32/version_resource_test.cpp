// The program's version information, as Explorer's Details tab and the
// installer show it, is the project's version (what --version prints).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "velmora_version.h"

namespace velmora::ui {
namespace {

TEST(Win32VersionResource, SaysTheProjectsVersion) {
  const HRSRC found = ::FindResourceA(nullptr, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16));  // RT_VERSION
  ASSERT_NE(found, nullptr);
  const void* block = ::LockResource(::LoadResource(nullptr, found));
  ASSERT_NE(block, nullptr);
  // VerQueryValue wants a writable copy of the block.
  std::string copy(static_cast<const char*>(block), ::SizeofResource(nullptr, found));
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueA(copy.data(), "\\StringFileInfo\\040904B0\\ProductVersion", &value, &length));
  EXPECT_EQ(std::string(static_cast<const char*>(value)), kVersion);
  ASSERT_TRUE(::VerQueryValueA(copy.data(), "\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::string numbers = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS));
  EXPECT_EQ(numbers, kVersion);
}

}  // namespace
}  // namespace velmora::ui
