#pragma once
// The two dialog templates, in dialog units: the main window (102) and the
// about box (100). The window code lays its controls out from these.

#include <array>

#include "res/resource_ids.h"

namespace velmora::res {

enum class ControlKind { kComboBox, kProgress, kPushButton, kDefPushButton, kIcon, kStaticText };

struct ControlTemplate {
  int id;  // -1: a static control without an id
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;
  bool tabStop;
};

struct DialogTemplate {
  int id;
  const char* caption;
  int cx, cy;
  int fontPoints;
  const char* fontFace;
};

inline constexpr DialogTemplate kDownloadDialog = {IDD_DOWNLOAD_DIALOG, "Velmora", 320, 30, 8, "MS Sans Serif"};
inline constexpr std::array<ControlTemplate, 3> kDownloadControls = {{
    // The combo box's height includes its dropped-down list.
    {IDC_PORT_COMBO, ControlKind::kComboBox, "", 7, 7, 54, 64, true},
    {IDC_PROGRESS, ControlKind::kProgress, "Progress1", 69, 7, 204, 14, false},
    {IDC_START_STOP, ControlKind::kPushButton, "START", 276, 8, 39, 14, true},
}};

inline constexpr DialogTemplate kAboutBox = {IDD_ABOUTBOX, "About Velmora", 235, 55, 8, "MS Sans Serif"};
inline constexpr std::array<ControlTemplate, 3> kAboutControls = {{
    {-1, ControlKind::kIcon, "", 11, 17, 20, 20, false},
    {-1, ControlKind::kStaticText, "Velmora Version 1.0", 40, 10, 119, 8, false},
    {IDOK, ControlKind::kDefPushButton, "OK", 178, 7, 50, 14, true},
}};

}  // namespace velmora::res
