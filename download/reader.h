#pragma once
// The reader thread's work for one download: it carries bytes and decides
// nothing. Purge, the session's hello, then each read of the device's bytes
// to the session, until the session has an outcome, the wait is cancelled,
// or the port hangs up (which the session is told as a lost port).

#include "download/serial_port.h"
#include "download/stream_session.h"

namespace velmora {

void ReaderThread(SerialPort& port, StreamSession& session);

}  // namespace velmora
