#pragma once
// The percent bar's colours, the same in every window: the done part amber,
// the rest blue, and the text near-white over the rest. The text over the
// done part takes the background of edit fields, which each toolkit reads
// from its own system colours.

#include <cstdint>

namespace velmora {

struct BarColour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

inline constexpr BarColour kBarDoneColour{255, 186, 0};
inline constexpr BarColour kBarRemainingColour{24, 80, 224};
inline constexpr BarColour kBarTextOnRemainingColour{250, 250, 250};

}  // namespace velmora
