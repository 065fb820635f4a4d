#pragma once
// Where a minimised window draws its icon: centred in the client area by
// truncating division, the same in every toolkit.

namespace velmora {

struct IconPoint {
  int x;
  int y;
};

constexpr IconPoint IconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
  return IconPoint{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace velmora
