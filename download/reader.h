#pragma once
// The reader thread's work for one download: purge, hello, then one protocol
// step for the first byte of each chunk the device sends, until the download
// is stopped or the port goes away.

#include "download/protocol.h"
#include "download/serial_port.h"

namespace velmora {

enum class ReaderEnd {
  kStopped,   // the port flag was cleared: completed or stopped
  kPortLost,  // the device vanished or the other side hung up
};

ReaderEnd ReaderThread(SerialPort& port, Transfer& transfer);

}  // namespace velmora
