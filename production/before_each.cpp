#include "production/before_each.h"

#include <cstdio>

namespace velmora::production {

namespace {

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whitespace runs (newlines included) as one space, none at either end.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!space) line += c;
    else if (!line.empty() && line.back() != ' ') line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// At most about max bytes of text: its beginning and "...", cut where a character starts.
std::string Head(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  while (cut > 0 && ContinuationByte(text[cut])) --cut;
  return text.substr(0, cut) + "...";
}

// At most about max bytes of text: "..." and its end, cut where a character starts.
std::string Tail(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = text.size() - max;
  while (cut < text.size() && ContinuationByte(text[cut])) ++cut;
  return "..." + text.substr(cut);
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

HookOutcome DescribeHookRun(const std::string& command, int attempt, double seconds, const ShellResult& run) {
  const std::string which =
      "the command before attempt " + std::to_string(attempt) + " (" + Head(OneLine(command), kMaxCommandShown) + ")";
  // The end of what it said, where the reason usually is.
  const std::string said = Tail(OneLine(run.output), kMaxOutputShown);
  const std::string output = said.empty() ? "" : "; it said: " + said;
  const std::string leftOpen = run.outputLeftOpen ? "; something it started kept its output open" : "";
  switch (run.end) {
    case ShellResult::End::kExited:
      if (run.exitCode != 0) {
        return {which + " failed with exit code " + std::to_string(run.exitCode) + output + leftOpen, ""};
      }
      // It did its job; what it left running is its own affair, but worth a word.
      if (run.outputLeftOpen) {
        return {"", which + " exited, but something it started kept its output open; going on without the rest of it"};
      }
      return {};
    case ShellResult::End::kTimedOut:
      return {which + " took longer than " + SecondsText(seconds) + " s and was ended" + output, ""};
    case ShellResult::End::kStopped: return {which + " was stopped", ""};
    case ShellResult::End::kNotStarted: break;
  }
  return {which + " did not start: " + run.error, ""};
}

}  // namespace velmora::production
