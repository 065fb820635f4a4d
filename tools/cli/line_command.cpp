// velmora-cli line URL: every station of a production line, from the
// statuses they keep on the factory's broker and the records they publish,
// kept current as they come; --json prints each as a JSON Line.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/interrupt_signals.h"
#include "platform/platform.h"
#include "production/display_text.h"
#include "production/line_screen.h"
#include "production/line_view.h"
#include "tools/cli/command_line.h"
#include "tools/cli/commands.h"
#include "tools/cli/flash_publish.h"
#include "tools/cli/mqtt_client.h"
#include "tools/cli/settings_table.h"

namespace velmora::cli {

namespace {

// Made when asked: the settings table is another file's static.
std::string LineUsage() {
  return std::string(
    "usage: velmora-cli line URL [--json] [--count N]\n"
    "\n"
    "Shows every station that publishes under URL's prefix (flash --publish): its\n"
    "name, online or offline and since when, its firmware (short SHA-256), its\n"
    "counts and yield and its last board, kept current as records arrive; a\n"
    "station whose firmware differs from another's is marked. The user in URL needs\n"
    "to read PREFIX/#; the password comes from VELMORA_MQTT_PASSWORD or\n"
    "--publish-password-file.\n"
    "\n") + OptionsHelp(*CommandSettingsOf("line")) +
    "\n"
    "--json prints one object per message: {\"schema\":1, \"station\":S, \"kind\":\"status\"\n"
    "or \"record\", \"retained\":B, \"message\":M}, M being the station's status or record.\n"
    "\n"
    "exit codes: 0 ended by Ctrl-C or --count; 1 the broker could not be reached or\n"
    "refused the user; 2 usage.\n";
}

// A terminal gets the table redrawn in place, at most every kFrameEvery and
// only the rows that changed: a burst of retained statuses from many
// stations costs a few frames, not a whole table per message. Anything else
// gets a line per change.
class TableDrawing {
 public:
  static constexpr auto kFrameEvery = std::chrono::milliseconds(150);

  TableDrawing(const production::LineView& view, const std::string& url)
      : view_(view), screen_(production::ShownText(url)) {}

  void Changed() {
    pending_ = true;
    DrawIfDue();
  }
  // Also called while no message comes, so the last change is shown soon.
  void DrawIfDue() {
    if (pending_ && Clock::now() - drawn_ >= kFrameEvery) Draw();
  }
  void Finish() {
    if (pending_) Draw();
    std::fputs(screen_.Leave().c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  using Clock = std::chrono::steady_clock;
  void Draw() {
    int rows = 0, columns = 0;
    TerminalSize(stdout, rows, columns);
    std::fputs(screen_.Frame(view_, rows, columns).c_str(), stdout);
    std::fflush(stdout);
    pending_ = false;
    drawn_ = Clock::now();
  }

  const production::LineView& view_;
  production::LineScreen screen_;
  bool pending_ = false;
  Clock::time_point drawn_{};
};

}  // namespace

int RunLine(const Args& args) {
  const InterruptSignals signals([] {});
  FlashOptions options;  // the broker's part of flash's settings
  bool json = false;
  long count = 0;
  CommandLine commandLine("line", LineUsage());
  commandLine.Bind("URL", options.publish)->required();
  commandLine.Bind("json", json);
  commandLine.Bind("count", count);
  commandLine.Bind("publish-ca", options.publishCa);
  commandLine.Bind("publish-cert", options.publishCert);
  commandLine.Bind("publish-key", options.publishKey);
  commandLine.Bind("publish-password-file", options.publishPasswordFile);
  if (const ExitNow exit = commandLine.Parse(args)) return *exit;
  if (count < 0) return commandLine.UsageError("--count needs a whole number from 1 up, not " + std::to_string(count));
  if (!MqttAvailable()) {
    PrintError("line: this build has no MQTT client (the line view needs the Linux build for now)");
    return kExitUsage;
  }
  BrokerAccess access;
  if (const ExitNow exit = ReadBrokerAccess("line", options, access)) return *exit;

  production::LineView view(access.url.prefix);
  const bool terminal = !json && IsTerminal(stdout);
  TableDrawing table(view, options.publish);
  long seen = 0;
  bool interrupted = false;
  const auto onMessage = [&](const MqttMessage& message) {
    production::LineView::Message taken;
    std::string problem;
    if (!view.Take(message.topic, message.payload, taken, problem)) {
      PrintError("line: " + production::ShownText(message.topic) + ": ignored, " + problem);
      return;
    }
    ++seen;
    if (json) {
      std::printf("%s\n", JsonText({{"schema", 1}, {"station", taken.station}, {"kind", taken.kind},
                                    {"retained", message.retained}, {"message", taken.payload}})
                              .c_str());
      std::fflush(stdout);
    } else if (terminal) {
      table.Changed();
    } else {
      std::printf("%s\n", view.Row(taken.station).c_str());
      std::fflush(stdout);
    }
  };
  const auto stopped = [&] {
    if (terminal) table.DrawIfDue();
    if (signals.Take().exitCode != 0) interrupted = true;
    return interrupted || (count > 0 && seen >= count);
  };
  const std::string prefix = access.url.prefix;
  const BrokerCheck check = Subscribe(access, {prefix + "/+/status", prefix + "/+/record"}, onMessage, stopped,
                                     production::kMaxLineMessage);
  if (terminal) table.Finish();
  if (check.kind != BrokerCheck::Kind::kOk) {
    PrintError("line: " + check.text);
    return 1;
  }
  return kExitOk;
}

}  // namespace velmora::cli
