#pragma once
// Names that reach a device rather than a file on Windows: the device
// namespace (\\.\COM8, \\.\pipe\name) and the names Windows keeps for a
// device in every folder (COM1, NUL, CON, LPT1, also with an extension).
// Such a name is looked at without being opened: opening a serial port
// changes its modem lines, and the file system's answers about these names
// say nothing of the device (COM1 to COM9 have attributes whether or not a
// port is there).

#include <string>

namespace velmora {

// "\\.\" in front.
bool HasDevicePrefix(const std::string& name);
// "COM7" in any case, without a folder or a prefix.
bool IsComName(const std::string& name);
// A name in the device namespace, or a reserved device name in any folder.
bool IsDeviceName(std::string path);
// Whether the system defines the device a device name reaches now (a
// serial port plugged in, a virtual port made); false for any other name.
bool DeviceDefined(const std::string& name);

}  // namespace velmora
