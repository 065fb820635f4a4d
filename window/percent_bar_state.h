#pragma once
// What the percent progress bar of every window holds and decides, apart
// from drawing: the position and range, the bar length in whole pixels, the
// window text, the colours, and when a repaint is due. A toolkit's bar
// derives from it, binds it to its control and draws what Frame() says;
// RedrawNow is its one way to repaint at once.
//
// SetPos may be called from any thread: it stores the position, and only
// when the bar length in whole pixels changes does it repaint, synchronously
// (RedrawNow returns once the paint has run). Before the binding it stores
// nothing and returns -1. A size change forgets the length, so that the next
// SetPos repaints whatever the position. Everything else, the text too, is
// for the user-interface thread.

#include <atomic>
#include <optional>
#include <string>

#include "window/bar_colours.h"

namespace velmora {

// What one paint draws, read once before drawing: the fraction of the range
// that is done and the centred text (the window text, or the percentage).
struct BarFrame {
  double fraction = 0;
  std::string text;
  // The done part of a client area width pixels wide.
  int DoneWidth(int width) const;
};

class PercentBarState {
 public:
  // textOnDone: the text colour over the done part, which each toolkit reads
  // from its own system colours (the background of edit fields).
  explicit PercentBarState(BarColour textOnDone);
  virtual ~PercentBarState() = default;
  PercentBarState(const PercentBarState&) = delete;
  PercentBarState& operator=(const PercentBarState&) = delete;

  // Stores the bounds; repaints nothing.
  void SetRange(int nLower, int nUpper);
  // Returns the previous position, or -1 (storing nothing) before the binding.
  int SetPos(int nPos);

  int GetPos() const { return m_nPos; }
  int GetLower() const { return m_nLower; }
  int GetUpper() const { return m_nUpper; }
  int BarWidth() const { return m_nBarWidth; }
  // The text the next paint shows: the window text, or the percentage.
  std::string DisplayText() const;
  BarColour DoneColour() const { return m_crDone; }
  BarColour RemainingColour() const { return m_crRemaining; }
  BarColour TextOnDoneColour() const { return m_crTextOnDone; }
  BarColour TextOnRemainingColour() const { return m_crTextOnRemaining; }

 protected:
  // Called by the toolkit's bar as its control comes and goes, and when the
  // control's client area changes size.
  void Bind(int clientWidth);
  void Unbind();
  void OnClientResized(int clientWidth);
  // Stores text (null counts as empty); true when it differs from the one
  // stored, which the toolkit then invalidates.
  bool StoreText(const char* text);
  const std::string& Text() const { return m_strText; }
  // What to draw now; nullopt when the bounds leave nothing to draw (the
  // lower one not below the upper one).
  std::optional<BarFrame> Frame() const;
  // Repaints the whole control and returns once the paint has run (or the
  // window's bridge let the caller go).
  virtual void RedrawNow() = 0;

 private:
  std::atomic<int> m_nPos{0};
  std::atomic<int> m_nUpper{100};
  std::atomic<int> m_nLower{0};
  std::string m_strText;  // user-interface thread only
  std::atomic<int> m_nBarWidth{-1};
  std::atomic<int> m_nClientWidth{0};  // kept on size changes for other threads
  std::atomic<bool> m_bBound{false};
  const BarColour m_crDone = kBarDoneColour;
  const BarColour m_crRemaining = kBarRemainingColour;
  const BarColour m_crTextOnRemaining = kBarTextOnRemainingColour;
  const BarColour m_crTextOnDone;
};

}  // namespace velmora
