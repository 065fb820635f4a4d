// The window at the screen's DPI. tests/wine/high_dpi_under_wine.sh runs
// these (and the rest of the window's tests) with wine's LogPixels at 144
// and 192 and names the DPI in VELMORA_EXPECT_DPI; at 96 they hold too.
// The program says in its manifest that it draws at every DPI itself, so
// Windows neither scales nor blurs it: the controls sit where the template
// in dialog units says at that DPI, the bar's text is drawn in a font of
// that DPI, and the icons are the sizes for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <string>

#include "tests/ui/win32/window_test_support.h"
#include "ui/win32/download_dlg.h"
#include "ui/win32/resource_numbers.h"

namespace velmora::ui {
namespace {

using testing::Bitmap;
using testing::RunModal;

int ScreenDpi() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

SIZE IconSize(HICON icon) {
  ICONINFO info{};
  if (!icon || !::GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bitmap{};
  ::GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) ::DeleteObject(info.hbmColor);
  if (info.hbmMask) ::DeleteObject(info.hbmMask);
  return {bitmap.bmWidth, info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2};
}

// How many rows hold a pixel of either text colour.
int InkRows(const Bitmap& image, COLORREF textOnDone, COLORREF textOnRemaining) {
  int rows = 0;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      if (image.At(x, y) != textOnDone && image.At(x, y) != textOnRemaining) continue;
      ++rows;
      break;
    }
  }
  return rows;
}

TEST(Win32HighDpi, TheWindowIsLaidOutAndDrawnForTheScreensDpi) {
  const int dpi = ScreenDpi();
  if (const char* expected = std::getenv("VELMORA_EXPECT_DPI")) {
    ASSERT_EQ(dpi, std::atoi(expected)) << "the program is DPI-aware and sees the screen's DPI, not 96";
  }
  ASSERT_TRUE(::IsProcessDPIAware()) << "the manifest declares it";
  ui::DownloadDlgOptions options;
  options.portTable = [](const std::vector<std::string>&) { return std::vector<std::string>{"COM3"}; };
  options.messageBox = [](const Message&) {};  // no qor.bin here: its box is not shown
  CDownloadDlg dlg(nullptr, options);
  RunModal(dlg, [&] {
    // The dialog's font is one for this DPI, so its dialog units grow with
    // it. (The template's MS Sans Serif is a bitmap font: at 192 DPI its
    // largest fitting size gives 20-pixel rows, not 26.)
    RECT unit{0, 0, 4, 8};
    ::MapDialogRect(dlg.m_hWnd, &unit);
    if (dpi > 96) {
      EXPECT_GT(unit.bottom, 13) << "a dialog unit follows the DPI";
    }
    for (const res::ControlTemplate& control : res::kDownloadControls) {
      SCOPED_TRACE(control.id);
      // Position and size are each mapped, as the dialog manager does.
      RECT expected{control.x, control.y, control.cx, control.cy}, actual{};
      ::MapDialogRect(dlg.m_hWnd, &expected);
      expected.right += expected.left;
      expected.bottom += expected.top;
      const HWND item = ::GetDlgItem(dlg.m_hWnd, control.id);
      ::GetWindowRect(item, &actual);
      ::MapWindowPoints(nullptr, dlg.m_hWnd, reinterpret_cast<POINT*>(&actual), 2);
      EXPECT_EQ(actual.left, expected.left);
      EXPECT_EQ(actual.top, expected.top);
      EXPECT_EQ(actual.right, expected.right);
      if (control.id != res::IDC_PORT_COMBO) {  // the box's template height holds its opened list
        EXPECT_EQ(actual.bottom, expected.bottom);
      }
    }
    // Icons of this DPI's sizes, from the icon file's own images.
    const auto big = IconSize(reinterpret_cast<HICON>(::SendMessageA(dlg.m_hWnd, WM_GETICON, ICON_BIG, 0)));
    const auto small = IconSize(reinterpret_cast<HICON>(::SendMessageA(dlg.m_hWnd, WM_GETICON, ICON_SMALL, 0)));
    EXPECT_EQ(big.cx, ::MulDiv(32, dpi, 96));
    EXPECT_EQ(big.cy, ::MulDiv(32, dpi, 96));
    EXPECT_EQ(small.cx, ::MulDiv(16, dpi, 96));
    // The bar's text is sharp: drawn by the bar itself at this DPI, every
    // pixel is one of its two colours or its two text colours, none a blend
    // (the window's own tests check each pixel against the font's at each DPI).
    const HWND bar = ::GetDlgItem(dlg.m_hWnd, res::IDC_PROGRESS);
    RECT client{};
    ::GetClientRect(bar, &client);
    ::SetWindowTextA(bar, "Velmora");
    dlg.m_progress.SetPos(50);
    Bitmap image(client.right, client.bottom, RGB(255, 0, 255));
    ::SendMessageA(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(image.Hdc()), PRF_CLIENT);
    const COLORREF allowed[] = {ToColorRef(dlg.m_progress.DoneColour()), ToColorRef(dlg.m_progress.RemainingColour()),
                                ToColorRef(dlg.m_progress.TextOnDoneColour()),
                                ToColorRef(dlg.m_progress.TextOnRemainingColour())};
    int blends = 0;
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        blends += std::find(std::begin(allowed), std::end(allowed), image.At(x, y)) == std::end(allowed);
      }
    }
    EXPECT_EQ(blends, 0);
    const int rows = InkRows(image, allowed[2], allowed[3]);
    EXPECT_GT(rows, 0);
    std::printf("dpi %d: dialog unit 4x8 = %ldx%ld px, bar %ldx%ld px, icons %ld and %ld px, bar text %d rows\n",
                dpi, unit.right, unit.bottom, client.right, client.bottom, big.cx, small.cx, rows);
    ::SendMessageA(dlg.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  });
}

}  // namespace
}  // namespace velmora::ui
