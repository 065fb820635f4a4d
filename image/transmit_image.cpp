/*
 * Converts the 24-byte image header between struct and little-endian bytes field by field, so the
 * layout depends on neither host byte order nor padding, and completes it for a finished payload.
 */
#include "image/transmit_image.h"

#include <cstring>

#include "image/byte_order.h"

namespace velmora {

TransmitImage g_transmitImage{};

void StoreImageHeader(const ImageHeader& header, std::uint8_t* out) {
  StoreLittleEndian32(out + 0, header.dwMagic);
  StoreLittleEndian32(out + 4, header.dwPayloadLength);
  StoreLittleEndian32(out + 8, header.dwChecksum);
  std::memcpy(out + 12, header.abReserved, sizeof header.abReserved);
}

ImageHeader ParseImageHeader(const std::uint8_t* bytes) {
  ImageHeader header;
  header.dwMagic = LoadLittleEndian32(bytes + 0);
  header.dwPayloadLength = LoadLittleEndian32(bytes + 4);
  header.dwChecksum = LoadLittleEndian32(bytes + 8);
  std::memcpy(header.abReserved, bytes + 12, sizeof header.abReserved);
  return header;
}

void FinishImageHeader(TransmitImage& image, std::uint32_t payloadLength, std::uint32_t payloadSum,
                       ImageHeader& header) {
  // Starting from a fresh header sends the reserved bytes out as zero.
  header = ImageHeader{};
  header.dwMagic = kImageMagic;
  header.dwPayloadLength = payloadLength;
  // Sum and checksum add up to 0xFFFFFFFF: a sum of 0x00000001 gives 0xFFFFFFFE.
  header.dwChecksum = ~payloadSum;
  StoreImageHeader(header, image.data());
}

}  // namespace velmora
