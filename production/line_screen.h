#pragma once
// The line's table on a terminal, drawn as a diff: each frame rewrites only
// the rows whose text changed since the last one, within the terminal's
// window (a table taller than the window ends in a line that says how many
// stations are not shown). What a frame costs follows what changed, not how
// many stations there are; the caller decides how often frames are drawn.

#include <cstddef>
#include <string>
#include <vector>

#include "production/line_view.h"

namespace velmora::production {

class LineScreen {
 public:
  explicit LineScreen(std::string title) : title_(std::move(title)) {}

  // The bytes that bring the terminal from the last frame to view now, in a
  // window of rows x columns (0: unknown, taken as 24 x 80). Empty when
  // nothing changed.
  std::string Frame(const LineView& view, int rows, int columns);
  // Where the cursor goes when the program ends: the line below the table.
  std::string Leave() const;

 private:
  const std::string title_;
  std::vector<std::string> drawn_;  // the lines on the screen, the title first
  int rows_ = -1, columns_ = -1;    // the window they were drawn for
};

// text cut to at most columns characters (UTF-8 sequences kept whole).
std::string FitColumns(const std::string& text, int columns);

}  // namespace velmora::production
