#pragma once
// Icon 128: the red arrow up and the blue arrow down, from the PNGs in res/.

#include <QIcon>

namespace velmora::ui {

QIcon AppIcon();

}  // namespace velmora::ui
