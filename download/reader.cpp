#include "download/reader.h"

namespace velmora {

ReaderEnd ReaderThread(SerialPort& port, Transfer& transfer) {
  port.Purge();  // whatever the device sent before this point is discarded
  transfer.ProtocolStep();  // the state starts at PROTO_HELLO: this sends the hello byte
  std::uint8_t chunk[kReadChunkMax + 1];
  while (transfer.PortOpen()) {
    const WaitResult waited = port.WaitForInput();
    if (waited == WaitResult::kHangup) return ReaderEnd::kPortLost;
    if (waited == WaitResult::kCancelled) break;
    // Only the first byte of each chunk acts; the rest of the chunk is dropped
    // unread. Draining goes on while reads come back full: a short read took
    // everything that was queued, and whatever arrives after it wakes the
    // next wait at once, so asking again now would only cost a system call.
    for (;;) {
      const std::size_t got = port.Read(chunk, kReadChunkMax);
      if (got == 0) break;
      transfer.ActOnChunk(chunk[0], got);
      if (got < kReadChunkMax) break;
    }
  }
  return ReaderEnd::kStopped;
}

}  // namespace velmora
