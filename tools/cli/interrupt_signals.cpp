/*
 * Names the three signals that end a run, has SIGPIPE ignored, and gives each stop signal the
 * words that describe it.
 */
#include "tools/cli/interrupt_signals.h"

#include <signal.h>

namespace velmora::cli {

InterruptSignals::InterruptSignals() : signals_({SIGINT, SIGTERM, SIGHUP}) { ::signal(SIGPIPE, SIG_IGN); }

const char* DescribeSignal(int signal) {
  switch (signal) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "hung up (SIGHUP: the terminal closed)";
    default: return "stopped by a signal";
  }
}

}  // namespace velmora::cli
