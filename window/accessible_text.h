#pragma once
// What both windows tell assistive technology (screen readers, magnifiers,
// test tools): the names of their controls, the bar's value, and the sentence
// a download's end is announced with. Each toolkit hands these to its own
// accessibility layer (QAccessible, Microsoft Active Accessibility), so the
// two windows say the same words.

#include <string>

#include "download/download_view.h"
#include "window/percent_bar_state.h"

namespace velmora {

inline constexpr char kBarAccessibleName[] = "Download progress";
inline constexpr char kPortListAccessibleName[] = "Serial port";
// The button's name is its text (START or STOP); this says what it does.
inline constexpr char kStartStopAccessibleDescription[] = "Starts the download, or stops the one that runs";

// The bar's value as a reader speaks it: what the bar shows, the percentage
// or the window text that replaces it.
inline std::string BarAccessibleValue(const PercentBarState& bar) { return bar.DisplayText(); }

// What a download's end is announced with; empty for none. A stop the person
// asked for is not announced: they know, and the button says START again.
inline std::string DownloadEndAnnouncement(DownloadOutcome how) {
  switch (how) {
    case DownloadOutcome::kOk:
      return "Download complete: the device acknowledged the whole firmware.";
    case DownloadOutcome::kLost:
      return "Download failed: the device vanished or hung up. Check the cable and the board, then press START.";
    case DownloadOutcome::kNoProgress:
      return "Download failed: the device stopped answering. Check the board, then press START.";
    case DownloadOutcome::kStopped:
      break;
  }
  return "";
}

}  // namespace velmora
