#pragma once
// The USB serial chips that boards are usually flashed through, by USB vendor
// ID: the page offers them as the port picker's filter (with "show all ports"
// beside it for anything else). CDC ACM is a USB class, not a vendor, and a
// picker can only filter by vendor: the makers of the common CDC ACM boards
// stand for it.

#include <cstdint>

namespace velmora {

struct UsbSerialChip {
  const char* name;
  std::uint16_t vendorId;
};

inline constexpr UsbSerialChip kUsbSerialChips[] = {
    {"FTDI", 0x0403},
    {"Silicon Labs CP210x", 0x10c4},
    {"WCH CH340", 0x1a86},
    {"Prolific PL2303", 0x067b},
    {"CDC ACM: Arduino", 0x2341},
    {"CDC ACM: Raspberry Pi", 0x2e8a},
    {"CDC ACM: STMicroelectronics", 0x0483},
    {"CDC ACM: Espressif", 0x303a},
    {"CDC ACM: Microchip", 0x04d8},
};

}  // namespace velmora
