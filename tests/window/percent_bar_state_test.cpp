// The percent bar's state, without a toolkit: what SetPos returns and when
// it asks for a repaint, the binding, size changes, the text and the frame a
// paint draws. The toolkit tests keep the pixels.

#include "window/percent_bar_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velmora {
namespace {

constexpr BarColour kWhite{255, 255, 255};

// The using declarations make these base members public here, so a test can play the window's part
// itself: bind a width, resize, unbind and ask for a frame.
class CountingBar : public PercentBarState {
 public:
  CountingBar() : PercentBarState(kWhite) {}
  using PercentBarState::Bind;
  using PercentBarState::Frame;
  using PercentBarState::OnClientResized;
  using PercentBarState::StoreText;
  using PercentBarState::Unbind;
  // Atomic because the last test calls SetPos from a second thread, so the override may run off
  // the test's own thread.
  std::atomic<int> redraws{0};

 protected:
  void RedrawNow() override { ++redraws; }
};

TEST(PercentBarState, SetPosBeforeTheBindingStoresNothingAndReturnsMinusOne) {
  CountingBar bar;
  EXPECT_EQ(bar.SetPos(30), -1);
  EXPECT_EQ(bar.GetPos(), 0);
  EXPECT_EQ(bar.BarWidth(), -1);
  bar.Bind(100);
  // A bound bar returns the position it held before. The 30 refused above left no trace, so this
  // call returns 0 and is the only one that counts as a repaint.
  EXPECT_EQ(bar.SetPos(30), 0);
  bar.Unbind();  // the control went away
  EXPECT_EQ(bar.SetPos(60), -1);
  EXPECT_EQ(bar.GetPos(), 30);
  EXPECT_EQ(bar.redraws, 1);
}

TEST(PercentBarState, RepaintsOnlyWhenTheLengthInWholePixelsChanges) {
  CountingBar bar;
  bar.Bind(80);
  bar.SetRange(0, 100);
  const struct {
    int pos;
    int previous;
    int length;
    int redraws;  // so far
  } steps[] = {
      {50, 0, 40, 1},
      {51, 50, 40, 1},  // 40.8 pixels: the same length, stored only
      {52, 51, 41, 2},
      {52, 52, 41, 2},
      {0, 52, 0, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.pos);
    EXPECT_EQ(bar.SetPos(step.pos), step.previous);
    EXPECT_EQ(bar.BarWidth(), step.length);
    EXPECT_EQ(bar.redraws, step.redraws);
  }
  bar.SetRange(0, 50);
  EXPECT_EQ(bar.redraws, 3) << "SetRange alone repaints nothing";
}

// The width 81 is chosen so that position 50 gives 40.5, cut to 40, the same length as at width
// 80. The second repaint can therefore come only from the length having been reset to -1.
TEST(PercentBarState, ASizeChangeMakesTheNextSetPosRepaintWhateverThePosition) {
  CountingBar bar;
  bar.Bind(80);
  bar.SetRange(0, 100);
  bar.SetPos(50);
  bar.OnClientResized(81);
  EXPECT_EQ(bar.BarWidth(), -1);
  bar.SetPos(50);
  EXPECT_EQ(bar.redraws, 2);
  EXPECT_EQ(bar.BarWidth(), 40);
  bar.OnClientResized(0);
  bar.SetPos(60);
  EXPECT_EQ(bar.BarWidth(), 0) << "a client area 0 wide has no bar";
}

TEST(PercentBarState, EqualBoundsGiveNoBarAndNothingToDraw) {
  CountingBar bar;
  bar.Bind(200);
  bar.SetRange(7, 7);
  // The position is stored even though the range is empty: the call returns the previous 0, and
  // GetPos then gives 9.
  EXPECT_EQ(bar.SetPos(9), 0);
  EXPECT_EQ(bar.BarWidth(), 0);
  EXPECT_EQ(bar.GetPos(), 9);
  EXPECT_FALSE(bar.Frame().has_value());
  bar.SetRange(9, 3);
  EXPECT_FALSE(bar.Frame().has_value()) << "inverted bounds draw nothing either";
}

// Width and percentage are both cut toward zero, not rounded or clamped. 5447 of 12970 is 41.997%,
// so 83.99 pixels become 83 and the text is 41%. -700 is -5.4% and -10.8 pixels, giving -5% and
// -10, where rounding down would give -6% and -11.
TEST(PercentBarState, TheFrameShowsThePercentageOrTheWindowText) {
  CountingBar bar;
  bar.Bind(200);
  bar.SetRange(0, 12970);
  const struct {
    int pos;
    int doneWidth;
    const char* text;
  } cases[] = {{0, 0, "0%"},          {5447, 83, "41%"},     {12969, 199, "99%"},
               {12970, 200, "100%"},  {17293, 266, "133%"}, {-700, -10, "-5%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bar.SetPos(c.pos);
    const std::optional<BarFrame> frame = bar.Frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->DoneWidth(200), c.doneWidth);
    EXPECT_EQ(frame->text, c.text);
    EXPECT_EQ(bar.DisplayText(), c.text);
  }
  EXPECT_FALSE(bar.StoreText(nullptr)) << "a null text over an empty one changes nothing";
  EXPECT_TRUE(bar.StoreText("Erasing"));
  EXPECT_FALSE(bar.StoreText("Erasing")) << "the same text";
  EXPECT_EQ(bar.Frame()->text, "Erasing");
  // Storing an empty text brings the percentage back, here that of -700, the last position of the
  // loop.
  EXPECT_TRUE(bar.StoreText(""));
  EXPECT_EQ(bar.DisplayText(), "-5%");
}

TEST(PercentBarState, TheColoursAreTheSharedOnesAndTheToolkitsTextColour) {
  CountingBar bar;
  const auto same = [](BarColour a, BarColour b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; };
  EXPECT_TRUE(same(bar.DoneColour(), kBarDoneColour));
  EXPECT_TRUE(same(bar.RemainingColour(), kBarRemainingColour));
  EXPECT_TRUE(same(bar.TextOnRemainingColour(), kBarTextOnRemainingColour));
  EXPECT_TRUE(same(bar.TextOnDoneColour(), kWhite));
}

// A reader thread moves the bar while the window's thread reads it.
TEST(PercentBarState, SetPosFromAnotherThreadStoresAndAsksForTheRepaint) {
  CountingBar bar;
  bar.Bind(128);
  bar.SetRange(0, 1024);
  // Positions 0 to 1024 in steps of 8 are 129 calls, each one pixel further on. The first counts
  // too, as no length was known before SetPos(0).
  std::thread reader([&] {
    for (int pos = 0; pos <= 1024; pos += 8) bar.SetPos(pos);
  });
  // The join has to come before the checks, so that they see the final position and count.
  reader.join();
  EXPECT_EQ(bar.GetPos(), 1024);
  EXPECT_EQ(bar.redraws, 129) << "a new length at every step: 0 to 128 pixels";
}

}  // namespace
}  // namespace velmora
