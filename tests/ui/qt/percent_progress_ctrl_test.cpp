// The percent progress bar on the offscreen platform: pixels read back from
// rendered images, the text chosen, SetPos results and the paints it causes.

#include "ui/qt/percent_progress_ctrl.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "window/accessible_text.h"

namespace velmora::ui {
namespace {

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.resize(300, 40);
    client_ = new QWidget(&host_);
    client_->setGeometry(10, 10, 200, 20);
    bridge_ = CreateUiThreadBridge();
    bar_ = std::make_unique<CPercentProgressCtrl>();
    bar_->SubclassWindow(client_, bridge_);
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  }
  void TearDown() override { bridge_->Detach(); }

  // Renders the bar (or only region of it) into an image prefilled with magenta.
  QImage Render(const QRegion& region = QRegion()) {
    QPixmap pixmap(client_->size());
    pixmap.fill(Qt::magenta);
    client_->render(&pixmap, QPoint(), region.isEmpty() ? QRegion(client_->rect()) : region);
    return pixmap.toImage();
  }
  // Counts the pixels of a column range that have exactly this colour.
  static int Count(const QImage& image, int fromX, int toX, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = fromX; x < toX; ++x) count += image.pixelColor(x, y).rgb() == colour.rgb();
    }
    return count;
  }
  // Text pixels in a column range: those close to the text colour (anti-aliasing blends the rest).
  static int Near(const QImage& image, int fromX, int toX, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = fromX; x < toX; ++x) {
        const QColor c = image.pixelColor(x, y);
        count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                     std::abs(c.blue() - colour.blue()) < 6;
      }
    }
    return count;
  }

  QWidget host_;
  QWidget* client_ = nullptr;
  std::shared_ptr<ToolkitCallBridge> bridge_;
  std::unique_ptr<CPercentProgressCtrl> bar_;
};

TEST_F(ProgressBarTest, FillsAndTextColoursFollowThePosition) {
  const QColor done = ToQColor(bar_->DoneColour()), remaining = ToQColor(bar_->RemainingColour());
  const QColor onDone = ToQColor(bar_->TextOnDoneColour()), onRemaining = ToQColor(bar_->TextOnRemainingColour());
  const int w = client_->width();
  const struct {
    int pos;
    int doneWidth;  // columns in the done colour
    const char* text;
  } cases[] = {{0, 0, "0%"},         {5447, 83, "41%"},     {6100, 94, "47%"},
               {12970, 200, "100%"}, {17293, 200, "133%"}, {-700, 0, "-5%"}};
  bar_->SetRange(0, 12970);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bar_->SetPos(c.pos);
    EXPECT_EQ(bar_->DisplayText(), c.text);
    const QImage image = Render();
    // The corners show the fills; the text sits in the middle.
    EXPECT_EQ(image.pixelColor(0, 0).rgb(), (c.doneWidth > 0 ? done : remaining).rgb());
    EXPECT_EQ(image.pixelColor(w - 1, image.height() - 1).rgb(), (c.doneWidth >= w ? done : remaining).rgb());
    if (c.doneWidth > 0 && c.doneWidth < w) {
      EXPECT_EQ(image.pixelColor(c.doneWidth - 1, 0).rgb(), done.rgb()) << "the boundary";
      EXPECT_EQ(image.pixelColor(c.doneWidth, 0).rgb(), remaining.rgb());
    }
    EXPECT_EQ(Count(image, 0, w, Qt::magenta), 0) << "the paint covers the whole control";
    // The text shows in one colour over each part, and only there.
    const int doneEnd = std::clamp(c.doneWidth, 0, w);
    EXPECT_EQ(Near(image, doneEnd, w, onDone) > 0, false);
    EXPECT_EQ(Near(image, 0, doneEnd, onRemaining), 0);
    if (doneEnd > w / 2 - 10) {
      EXPECT_GT(Near(image, 0, doneEnd, onDone), 0);
    }
    if (doneEnd < w / 2 + 10) {
      EXPECT_GT(Near(image, doneEnd, w, onRemaining), 0);
    }
  }
}

// The text over the done part has the background colour of edit fields and
// lists, not the grey of the dialog face.
TEST_F(ProgressBarTest, TextOverTheDonePartHasTheColourOfEditFields) {
  const QColor base = QApplication::palette().color(QPalette::Base);
  ASSERT_NE(base.rgb(), QApplication::palette().color(QPalette::Window).rgb()) << "the two must differ to tell";
  EXPECT_EQ(ToQColor(bar_->TextOnDoneColour()).rgb(), base.rgb());
  bar_->SetRange(0, 100);
  bar_->SetPos(100);
  EXPECT_GT(Near(Render(), 0, client_->width(), base), 0) << "text pixels in that colour";
}

TEST_F(ProgressBarTest, APartialRepaintGivesTheSamePixelsAsAFullOne) {
  bar_->SetRange(0, 100);
  bar_->SetPos(47);  // the text straddles the boundary
  const QImage full = Render();
  const QRect piece(70, 3, 60, 12);
  const QImage part = Render(QRegion(piece));  // the piece lands at the image's origin
  for (int y = piece.top(); y <= piece.bottom(); ++y) {
    for (int x = piece.left(); x <= piece.right(); ++x) {
      ASSERT_EQ(part.pixelColor(x - piece.left(), y - piece.top()).rgb(), full.pixelColor(x, y).rgb())
          << x << "," << y;
    }
  }
  EXPECT_EQ(part.pixelColor(piece.width(), 0).rgb(), QColor(Qt::magenta).rgb()) << "nothing beyond the piece";
  client_->repaint(piece);
  EXPECT_EQ(bar_->LastPaintArea(), piece) << "only the repainted piece is composed off-screen";
}

TEST_F(ProgressBarTest, SetPosReturnsThePreviousPositionAndRepaintsOnlyForANewLength) {
  client_->resize(80, 20);
  QApplication::processEvents();
  bar_->SetRange(0, 100);
  const int before = bar_->PaintCount();
  EXPECT_EQ(bar_->SetPos(50), 0);
  EXPECT_EQ(bar_->PaintCount(), before + 1);
  EXPECT_EQ(bar_->SetPos(51), 50) << "length 40 both times: stored, not painted";
  EXPECT_EQ(bar_->PaintCount(), before + 1);
  EXPECT_EQ(bar_->GetPos(), 51);
  bar_->SetRange(0, 50);
  EXPECT_EQ(bar_->PaintCount(), before + 1) << "SetRange alone repaints nothing";
  client_->resize(81, 20);
  bar_->SetRange(0, 100);
  EXPECT_EQ(bar_->SetPos(51), 51);
  EXPECT_EQ(bar_->PaintCount(), before + 2) << "after a size change the next SetPos repaints";
}

TEST_F(ProgressBarTest, EqualBoundsAndZeroWidthGiveNoBar) {
  bar_->SetRange(7, 7);
  EXPECT_EQ(bar_->SetPos(9), 0);
  EXPECT_EQ(bar_->BarWidth(), 0);
  EXPECT_EQ(bar_->GetPos(), 9);
  Render();  // paints nothing and ends
  bar_->SetRange(0, 100);
  client_->resize(0, 20);
  bar_->SetPos(60);
  EXPECT_EQ(bar_->BarWidth(), 0);
}

TEST(ProgressBarUnbound, SetPosBeforeTheBindingReturnsMinusOne) {
  CPercentProgressCtrl bar;
  EXPECT_EQ(bar.SetPos(30), -1);
  EXPECT_EQ(bar.GetPos(), 0);
}

TEST_F(ProgressBarTest, StoredTextReplacesThePercentageAndInvalidatesOnlyOnChange) {
  bar_->SetRange(0, 100);
  bar_->SetPos(30);
  QApplication::processEvents();
  const auto paintsAfterEvents = [this] {
    QApplication::processEvents();
    return bar_->PaintCount();
  };
  int paints = paintsAfterEvents();
  EXPECT_EQ(bar_->SetWindowText(nullptr), 1);
  EXPECT_EQ(paintsAfterEvents(), paints) << "a null text over an empty one changes nothing";
  bar_->SetWindowText("Erasing");
  EXPECT_EQ(bar_->DisplayText(), "Erasing");
  const int afterSet = paintsAfterEvents();
  EXPECT_GT(afterSet, paints);
  paints = afterSet;
  bar_->SetWindowText("Erasing");
  EXPECT_EQ(paintsAfterEvents(), paints) << "the same text: no invalidation";
  bar_->SetWindowText(nullptr);
  EXPECT_GT(paintsAfterEvents(), paints);
  EXPECT_EQ(bar_->DisplayText(), "30%");
}

// The copy itself is the shared CopyWindowText; the control answers from its stored text.
TEST_F(ProgressBarTest, GetWindowTextAnswersFromTheStoredTextOnly) {
  char buffer[8];
  CPercentProgressCtrl fresh;
  EXPECT_EQ(fresh.GetWindowText(buffer, sizeof buffer), 0) << "the template's caption is not the text";
  bar_->SetWindowText("ab\xC3\xBC" "c");  // "abüc": ü is two bytes
  EXPECT_EQ(bar_->GetWindowText(buffer, 4), 2);
  EXPECT_STREQ(buffer, "ab");
}

TEST_F(ProgressBarTest, SetPosFromAnotherThreadWaitsForThePaintOnTheUserInterfaceThread) {
  bar_->SetRange(0, 100);
  const int before = bar_->PaintCount();
  std::atomic<int> previous{-2};
  std::thread reader([&] { previous = bar_->SetPos(70); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return previous != -2; }, 60000));
  reader.join();
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(bar_->PaintCount(), before + 1);

  // Once the window is going away, a reader is never left waiting for it.
  bridge_->Detach();
  std::thread late([&] { previous = bar_->SetPos(10); });
  late.join();
  EXPECT_EQ(previous, 70);
  EXPECT_EQ(bar_->PaintCount(), before + 1);
}

// What a screen reader asks the bar: its role, name, value text and numbers,
// at the start, mid-way, at the end and with a text of its own, and the last
// result announced. (The events that go with them reach only a platform's
// accessibility bridge, which the offscreen platform has not.)
TEST_F(ProgressBarTest, AssistiveTechnologySeesAProgressBarWithItsValueAndText) {
  bar_->SetRange(0, 200);
  bar_->SetPos(0);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(client_);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
  EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), kBarAccessibleName);
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->minimumValue().toInt(), 0);
  EXPECT_EQ(value->maximumValue().toInt(), 200);
  const struct {
    int pos;
    const char* text;
  } cases[] = {{0, "0%"}, {70, "35%"}, {199, "99%"}, {200, "100%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos);
    bar_->SetPos(c.pos);
    EXPECT_EQ(value->currentValue().toInt(), c.pos);
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), c.text);
  }
  bar_->SetWindowText("Erasing");
  EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), "Erasing");
  EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), "");
  bar_->Announce("Download complete.");
  EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), "Download complete.");
}

}  // namespace
}  // namespace velmora::ui
