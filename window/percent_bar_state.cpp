/*
 * Bind supplies the width, SetPos turns a position into a pixel length and calls RedrawNow when
 * that length changes, and Frame computes the fraction and text afresh for a paint. The cached
 * length decides whether to repaint; Frame does not read it.
 */
#include "window/percent_bar_state.h"

#include "window/progress_math.h"

namespace velmora {

int BarFrame::DoneWidth(int width) const { return TruncateToInt(width * fraction); }

PercentBarState::PercentBarState(BarColour textOnDone) : m_crTextOnDone(textOnDone) { m_strText.clear(); }

void PercentBarState::SetRange(int nLower, int nUpper) {
  m_nLower = nLower;
  m_nUpper = nUpper;
}

int PercentBarState::SetPos(int nPos) {
  if (!m_bBound) return -1;
  const int previous = m_nPos.exchange(nPos);
  const int length = BarLength(nPos, m_nLower, m_nUpper, m_nClientWidth);
  // The exchange stores the new length and yields the old one in one step. With range 0 to 100 and
  // width 50, moving from 0 to 1 keeps length 0 and skips the repaint; 3 gives 1 and repaints.
  if (m_nBarWidth.exchange(length) != length) RedrawNow();
  return previous;
}

std::string PercentBarState::DisplayText() const {
  return m_strText.empty() ? PercentText(ProgressFraction(m_nPos, m_nLower, m_nUpper)) : m_strText;
}

void PercentBarState::Bind(int clientWidth) {
  m_nClientWidth = clientWidth;
  m_bBound = true;
}

void PercentBarState::Unbind() { m_bBound = false; }

void PercentBarState::OnClientResized(int clientWidth) {
  m_nClientWidth = clientWidth;
  m_nBarWidth = -1;  // the next SetPos repaints whatever the position
}

bool PercentBarState::StoreText(const char* text) {
  const std::string newText = text ? text : "";
  if (newText == m_strText) return false;
  m_strText = newText;
  return true;
}

std::optional<BarFrame> PercentBarState::Frame() const {
  const int lower = m_nLower, upper = m_nUpper, pos = m_nPos;  // read once, before drawing
  if (!(lower < upper)) return std::nullopt;
  BarFrame frame;
  frame.fraction = ProgressFraction(pos, lower, upper);
  frame.text = m_strText.empty() ? PercentText(frame.fraction) : m_strText;
  return frame;
}

}  // namespace velmora
