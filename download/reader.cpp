#include "download/reader.h"

namespace velmora {

void ReaderThread(SerialPort& port, StreamSession& session) {
  port.Purge();  // whatever the device sent before this point is discarded
  session.SendHello();
  std::uint8_t chunk[kReadChunkMax + 1];
  while (session.Running()) {
    const WaitResult waited = port.WaitForInput();
    if (waited == WaitResult::kHangup) {
      session.End(DownloadOutcome::kLost);
      return;
    }
    if (waited == WaitResult::kCancelled) break;
    // Draining goes on while reads come back full: a short read took
    // everything that was queued, and whatever arrives after it wakes the
    // next wait at once, so asking again now would only cost a system call.
    for (;;) {
      const std::size_t got = port.Read(chunk, kReadChunkMax);
      if (got == 0) break;
      session.OnChunk(chunk, got);
      if (got < kReadChunkMax) break;
    }
  }
}

}  // namespace velmora
