#pragma once
// How a download ended: one vocabulary for every front end. The words are
// the ones the command line prints and the record keeps.

namespace velmora {

enum class DownloadOutcome : int {
  kOk,          // the device acknowledged the last packet
  kStopped,     // STOP, closing, a new START or a stop from outside
  kLost,        // the port closed under the download or the device vanished
  kNoProgress,  // no packet acknowledged for longer than the time-out
};
inline constexpr int kDownloadOutcomeCount = 4;

inline const char* OutcomeWord(DownloadOutcome outcome) {
  switch (outcome) {
    case DownloadOutcome::kOk: return "ok";
    case DownloadOutcome::kStopped: return "stopped";
    case DownloadOutcome::kLost: return "lost";
    case DownloadOutcome::kNoProgress: return "no-progress";
  }
  return "";
}

}  // namespace velmora
