#include "ui/win32/buffered_paint_dc.h"

namespace velmora::ui {

CBufferedPaintDC::CBufferedPaintDC(HDC target) : m_pTargetDC(target) {
  ::GetClipBox(m_pTargetDC, &m_rcArea);
  m_hDC = ::CreateCompatibleDC(m_pTargetDC);
  if (!m_hDC) return;
  // Compatible with the target: one made for the new memory context would
  // have one bit per pixel.
  m_bmpOffscreen = ::CreateCompatibleBitmap(m_pTargetDC, m_rcArea.right - m_rcArea.left,
                                            m_rcArea.bottom - m_rcArea.top);
  if (!m_bmpOffscreen) return;  // drawing goes nowhere and nothing is copied
  m_pPrevBitmap = ::SelectObject(m_hDC, m_bmpOffscreen);
  ::SetWindowOrgEx(m_hDC, m_rcArea.left, m_rcArea.top, nullptr);
}

CBufferedPaintDC::~CBufferedPaintDC() {
  if (m_hDC && m_bmpOffscreen) {
    ::BitBlt(m_pTargetDC, m_rcArea.left, m_rcArea.top, m_rcArea.right - m_rcArea.left,
             m_rcArea.bottom - m_rcArea.top, m_hDC, m_rcArea.left, m_rcArea.top, SRCCOPY);
  }
  if (m_pPrevBitmap) ::SelectObject(m_hDC, m_pPrevBitmap);
  if (m_bmpOffscreen) ::DeleteObject(m_bmpOffscreen);
  if (m_hDC) ::DeleteDC(m_hDC);
}

}  // namespace velmora::ui
