// SHA-256 against the standard's examples, in one piece and in chunks of
// every awkward size (the padding and the block edges are where it breaks).

#include "image/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Needs a chunk size above zero, or the loop would not advance.
std::string HashInChunks(const std::string& text, std::size_t chunk) {
  Sha256 hash;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The last piece is cut to what is left, so no byte past the text is read.
  for (std::size_t at = 0; at < text.size(); at += chunk) hash.Add(bytes + at, std::min(chunk, text.size() - at));
  return hash.HexDigest();
}

// Padding adds one marker byte and an eight-byte length, so 55 bytes are the most that fit one
// 64-byte block. The 56-character example spills its padding into a second block.
TEST(Sha256Test, MatchesTheStandardsExamplesWhateverTheChunks) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const auto& c : cases) {
    // 63, 64 and 65 step just under, onto and over the block edge; 1 << 20 exceeds the longest
    // text, so everything goes in at once.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{55}, std::size_t{63}, std::size_t{64},
                                    std::size_t{65}, std::size_t{1} << 20}) {
      EXPECT_EQ(HashInChunks(c.text, chunk), c.digest) << c.text.size() << " bytes in chunks of " << chunk;
    }
  }
}

}  // namespace
}  // namespace velmora
