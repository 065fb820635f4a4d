// velmora-cli line URL: every station of a production line, from the
// statuses they keep on the factory's broker and the records they publish,
// kept current as they come; --json prints each as a JSON Line.

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/interrupt_signals.h"
#include "platform/platform.h"
#include "production/display_text.h"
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

// A terminal gets the table redrawn in place; anything else a line per change.
void Show(const production::LineView& view, const std::string& station, bool terminal, const std::string& url) {
  if (!terminal) {
    std::printf("%s\n", view.Row(station).c_str());
  } else {
    std::printf("\x1b[H\x1b[J%s\n", production::ShownText(url).c_str());
    for (const std::string& name : view.Stations()) std::printf("%s\n", view.Row(name).c_str());
  }
  std::fflush(stdout);
}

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
    } else {
      Show(view, taken.station, terminal, options.publish);
    }
  };
  const auto stopped = [&] {
    if (signals.Take().exitCode != 0) interrupted = true;
    return interrupted || (count > 0 && seen >= count);
  };
  const std::string prefix = access.url.prefix;
  const BrokerCheck check = Subscribe(access, {prefix + "/+/status", prefix + "/+/record"}, onMessage, stopped,
                                     production::kMaxLineMessage);
  if (check.kind != BrokerCheck::Kind::kOk) {
    PrintError("line: " + check.text);
    return 1;
  }
  return kExitOk;
}

}  // namespace velmora::cli
