#pragma once
// An off-screen drawing context over a target context (the paint's): drawing
// lands in a bitmap the size of the target's clip box, at the target's own
// coordinates, and the destructor copies that bitmap to the target in one
// BitBlt, so the screen never shows a half-drawn control.

#include <windows.h>

namespace velmora::ui {

class CBufferedPaintDC {
 public:
  explicit CBufferedPaintDC(HDC target);
  ~CBufferedPaintDC();
  CBufferedPaintDC(const CBufferedPaintDC&) = delete;
  CBufferedPaintDC& operator=(const CBufferedPaintDC&) = delete;

  // The memory context to draw into; null when it could not be made, and
  // then drawing through it does nothing.
  HDC GetSafeHdc() const { return m_hDC; }
  // The area drawn off-screen and copied back, in the target's coordinates.
  const RECT& Area() const { return m_rcArea; }

 private:
  HBITMAP m_bmpOffscreen = nullptr;  // owned
  HGDIOBJ m_pPrevBitmap = nullptr;   // selected before m_bmpOffscreen, not owned
  HDC m_pTargetDC;                   // not owned
  RECT m_rcArea{};
  HDC m_hDC = nullptr;  // the memory context, owned
};

}  // namespace velmora::ui
