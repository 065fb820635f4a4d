#include "download/protocol.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace velmora {

Transfer::Transfer(SerialPort& port, const TransmitImage& image, std::uint32_t transferLength,
                   ProgressSink& progress, std::function<void()> onFinished)
    : m_port(port),
      m_image(image),
      m_nTransferLength(std::min<std::uint32_t>(transferLength, kTransmitImageSize)),
      m_progress(progress),
      m_onFinished(std::move(onFinished)) {}

void Transfer::ProtocolStep() {
  if (!m_bPortOpen) return;
  m_bProtoBusy = 1;
  switch (m_nProtoState.load()) {
    case PROTO_HELLO:
      m_port.Write(&DL_HELLO, 1);
      m_nProtoState = PROTO_SEND;
      m_nSendPos = 0;
      break;
    case PROTO_SEND:
      SendNextPacket();
      break;
    case PROTO_RESEND:
      m_port.Write(m_blockBuffer.data(), m_blockBuffer.size());
      m_nProtoState = PROTO_SEND;
      break;
    case PROTO_FINISH:
      Finish();
      break;
    default:  // PROTO_DONE and values no step sets
      break;
  }
  m_bProtoBusy = 0;
}

void Transfer::SendNextPacket() {
  m_blockBuffer.fill(0);
  const std::uint32_t sendPos = m_nSendPos;
  // The bytes sent before this packet; after the last packet's resend an
  // empty step comes here with the padded length, which is shown as T, so
  // that the finish (T, then 4T/3) never moves the bar back.
  m_progress.SetPos(static_cast<int>(std::min(sendPos, m_nTransferLength)));
  if (sendPos < m_nTransferLength) {
    // The last packet runs past T into the image's zero fill; T <= 1 MiB, a
    // multiple of 256, so a packet never reads outside the buffer.
    std::memcpy(m_blockBuffer.data(), m_image.data() + sendPos, kBlockDataSize);
    m_nSendPos = sendPos + kBlockDataSize;
    m_blockBuffer[kBlockDataSize] = static_cast<std::uint8_t>(
        std::accumulate(m_blockBuffer.begin(), m_blockBuffer.begin() + kBlockDataSize, 0u));
    // The outcome of the write is not looked at: a failed packet counts as
    // sent, and the transfer waits for the device's next byte.
    m_port.Write(m_blockBuffer.data(), m_blockBuffer.size());
  }
  if (m_nSendPos >= m_nTransferLength) m_nProtoState = PROTO_FINISH;
}

void Transfer::Finish() {
  m_nProtoState = PROTO_DONE;
  m_progress.SetPos(static_cast<int>(m_nTransferLength));
  m_progress.SetPos(static_cast<int>(4u * m_nTransferLength / 3u));
  m_bPortOpen = 0;
  if (m_onFinished) m_onFinished();
}

void Transfer::Stop() {
  m_bPortOpen = 0;  // first: a reader that is still inside a step ends once it returns
  m_bSynced = 0;
  m_nProtoState = PROTO_HELLO;
}

TransferActivity Transfer::Activity() const {
  return {m_nSendPos.load(), m_nBytesReceived.load(std::memory_order_relaxed),
          m_nResendsAsked.load(std::memory_order_relaxed), {}};
}

void Transfer::ActOnChunk(std::uint8_t firstByte, std::size_t length) {
  m_nBytesReceived.fetch_add(length, std::memory_order_relaxed);
  if (!m_bSynced) {
    if (firstByte == DL_NEXT) {
      ProtocolStep();
      m_bSynced = 1;
    }
    return;
  }
  if (firstByte == DL_NEXT) {
    ProtocolStep();
  } else if (firstByte == DL_RESEND) {
    m_nResendsAsked.fetch_add(1, std::memory_order_relaxed);
    m_nProtoState = PROTO_RESEND;
    ProtocolStep();
  }
}

}  // namespace velmora
