/*
 * Plays the receiving end of a transfer without any I/O: the caller passes in a hello and then
 * packets, and carries out the step each call returns. Hello has to come first, because it clears
 * the report and the per-transfer state that Packet builds on. Only accepted packets join the
 * image. The header in the first one fixes how many are expected, and reaching that number runs
 * the final check.
 */
#include "tools/simulator/device_model.h"

#include <algorithm>
#include <numeric>

#include "image/transmit_image.h"

namespace velmora::sim {

namespace {

// Keeps the low byte of the total: 0xFF and 0x02 add up to 0x101, which gives 0x01.
std::uint8_t Sum8(const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint8_t>(std::accumulate(bytes, bytes + count, 0u));
}

}  // namespace

std::vector<std::uint8_t> DeviceModel::Greeting() const {
  if (!options_.noise) return {};
  return {std::begin(kDeviceNoise), std::end(kDeviceNoise)};
}

std::vector<std::uint8_t> DeviceModel::Answer(std::uint8_t byte) const {
  std::vector<std::uint8_t> reply{byte};
  if (options_.doubleAck && byte == kDeviceAck) reply.push_back(kDeviceAck);
  if (options_.noise) reply.insert(reply.end(), std::begin(kDeviceNoise), std::end(kDeviceNoise));
  return reply;
}

DeviceStep DeviceModel::Hello() {
  // packetsSeen_ and goodPacketsTotal_ are not reset here, so the every-Nth faults keep counting
  // across transfers.
  ++transfers_;
  report_ = {};
  expectedPackets_ = 1;
  transferLength_ = 0;
  lastResendAsked_ = ~0ul;
  lastNakPacket_ = 0;
  DeviceStep step = FaultAfterGoodPackets();
  if (step.kind == DeviceStep::Kind::kReply) step.reply = Answer(kDeviceAck);
  return step;
}

// The faults that act once N good packets are in; N = 0 acts right after the
// hello, before the device asks for the first packet.
DeviceStep DeviceModel::FaultAfterGoodPackets() {
  DeviceStep step;
  if (!FaultsAct()) return step;
  const std::string packets = std::to_string(report_.packets);
  const auto due = [this](long after) { return after >= 0 && report_.packets >= static_cast<unsigned long>(after); };
  if (due(options_.hangupAfter)) {
    step.kind = DeviceStep::Kind::kHangUp;
    report_.verdict = "hung up after " + packets + " packets, as asked";
  } else if (due(options_.silentAfter)) {
    step.kind = DeviceStep::Kind::kSilent;
    report_.verdict = "stopped answering after " + packets + " packets, as asked";
  } else if (due(options_.noiseAfter)) {
    step.kind = DeviceStep::Kind::kBabble;
    report_.verdict = "sent noise after " + packets + " packets, as asked";
  }
  return step;
}

DeviceStep DeviceModel::Packet(std::uint8_t* packet) {
  ++packetsSeen_;
  // Flipping one bit shifts the sum by 16, so a good packet now fails. Resends count as arrivals
  // too: with corruptEvery 3 the third arrival is damaged and its resend, the fourth, is not.
  if (options_.corruptEvery && packetsSeen_ % options_.corruptEvery == 0) packet[17] ^= 0x10;
  bool bad = Sum8(packet, 256) != packet[256];
  if (options_.nakAfter >= 0 && FaultsAct() && report_.packets >= static_cast<unsigned long>(options_.nakAfter)) {
    bad = true;
  }
  // A refused packet does not raise goodPacketsTotal_, so its resend has the same index and
  // lastResendAsked_ keeps it from being asked for again.
  const unsigned long goodIndex = goodPacketsTotal_ + 1;
  if (!bad && options_.resendEvery && goodIndex % options_.resendEvery == 0 && lastResendAsked_ != goodIndex) {
    lastResendAsked_ = goodIndex;
    bad = true;
  }
  DeviceStep step;
  if (bad) {
    lastNakPacket_ = report_.packets + 1;
    ++report_.resendsAsked;
    step.reply = Answer(kDeviceNak);
    return step;
  }
  report_.image.insert(report_.image.end(), packet, packet + 256);
  if (report_.packets++ == 0) {
    const ImageHeader header = ParseImageHeader(packet);
    if (header.dwMagic != kImageMagic || header.dwPayloadLength > kTransmitImageSize - kImageHeaderSize) {
      report_.verdict = "bad header: magic or length wrong in the first packet";
      // The reply stays empty, which is how the pump tells a bad header from a finished transfer.
      step.kind = DeviceStep::Kind::kDone;
      return step;
    }
    transferLength_ = TransferLength(header);
    // Rounds up to whole packets: 600 bytes give 855 / 256 = 3.
    expectedPackets_ = (transferLength_ + 255) / 256;
  }
  ++goodPacketsTotal_;
  // Runs after the count and before the acknowledgement, so a due fault replaces the answer to
  // this packet, and on the last packet Verify is skipped.
  step = FaultAfterGoodPackets();
  if (step.kind != DeviceStep::Kind::kReply) return step;
  step.reply = Answer(kDeviceAck);
  if (report_.packets < expectedPackets_) return step;
  // When the last packet had to be sent again, the host is back one step: its
  // acknowledgement only moves the host to the finish, and the download
  // completes with one more 0x80, which must arrive as a chunk of its own.
  step.kind = DeviceStep::Kind::kDone;
  if (lastNakPacket_ == report_.packets) step.separateReply = Answer(kDeviceAck);
  Verify();
  return step;
}

void DeviceModel::Verify() {
  const ImageHeader header = ParseImageHeader(report_.image.data());
  const std::uint32_t sum =
      std::accumulate(report_.image.begin() + kImageHeaderSize, report_.image.begin() + transferLength_, 0u);
  const bool padZero =
      std::all_of(report_.image.begin() + transferLength_, report_.image.end(), [](std::uint8_t b) { return b == 0; });
  report_.image.resize(transferLength_);
  // The header holds the complement of the sum: a sum of 0x10 matches 0xFFFFFFEF.
  report_.verified = header.dwChecksum == ~sum && padZero;
  report_.verdict = report_.verified ? "image verified: " + std::to_string(transferLength_) + " bytes in " +
                                           std::to_string(report_.packets) + " packets"
                                     : (padZero ? "check value wrong" : "last packet not padded with zeros");
}

}  // namespace velmora::sim
