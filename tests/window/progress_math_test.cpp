// The progress bar's arithmetic, shared by every window.

#include "window/progress_math.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora {
namespace {

// Cutting toward zero matters at both ends: 12969 of 12970 must not show 100% yet, and -700 gives
// -5% rather than -6%. A position below the lower bound gives a negative length, so callers can't
// take the result as a width unchecked.
TEST(ProgressMath, PercentTruncatesTowardZeroAndTheBarToWholePixels) {
  const struct {
    int pos, lower, upper;
    const char* text;
  } cases[] = {{0, 0, 12970, "0%"},       {12969, 0, 12970, "99%"}, {12970, 0, 12970, "100%"},
               {17293, 0, 12970, "133%"}, {-700, 0, 12970, "-5%"},  {5447, 0, 12970, "41%"}};
  for (const auto& c : cases) EXPECT_EQ(PercentText(ProgressFraction(c.pos, c.lower, c.upper)), c.text) << c.pos;
  EXPECT_EQ(BarLength(51, 0, 100, 80), 40);
  EXPECT_EQ(BarLength(5, 7, 7, 80), 0) << "equal bounds give no bar";
  EXPECT_EQ(BarLength(-5, 0, 100, 80), -4);
  EXPECT_EQ(BarLength(1, 0, 100, 0), 0) << "a control of zero width";
}

// A double-byte code page for the test: 0x81 to 0xFE lead a two-byte character.
bool IsLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

TEST(ProgressMath, CopyWindowTextNeverCutsACharacter) {
  // The literal is split before the c because a hex escape takes every hex digit that follows it.
  const std::string utf8 = "ab\xC3\xBC" "c";  // "abüc": ü is two bytes
  // The second bytes, 0xA0 and 0xA2, also lie in the lead range. A byte alone does not tell where
  // a character starts, so the text has to be walked from its beginning.
  const std::string dbcs = "a\x82\xA0\x82\xA2" "b";  // a, two double-byte characters, b
  const struct {
    const std::string* text;
    bool (*isLead)(unsigned char);
    // The size includes the terminating null: at 4 there is room for three bytes, which would
    // split the ü, so only "ab" is copied, while 5 fits all of "abü".
    int size;
    const char* copied;
  } cases[] = {
      {&utf8, nullptr, 0, ""},   {&utf8, nullptr, 1, ""},          {&utf8, nullptr, 3, "ab"},
      {&utf8, nullptr, 4, "ab"}, {&utf8, nullptr, 5, "ab\xC3\xBC"}, {&utf8, nullptr, 40, "ab\xC3\xBC" "c"},
      {&dbcs, IsLead, 2, "a"},   {&dbcs, IsLead, 3, "a"},          {&dbcs, IsLead, 4, "a\x82\xA0"},
      {&dbcs, IsLead, 5, "a\x82\xA0"}, {&dbcs, IsLead, 7, "a\x82\xA0\x82\xA2" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[64];
    // The filler shows up a missing terminator, and any write when the size is 0.
    std::memset(buffer, 'X', sizeof buffer);
    const int count = CopyWindowText(*c.text, buffer, c.size, c.isLead);
    EXPECT_EQ(count, static_cast<int>(std::strlen(c.copied)));
    if (c.size > 0) {
      EXPECT_STREQ(buffer, c.copied);
    } else {
      EXPECT_EQ(buffer[0], 'X') << "nothing written";
    }
  }
}

}  // namespace
}  // namespace velmora
