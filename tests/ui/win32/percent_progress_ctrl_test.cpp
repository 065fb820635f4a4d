// The percent progress bar on a native progress control: every pixel of a
// rendering (WM_PRINTCLIENT into a bitmap) against the expected bar and text,
// SetPos results and the paints it causes, the window text, and SetPos from
// a thread that does not own the window.

#include "ui/win32/percent_progress_ctrl.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/ui/win32/window_test_support.h"
#include "ui/win32/gdi_scope.h"
#include "window/accessible_text.h"

namespace velmora::ui {
namespace {

using testing::Bitmap;

// Bitmaps start out in this colour, which none of the bar's expected colours match, so a pixel the
// control never drew stays recognisable.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kDone = RGB(255, 186, 0);
constexpr COLORREF kRemaining = RGB(24, 80, 224);
constexpr COLORREF kTextOnRemaining = RGB(250, 250, 250);
// The control is created two pixels larger each way, since WS_BORDER takes one pixel on every
// side; that leaves a client area of exactly 200 by 20.
constexpr int kClientWidth = 200, kClientHeight = 20;

// Rectangles are compared as text so that a failed EXPECT_EQ prints both sets of coordinates.
std::string Text(const RECT& r) {
  std::ostringstream text;
  text << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
  return text.str();
}

// Fixture that subclasses a real progress control inside a host window. Tests change the bar
// through bar_ or window messages, then either compare a rendering with the expected pixels or
// read its paint count.
class Win32ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = testing::CreateHostWindow(300, 60);
    // The template's control: a border outside the client area, and a caption.
    control_ = ::CreateWindowExA(0, PROGRESS_CLASSA, "Progress1", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10,
                                 kClientWidth + 2, kClientHeight + 2, host_, nullptr, ::GetModuleHandleA(nullptr),
                                 nullptr);
    ASSERT_NE(control_, nullptr);
    // The bridge is kept by the fixture as well as given to the bar, so a test can detach it while
    // the bar is still alive.
    bridge_ = CreateUiThreadBridge();
    bar_ = std::make_unique<CPercentProgressCtrl>();
    ASSERT_TRUE(bar_->SubclassWindow(control_, bridge_));
    // Runs the first paints now, so that a test's before and after paint counts hold just the
    // paints it causes itself.
    Settle();
  }
  void TearDown() override {
    // The bridge is detached before the window goes, so no call from another thread is left
    // waiting on a window being destroyed. The checks matter because TearDown also runs after an
    // ASSERT in SetUp has stopped it halfway. One test has already detached by this point, so a
    // second Detach must be harmless.
    if (bridge_) bridge_->Detach();
    if (host_) ::DestroyWindow(host_);
    testing::DrainMessages();
  }

  // Every pending paint has run.
  void Settle() {
    ::RedrawWindow(host_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    testing::DrainMessages();
  }
  // A client rectangle starts at 0,0, so right and bottom serve directly as width and height.
  RECT Client() const {
    RECT client{};
    ::GetClientRect(control_, &client);
    return client;
  }
  // The control drawn into a magenta bitmap of its client size, or only the
  // piece of it when given (the bitmap's clip region).
  std::unique_ptr<Bitmap> Render(const RECT* piece = nullptr) {
    const RECT client = Client();
    auto image = std::make_unique<Bitmap>(client.right, client.bottom, kMagenta);
    if (piece) {
      // SelectClipRgn works on a copy of the region, so the handle may be freed at the end of this
      // block, before the control draws.
      const GdiObject<HRGN> clip(::CreateRectRgnIndirect(piece));
      ::SelectClipRgn(image->Hdc(), clip.get());
    }
    ::SendMessageA(control_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(image->Hdc()), PRF_CLIENT);
    return image;
  }
  // Compares every pixel with the bar expected: doneWidth columns in the
  // done colour, the rest in the remaining colour, and text centred in the
  // system font in the text colour of the part under each of its pixels.
  // Returns an empty string when they agree.
  static std::string Differences(const Bitmap& image, int doneWidth, const std::string& text) {
    // The expected text is drawn separately, white on black, with the bitmap's default font. A
    // pixel that is not black belongs to a letter, whichever colour the bar should give it.
    Bitmap mask(image.Width(), image.Height(), RGB(0, 0, 0));
    ::SetTextColor(mask.Hdc(), RGB(255, 255, 255));
    ::SetBkMode(mask.Hdc(), TRANSPARENT);
    RECT bounds{0, 0, image.Width(), image.Height()};
    ::DrawTextA(mask.Hdc(), text.c_str(), -1, &bounds, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    int textPixels = 0, wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        const bool onText = mask.At(x, y) != RGB(0, 0, 0);
        const bool onDone = x < doneWidth;
        textPixels += onText;
        // Four outcomes: a letter pixel left of doneWidth takes the system window colour and one
        // to the right kTextOnRemaining; a background pixel takes kDone or kRemaining. One letter
        // can therefore hold two colours.
        const COLORREF expected = onText ? (onDone ? ::GetSysColor(COLOR_WINDOW) : kTextOnRemaining)
                                         : (onDone ? kDone : kRemaining);
        // The count rises just for mismatches, because && skips the increment when the colours
        // agree; the position of the first one is kept for the message.
        if (image.At(x, y) != expected && wrong++ == 0) {
          first << "first at " << x << "," << y << ": " << std::hex << image.At(x, y) << " instead of " << expected;
        }
      }
    }
    // Without this check, a mask that failed to draw would let a bar without text pass.
    if (textPixels == 0) return "no text pixels expected: the mask is empty";
    return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, " + first.str();
  }

  HWND host_ = nullptr;
  HWND control_ = nullptr;
  std::shared_ptr<ToolkitCallBridge> bridge_;
  std::unique_ptr<CPercentProgressCtrl> bar_;
};

TEST_F(Win32ProgressBarTest, ColoursAreFixedAtConstruction) {
  EXPECT_EQ(ToColorRef(bar_->DoneColour()), kDone);
  EXPECT_EQ(ToColorRef(bar_->RemainingColour()), kRemaining);
  EXPECT_EQ(ToColorRef(bar_->TextOnRemainingColour()), kTextOnRemaining);
  EXPECT_EQ(ToColorRef(bar_->TextOnDoneColour()), ::GetSysColor(COLOR_WINDOW));
  // Otherwise the pixel comparisons below could not tell the colours apart.
  EXPECT_NE(::GetSysColor(COLOR_WINDOW), kTextOnRemaining);
  // Text on the done part would vanish into it if the system's window colour were the same.
  EXPECT_NE(::GetSysColor(COLOR_WINDOW), kDone);
}

TEST_F(Win32ProgressBarTest, EveryPixelFollowsThePositionWithTheTextSplitAtTheBoundary) {
  ASSERT_EQ(Client().right, kClientWidth);
  // Length and percentage are both cut toward zero: 5447 of 12970 gives 83.99 pixels, so 83, and
  // 41.99 %, so 41%. The length is held within 0 to 200 while the text is not: 17293 fills the bar
  // and reads 133%, and -700 gives no bar and reads -5%.
  const struct {
    int pos;
    int doneWidth;
    const char* text;
  } cases[] = {{0, 0, "0%"},         {5447, 83, "41%"},     {6100, 94, "47%"},   {12969, 199, "99%"},
               {12970, 200, "100%"}, {17293, 200, "133%"}, {-700, 0, "-5%"}};
  // An upper bound that is not a round number makes the rounding visible; 12969 must still read
  // 99% with one column remaining.
  bar_->SetRange(0, 12970);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bar_->SetPos(c.pos);
    EXPECT_EQ(Differences(*Render(), c.doneWidth, c.text), "");
  }
}

TEST_F(Win32ProgressBarTest, APartialRepaintGivesTheSamePixelsAsAFullOne) {
  bar_->SetRange(0, 100);
  bar_->SetPos(47);  // the text straddles the boundary
  const auto full = Render();
  // Position 47 puts the boundary at column 94, inside this piece, so both bar colours and the
  // split text are covered. The right and bottom edges are exclusive, as PtInRect treats them too.
  const RECT piece{70, 3, 130, 15};
  const auto part = Render(&piece);
  EXPECT_EQ(Text(bar_->LastPaintArea()), Text(piece)) << "only the piece is composed off-screen";
  int wrong = 0;
  for (int y = 0; y < part->Height(); ++y) {
    for (int x = 0; x < part->Width(); ++x) {
      const POINT at{x, y};
      // Outside the piece the magenta must survive, which shows that the clip region was
      // respected.
      const COLORREF expected = ::PtInRect(&piece, at) ? full->At(x, y) : kMagenta;
      wrong += part->At(x, y) != expected;
    }
  }
  EXPECT_EQ(wrong, 0);
  // The same for a real paint of a piece.
  const int paints = bar_->PaintCount();
  ::InvalidateRect(control_, &piece, FALSE);
  ::UpdateWindow(control_);
  // InvalidateRect marks just the piece and UpdateWindow sends WM_PAINT at once, so exactly one
  // more paint is due.
  EXPECT_EQ(bar_->PaintCount(), paints + 1);
  EXPECT_EQ(Text(bar_->LastPaintArea()), Text(piece));
}

TEST_F(Win32ProgressBarTest, EraseBackgroundErasesNothing) {
  Bitmap image(kClientWidth, kClientHeight, kMagenta);
  // A nonzero answer tells Windows that the background is dealt with, so it does not erase before
  // the paint, which would flicker.
  EXPECT_NE(::SendMessageA(control_, WM_ERASEBKGND, reinterpret_cast<WPARAM>(image.Hdc()), 0), 0);
  EXPECT_EQ(image.At(0, 0), kMagenta);
  EXPECT_EQ(image.At(kClientWidth - 1, kClientHeight - 1), kMagenta);
}

TEST_F(Win32ProgressBarTest, SetPosReturnsThePreviousPositionAndRepaintsOnlyForANewLength) {
  ::SetWindowPos(control_, nullptr, 0, 0, 82, 22, SWP_NOMOVE | SWP_NOZORDER);  // client 80 wide
  // -1 stands for a length not yet known. No real length equals it, so the next SetPos is certain
  // to see a change.
  EXPECT_EQ(bar_->BarWidth(), -1) << "a size change";
  Settle();
  bar_->SetRange(0, 100);
  const int before = bar_->PaintCount();
  EXPECT_EQ(bar_->SetPos(50), 0);
  EXPECT_EQ(bar_->PaintCount(), before + 1) << "painted before SetPos returned";
  // On 80 pixels, 50 gives 40 and 51 gives 40.8, cut to 40. The return value is the previous
  // position even when nothing is painted.
  EXPECT_EQ(bar_->SetPos(51), 50) << "length 40 both times: stored, not painted";
  EXPECT_EQ(bar_->PaintCount(), before + 1);
  EXPECT_EQ(bar_->GetPos(), 51);
  // Position 51 now lies beyond the upper bound, yet the picture stays as it is until a later
  // SetPos works out the length again.
  bar_->SetRange(0, 50);
  EXPECT_EQ(bar_->PaintCount(), before + 1) << "SetRange alone repaints nothing";
  ::SetWindowPos(control_, nullptr, 0, 0, 83, 22, SWP_NOMOVE | SWP_NOZORDER);
  bar_->SetRange(0, 100);
  // The same position is set again, so the return value is 51 too. The repaint comes from the size
  // change, which made the client area 81 wide and the length 41.
  EXPECT_EQ(bar_->SetPos(51), 51);
  EXPECT_EQ(bar_->PaintCount(), before + 2) << "after a size change the next SetPos repaints";
}

TEST_F(Win32ProgressBarTest, EqualBoundsAndZeroWidthGiveNoBar) {
  // Equal bounds leave a span of zero to divide by, so the length is taken as 0. The position is
  // still stored, and it is not pulled into the range: the previous value reported is 0, not 7.
  bar_->SetRange(7, 7);
  EXPECT_EQ(bar_->SetPos(9), 0);
  EXPECT_EQ(bar_->BarWidth(), 0);
  EXPECT_EQ(bar_->GetPos(), 9);
  const auto image = Render();
  EXPECT_EQ(image->At(0, 0), kMagenta) << "the paint draws nothing";
  EXPECT_EQ(image->At(kClientWidth / 2, kClientHeight / 2), kMagenta);
  bar_->SetRange(0, 100);
  ::SetWindowPos(control_, nullptr, 0, 0, 2, 22, SWP_NOMOVE | SWP_NOZORDER);  // client 0 wide
  bar_->SetPos(60);
  EXPECT_EQ(bar_->BarWidth(), 0);
}

TEST(Win32ProgressBarUnbound, SetPosBeforeTheBindingReturnsMinusOne) {
  CPercentProgressCtrl bar;
  // With no window bound, the call fails without storing 30, as the next line shows.
  EXPECT_EQ(bar.SetPos(30), -1);
  EXPECT_EQ(bar.GetPos(), 0);
}

TEST_F(Win32ProgressBarTest, StoredTextReplacesThePercentageAndInvalidatesOnlyOnChange) {
  bar_->SetRange(0, 100);
  bar_->SetPos(30);
  // Sends WM_SETTEXT and reports whether it left something to repaint. Validating first clears
  // older invalid areas, which would otherwise be mistaken for the effect of this text.
  const auto invalidatedBy = [this](const char* text) {
    ::ValidateRect(control_, nullptr);
    EXPECT_NE(::SendMessageA(control_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)), 0);
    return ::GetUpdateRect(control_, nullptr, FALSE) != FALSE;
  };
  EXPECT_FALSE(invalidatedBy(nullptr)) << "a null text over an empty one changes nothing";
  EXPECT_TRUE(invalidatedBy("Erasing"));
  // The stored text changes the caption but not the bar: 30 of 100 on 200 pixels is still 60
  // columns.
  EXPECT_EQ(Differences(*Render(), 60, "Erasing"), "");
  EXPECT_FALSE(invalidatedBy("Erasing")) << "the same text";
  EXPECT_TRUE(invalidatedBy(nullptr));
  // A null text clears the stored one, and the percentage comes back.
  EXPECT_EQ(Differences(*Render(), 60, "30%"), "");
}

TEST_F(Win32ProgressBarTest, GetTextAnswersFromTheStoredTextOnly) {
  const auto getText = [this](WPARAM size, char* buffer) {
    return static_cast<int>(::SendMessageA(control_, WM_GETTEXT, size, reinterpret_cast<LPARAM>(buffer)));
  };
  char buffer[16];
  EXPECT_EQ(getText(sizeof buffer, buffer), 0) << "the template's caption is not the text";
  EXPECT_STREQ(buffer, "");
  ::SetWindowTextA(control_, "Erasing");
  // The size counts the terminating zero, the result does not: 8 bytes hold all 7 letters, 7 bytes
  // cut the text to 6, and 1 byte has room for the zero alone.
  const struct {
    WPARAM size;
    int copied;
    const char* text;
  } cases[] = {{sizeof buffer, 7, "Erasing"}, {8, 7, "Erasing"}, {7, 6, "Erasin"}, {1, 0, ""}};
  for (const auto& c : cases) {
    // Filling with 'x' ensures that the terminator found afterwards was written by this call.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(getText(c.size, buffer), c.copied) << c.size;
    EXPECT_STREQ(buffer, c.text);
  }
  buffer[0] = 'x';
  EXPECT_EQ(getText(0, buffer), 0);
  EXPECT_EQ(buffer[0], 'x') << "a buffer of 0 bytes is not touched";
}

TEST_F(Win32ProgressBarTest, SetPosFromAnotherThreadReturnsAfterThePaintOnTheWindowsThread) {
  bar_->SetRange(0, 100);
  const int before = bar_->PaintCount();
  std::atomic<bool> returned{false};
  // Start values that SetPos and PaintCount should not yield here, so a result that was never
  // written shows up. Both are plain ints: the thread writes them before it sets the atomic flag,
  // and they are read after the join.
  int previous = -2, paintsSeen = -1;
  std::thread reader([&] {
    previous = bar_->SetPos(70);
    paintsSeen = bar_->PaintCount();
    returned = true;
  });
  // SetPos in the other thread needs this thread to handle messages for the paint. Joining without
  // pumping first would leave each waiting for the other.
  EXPECT_TRUE(testing::PumpMessagesUntil([&] { return returned.load(); }));
  reader.join();
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(paintsSeen, before + 1) << "the paint ran on this thread before SetPos returned";

  // Once the window is going away, a caller is never left waiting for it.
  bridge_->Detach();
  // Nothing pumps messages here, so the join returns just because a detached bridge lets SetPos
  // through without the window. It still reports the last position, 70, and paints nothing.
  std::thread late([&] { previous = bar_->SetPos(10); });
  late.join();
  EXPECT_EQ(previous, 70);
  EXPECT_EQ(bar_->PaintCount(), before + 1);
}

// ---- Microsoft Active Accessibility ----

std::string FromBstr(BSTR text) {
  // Takes ownership of the string and frees it, so the caller's pointer must not be used again
  // until another call has filled it. A null string gives an empty result.
  std::string result;
  if (text) {
    // Given -1 as input length, the conversion counts the terminating zero: "35%" needs 4 bytes.
    // The result is sized to 3, and the fourth byte falls on the string's own terminator.
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    result.resize(length > 0 ? length - 1 : 0);
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, result.data(), length, nullptr, nullptr);
    ::SysFreeString(text);
  }
  return result;
}

// The value changes raised for one window while a hook listens.
std::vector<HWND>& ValueChanges() {
  // A WinEvent callback receives no pointer from its caller, so the list has to be reachable
  // without one.
  static std::vector<HWND> changes;
  return changes;
}
void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (event == EVENT_OBJECT_VALUECHANGE && object == OBJID_CLIENT && child == CHILDID_SELF) {
    ValueChanges().push_back(hwnd);
  }
}

// What a screen reader asks the bar through AccessibleObjectFromWindow: a
// progress bar with its name, and as value the text it shows at 0 %,
// mid-way, at the end and when it has a text of its own; each change raises
// one value change for the bar's client area.
TEST_F(Win32ProgressBarTest, ActiveAccessibilitySeesAProgressBarWithItsValue) {
  // COM must be running on this thread before the accessible object is requested. Success includes
  // S_FALSE, for a thread already initialised, and either way one CoUninitialize is owed.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ASSERT_TRUE(SUCCEEDED(com));
  IAccessible* accessible = nullptr;
  ASSERT_EQ(::AccessibleObjectFromWindow(control_, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&accessible)),
            S_OK);
  ASSERT_NE(accessible, nullptr);
  VARIANT self;
  // A VT_I4 variant holding CHILDID_SELF asks about the object itself rather than a child element.
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role;
  ::VariantInit(&role);
  ASSERT_EQ(accessible->get_accRole(self, &role), S_OK);
  EXPECT_EQ(role.vt, VT_I4);
  EXPECT_EQ(role.lVal, ROLE_SYSTEM_PROGRESSBAR);
  BSTR text = nullptr;
  EXPECT_EQ(accessible->get_accName(self, &text), S_OK);
  EXPECT_EQ(FromBstr(text), kBarAccessibleName);
  VARIANT state;
  ::VariantInit(&state);
  ASSERT_EQ(accessible->get_accState(self, &state), S_OK);
  // Tests the one bit, since other state flags may be set beside it.
  EXPECT_TRUE(state.lVal & STATE_SYSTEM_READONLY);
  long left = 0, top = 0, width = 0, height = 0;
  EXPECT_EQ(accessible->accLocation(&left, &top, &width, &height, self), S_OK);
  // The client width of 200 is expected, without the border, not the window's 202.
  EXPECT_EQ(width, kClientWidth);

  // An out-of-context hook delivers its events through this thread's message queue, so messages
  // are drained before the list is checked.
  const HWINEVENTHOOK hook = ::SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, OnWinEvent,
                                               ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  // On a 200-pixel client area this range gives one pixel per step, so each new position below
  // also changes the length.
  bar_->SetRange(0, 200);
  const struct {
    int pos;
    const char* text;
  } cases[] = {{0, "0%"}, {70, "35%"}, {199, "99%"}, {200, "100%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    ValueChanges().clear();
    bar_->SetPos(c.pos);
    testing::DrainMessages();
    EXPECT_EQ(accessible->get_accValue(self, &text), S_OK);
    EXPECT_EQ(FromBstr(text), c.text);
    // The bar already stands at 0 in the first case, so no event is required there. Comparing the
    // whole list also catches a second event for the same change.
    if (c.pos != 0) EXPECT_EQ(ValueChanges(), std::vector<HWND>{control_});
  }
  ValueChanges().clear();
  ::SetWindowTextA(control_, "Erasing");
  testing::DrainMessages();
  EXPECT_EQ(accessible->get_accValue(self, &text), S_OK);
  EXPECT_EQ(FromBstr(text), "Erasing");
  EXPECT_EQ(ValueChanges(), std::vector<HWND>{control_});
  ::UnhookWinEvent(hook);

  // S_FALSE means there is no description until something has been announced.
  EXPECT_EQ(accessible->get_accDescription(self, &text), S_FALSE);
  bar_->Announce("Download complete.");
  EXPECT_EQ(accessible->get_accDescription(self, &text), S_OK);
  EXPECT_EQ(FromBstr(text), "Download complete.");

  // A client that holds the object longer than the bar lives is told so.
  bar_.reset();
  // The window still exists here; it is the bar behind the object that has gone. The object must
  // therefore outlive the bar on its own reference, which the Release below gives up.
  EXPECT_EQ(accessible->get_accValue(self, &text), CO_E_OBJNOTCONNECTED);
  accessible->Release();
  ::CoUninitialize();
}

}  // namespace
}  // namespace velmora::ui
