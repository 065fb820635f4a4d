#include "production/line_screen.h"

#include "production/display_text.h"

namespace velmora::production {

namespace {

constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 80;

// The lines the window shows: the title, then as many stations as fit, the
// last line saying how many more there are when not all do.
std::vector<std::string> Lines(const LineView& view, const std::string& title, int rows, int columns) {
  std::vector<std::string> lines{FitColumns(title, columns)};
  const std::size_t room = static_cast<std::size_t>(rows > 1 ? rows - 1 : 1);
  const std::vector<std::string> stations = view.Stations();
  const bool cut = stations.size() > room;
  const std::size_t shown = cut ? room - 1 : stations.size();
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(FitColumns(view.Row(stations[i]), columns));
  if (cut) {
    lines.push_back(FitColumns("... and " + std::to_string(stations.size() - shown) +
                                   " more stations (a taller window shows more; --json lists every message)",
                               columns));
  }
  return lines;
}

}  // namespace

std::string FitColumns(const std::string& text, int columns) {
  std::size_t at = 0;
  for (int shown = 0; at < text.size(); ++shown) {
    if (shown == columns) return text.substr(0, at);
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text;
}

std::string LineScreen::Frame(const LineView& view, int rows, int columns) {
  if (rows <= 0) rows = kDefaultRows;
  if (columns <= 0) columns = kDefaultColumns;
  // Leave the last column free: a line that fills it makes some terminals wrap.
  const std::vector<std::string> lines = Lines(view, title_, rows, columns - 1);
  std::string out;
  if (rows != rows_ || columns != columns_) {
    // A new window (or the first frame): everything once.
    out = "\x1b[H\x1b[J";
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
    drawn_ = lines;
    rows_ = rows;
    columns_ = columns;
    return out;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < drawn_.size() && drawn_[i] == lines[i]) continue;
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + lines[i] + "\x1b[K";
  }
  if (lines.size() < drawn_.size()) out += "\x1b[" + std::to_string(lines.size() + 1) + ";1H\x1b[J";
  drawn_ = lines;
  return out;
}

std::string LineScreen::Leave() const {
  if (drawn_.empty()) return {};
  return "\x1b[" + std::to_string(drawn_.size()) + ";1H\r\n";
}

}  // namespace velmora::production
