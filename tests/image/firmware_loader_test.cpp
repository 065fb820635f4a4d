/*
 * Feeds built firmware files to the loader and compares image, header, summary and debug text with
 * lengths and offsets worked out from the file layout. ExpectConsistentImage checks what holds for
 * an accepted image, ExpectPlainData adds the plain layout on top of it, and
 * ExpectRejectedUntouched covers refusals. A plain payload is QOR, a 16-bit length and the data; a
 * sealed one is DAT, five 16-bit fields and a body of records, Algo2 and Algo3. The last tests
 * open real paths in a temporary folder to pin down locking and which kinds of path are refused.
 */
#include "image/firmware_loader.h"
#include "image/time_stamps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/support/image_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/samples/firmware_builder.h"

namespace velmora {
namespace {

using samples::FirmwareBuilder;
using testing::Load;
using testing::LoadOutcome;
using Bytes = std::vector<std::uint8_t>;

// Thirteen characters. The records of a sealed file start 20 bytes after the first of them, so a
// magic at offset 10 puts the first record at 30.
constexpr char kMagic[] = "QORCRYPT_V2.0";

// The payload's 16-bit fields are stored high byte first, while the header words are
// little-endian. The shift is done in int, so 0x01 0x00 gives 256 before the cast narrows it.
std::uint16_t BigEndianAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// An empty range counts as all zero, so a payload that reaches the end of the image passes too.
bool AllZero(const std::uint8_t* begin, const std::uint8_t* end) {
  return std::all_of(begin, end, [](std::uint8_t b) { return b == 0; });
}

// Every accepted image: magic, length, complement checksum over the payload,
// the header copied to offsets 0-23 and zeros after the payload.
void ExpectConsistentImage(const LoadOutcome& out) {
  // A failed ASSERT leaves this helper but not its caller, which goes on with its own checks.
  ASSERT_EQ(out.accepted, 1);
  const std::uint32_t p = out.header.dwPayloadLength;
  EXPECT_EQ(out.header.dwMagic, kImageMagic);
  // The 0u makes the running sum unsigned 32-bit, so it wraps modulo 2^32 and its complement has
  // the width of dwChecksum.
  const std::uint32_t sum = std::accumulate(out.Payload(), out.Payload() + p, 0u);
  EXPECT_EQ(out.header.dwChecksum, ~sum);
  // The header is serialised a second time so that the image is compared with the stored byte
  // layout and not with the struct's memory.
  std::uint8_t stored[kImageHeaderSize];
  StoreImageHeader(out.header, stored);
  EXPECT_TRUE(std::equal(stored, stored + kImageHeaderSize, out.image->begin()));
  EXPECT_TRUE(AllZero(out.image->data() + kImageHeaderSize + p, out.image->data() + kTransmitImageSize));
}

// Zeros after the call show that nothing was written only for an image that was zero before it.
void ExpectRejectedUntouched(const LoadOutcome& out) {
  EXPECT_EQ(out.accepted, 0);
  EXPECT_EQ(out.header.dwMagic, 0u);
  EXPECT_EQ(out.header.dwPayloadLength, 0u);
  EXPECT_TRUE(AllZero(out.image->data(), out.image->data() + kTransmitImageSize));
}

// Checks a plain image whose data are file offsets 68 to 68 + n - 1.
void ExpectPlainData(const LoadOutcome& out, const Bytes& file, std::size_t n) {
  ExpectConsistentImage(out);
  EXPECT_EQ(out.summary.form, FirmwareForm::kPlain);
  // Three tag bytes and the two length bytes come before the data.
  EXPECT_EQ(out.header.dwPayloadLength, n + 5);
  EXPECT_TRUE(std::equal(out.Payload(), out.Payload() + 3, "QOR"));
  EXPECT_EQ(BigEndianAt(out.Payload() + 3), n);
  // With n = 0 the file may be shorter than 68 bytes, and an iterator to offset 68 would then lie
  // outside it.
  if (n > 0) {
    EXPECT_TRUE(std::equal(file.begin() + 68, file.begin() + 68 + n, out.Payload() + 5));
  }
  // The debug line belongs to the failed tag test, so a plain file leaves the text empty, while an
  // accepted sealed file still has it.
  EXPECT_EQ(out.debug, "") << "the plain load writes no debug line";
}

// The size check comes first: 15 bytes give no debug line even when they hold the whole magic.
// From 16 bytes on the failed tag test writes its line, also when the file is then refused for its
// size.
TEST(LoadFirmwareRejects, ShortOrUnrecognisedFilesAndWritesNothing) {
  const struct {
    const char* name;
    Bytes file;
    const char* debug;
    RejectReason reason;
  } cases[] = {
      {"15 bytes", Bytes(15, 0x51), "", RejectReason::kTooShort},
      {"15 bytes that start with the magic", FirmwareBuilder::Raw().Text("QORCRYPT_V2.0").Pattern(2).Build(), "",
       RejectReason::kTooShort},
      {"16 bytes of nothing", Bytes(16, 0), "error not a qor bin\n", RejectReason::kNotFirmware},
      {"tag one byte off", FirmwareBuilder::Raw().Pattern(33).Text("QOR").PatternTo(400).Build(),
       "error not a qor bin\n", RejectReason::kNotFirmware},
      {"magic cut by the end of the file", FirmwareBuilder::Raw().Pattern(40).Text("QORCRYPT_V2.").Build(),
       "error not a qor bin\n", RejectReason::kNotFirmware},
      // Records run to the end of a sealed file without an end record: 18,724
      // records would need 1,048,581 image bytes, more than the buffer holds.
      {"sealed image beyond the buffer", FirmwareBuilder::Sealed().PatternTo(1048576).Build(),
       "error not a qor bin\n", RejectReason::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadOutcome out = Load(c.file);
    ExpectRejectedUntouched(out);
    EXPECT_EQ(out.debug, c.debug);
    EXPECT_EQ(out.summary.reject, c.reason);
  }
}

// The scan starts at p = 68 and stops once p >= L - 68 or p > 9791; the data then end at the
// smallest of p + 48, 9792 and L. For L = 137, p is 69 and the end 117, so n = 49. For L = 1000, p
// is 932 and the end 980, so n = 912. For L = 9813 the cap at 9792 leaves 9724. Below L = 116 the
// file's own end is the limit.
TEST(LoadFirmwarePlain, DataStopAtTheLengthAndOffsetLimitsWithoutAnEndRun) {
  // Without a run of 56 bytes of 0x00 or 0x20 the data length depends on L alone.
  const struct {
    std::size_t length;
    std::size_t n;
  } cases[] = {{40, 0}, {68, 0}, {69, 1}, {100, 32}, {115, 47}, {116, 48}, {136, 48}, {137, 49},
               {1000, 912}, {9812, 9724}, {9813, 9724}, {20000, 9724}};
  for (const auto& c : cases) {
    SCOPED_TRACE("L = " + std::to_string(c.length));
    const Bytes file = FirmwareBuilder::Plain().PatternTo(c.length).Build();
    const LoadOutcome out = Load(file);
    ExpectPlainData(out, file, c.n);
    // The first time word takes offsets 68 to 71, so a file under 72 bytes cannot hold it and the
    // stamp stays 0.
    if (c.length < 72) {
      EXPECT_EQ(out.summary.firstTime, 0u);
    }
  }
}

// The data and the time stamps end independently of each other. A run at 236 ends the data at 236
// + 48 = 284, so n = 216; a run at 124 gives 172 - 68 = 104. In the unaligned case the run covers
// 150 to 205, so the third record, at 180, has a zero time word and the stamps stop at the second.
// Without a run n is L - 88, as in the length test above.
TEST(LoadFirmwarePlain, EndRunStopsTheDataFortyEightBytesLater) {
  const std::uint32_t t0 = 1214827200;
  const struct {
    const char* name;
    Bytes file;
    std::size_t n;
    // A time word of 0 or 0xFFFFFFFF ends the stamps. When the very first word is 0xFFFFFFFF it is
    // still reported as first, and last stays 0.
    std::uint32_t first, last;
  } cases[] = {
      {"three records and a zero run at 236",
       FirmwareBuilder::Plain().Records(3, t0, 86400).Fill(56, 0x00).Pattern(100).Build(), 216, t0,
       t0 + 2 * 86400},
      {"a run of spaces ends the data but not the time stamps",
       FirmwareBuilder::Plain().Record(t0).Fill(56, 0x20).Record(t0 + 7).Record(0).Pattern(200).Build(), 104,
       t0, t0 + 7},
      {"a zero run not aligned to the records",
       FirmwareBuilder::Plain().Records(5, t0, 1).Pattern(100).PutBytes(150, Bytes(56, 0)).Build(), 130, t0,
       t0 + 1},
      {"55 zero bytes are no end run",
       FirmwareBuilder::Plain().Record(t0).Fill(55, 0x00).PatternTo(500).Build(), 500 - 88, t0, t0},
      {"an end record ends the time stamps but not the data",
       FirmwareBuilder::Plain().Record(t0).Record(0).Record(t0 + 9).Pattern(300).Build(), 68 + 168 + 300 - 88,
       t0, t0},
      {"first time word 0xFFFFFFFF", FirmwareBuilder::Plain().Record(0xFFFFFFFF).PatternTo(500).Build(), 412,
       0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadOutcome out = Load(c.file);
    ExpectPlainData(out, c.file, c.n);
    EXPECT_EQ(out.summary.firstTime, c.first);
    EXPECT_EQ(out.summary.lastTime, c.last);
    // The wording of the title has its own test; what matters here is that these two stamps go
    // into it.
    EXPECT_EQ(out.summary.title, FormatTimeTitle(c.first, c.last));
  }
}

// The tag counts at offset 32 or 48. The third file also holds the sealed magic further on, and
// must still load as plain because the tag is looked for first.
TEST(LoadFirmwarePlain, RecognisesTheTagAtEitherPlaceBeforeTheMagic) {
  const Bytes cases[] = {
      FirmwareBuilder::Plain(48).PatternTo(300).Build(),
      FirmwareBuilder::Plain(32).PutBytes(48, {'Q', 'O', 'R'}).PatternTo(300).Build(),
      FirmwareBuilder::Plain(32).Record(5).Text(kMagic).PatternTo(300).Build(),
  };
  for (const Bytes& file : cases) ExpectPlainData(Load(file), file, 300 - 88);
}

TEST(LoadFirmwarePlain, EmptyDataGiveTheTagAndAZeroLength) {
  const LoadOutcome out = Load(FirmwareBuilder::Plain().Build());
  ExpectConsistentImage(out);
  // 24 header bytes, three for the tag and two for the zero length.
  EXPECT_EQ(out.Sent().size(), 29u);
  EXPECT_EQ(Bytes(out.Payload(), out.Payload() + 5), (Bytes{'Q', 'O', 'R', 0, 0}));
}

// The smallest file that passes the size check. It has room for the magic but for no record and no
// section, so the payload is the 13-byte DAT header alone.
TEST(LoadFirmwareSealed, SixteenBytesWithTheMagicGiveTheBareDatHeader) {
  const LoadOutcome out = Load(FirmwareBuilder::Raw().Text(kMagic).Pattern(3).Build());
  ExpectConsistentImage(out);
  // The length word is 0x0D. 'D' + 'A' + 'T' is 68 + 65 + 84 = 217, or 0xD9, and its complement
  // 0xFFFFFF26 is the checksum, stored low byte first.
  const Bytes expected = {0x00, 0xCA, 0x0B, 0x20, 0x0D, 0, 0, 0, 0x26, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,
                          0,    0,    0,    0,    0,    0, 'D', 'A', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out.Sent(), expected);
  EXPECT_EQ(out.summary.title, FormatTimeTitle(0, 0));
  // Both section length words lie beyond the end of this file and are reported as 0.
  EXPECT_EQ(out.debug, "error not a qor bin\niAlgo2Len = 0\niAlgo3Len = 0\n");
}

// Algo2 has its length word at file offset 78784 and its bytes from 78786; Algo3 has them at 86466
// and 86468. These offsets are absolute and do not move with the 10 bytes in front of the magic.
// The body joins four records of 56 bytes, 256 bytes of Algo2 and 128 of Algo3, so Algo2 sits at
// 224, Algo3 at 480, and the body is 608 bytes long.
TEST(LoadFirmwareSealed, CopiesRecordsAndBothSectionsWithBodyPositions) {
  const std::uint32_t t0 = 1214827200;
  const Bytes file = FirmwareBuilder::Sealed(10)
                         .Records(3, t0, 100)
                         .Record(0xFFFFFFFF)
                         .PutLittleEndian16(78784, 256)
                         .PatternTo(78786 + 256)
                         .PutLittleEndian16(86466, 128)
                         .PatternTo(86468 + 128)
                         .Build();
  const LoadOutcome out = Load(file);
  ExpectConsistentImage(out);
  // The lengths are printed in hexadecimal: 256 as 100 and 128 as 80. A present Algo2 adds a line
  // of its own, a present Algo3 does not.
  EXPECT_EQ(out.debug, "error not a qor bin\niAlgo2Len = 100\nFind Algo2\niAlgo3Len = 80\n");
  const std::uint8_t* p = out.Payload();
  EXPECT_TRUE(std::equal(p, p + 3, "DAT"));
  EXPECT_EQ(BigEndianAt(p + 3), 224 + 256 + 128);
  EXPECT_EQ(BigEndianAt(p + 5), 224) << "Algo2 position counts from the body";
  EXPECT_EQ(BigEndianAt(p + 7), 256);
  EXPECT_EQ(BigEndianAt(p + 9), 224 + 256);
  EXPECT_EQ(BigEndianAt(p + 11), 128);
  EXPECT_EQ(out.header.dwPayloadLength, 224u + 256 + 128 + 13);
  const std::uint8_t* body = p + 13;
  EXPECT_TRUE(std::equal(file.begin() + 30, file.begin() + 30 + 224, body)) << "end record included";
  EXPECT_TRUE(std::equal(file.begin() + 78786, file.begin() + 78786 + 256, body + 224));
  EXPECT_TRUE(std::equal(file.begin() + 86468, file.begin() + 86468 + 128, body + 480));
  EXPECT_EQ(out.summary.firstTime, t0);
  // The end record is copied and counted, but its time word does not become the last stamp.
  EXPECT_EQ(out.summary.lastTime, t0 + 200);
  EXPECT_EQ(out.summary.recordCount, 4u);
}

TEST(LoadFirmwareSealed, RecordsNeedFiftySevenBytesFromTheirStart) {
  // 76 bytes from the magic to the end: the first record would end exactly at
  // the end of the file and is not taken; with 77 it is.
  for (std::size_t fromMagic : {76u, 77u}) {
    // The five bytes in front show that the distance counts from the magic and not from the start
    // of the file.
    const Bytes file = FirmwareBuilder::Raw().Pattern(5).Text(kMagic).Pattern(fromMagic - 13).Build();
    const LoadOutcome out = Load(file);
    ExpectConsistentImage(out);
    const std::uint32_t records = fromMagic == 77 ? 1 : 0;
    EXPECT_EQ(out.summary.recordCount, records);
    EXPECT_EQ(out.header.dwPayloadLength, 13 + 56 * records);
    if (records == 0) {
      EXPECT_EQ(out.summary.title, FormatTimeTitle(0, 0));
    }
  }
}

// The file ends at 78786 + 500, so a section of 500 bytes that finishes exactly at the end is
// taken, while 501 is one byte too many. This differs from the records, which need one byte more
// after them.
TEST(LoadFirmwareSealed, SectionPresentOnlyWhenAllItsBytesAreInTheFile) {
  for (std::uint16_t algo2Length : {500, 501}) {
    const Bytes file = FirmwareBuilder::Sealed().Record(0).PutLittleEndian16(78784, algo2Length)
                           .PatternTo(78786 + 500).Build();
    const LoadOutcome out = Load(file);
    ExpectConsistentImage(out);
    const bool present = algo2Length == 500;
    EXPECT_EQ(out.summary.algo2Present, present);
    EXPECT_EQ(BigEndianAt(out.Payload() + 7), present ? 500 : 0);
    EXPECT_EQ(out.header.dwPayloadLength, 13u + 56 + (present ? 500 : 0));
    // The length is printed before the section is judged, so 1f5 shows up although the section is
    // then left out.
    EXPECT_NE(out.debug.find(present ? "iAlgo2Len = 1f4\nFind Algo2\n" : "iAlgo2Len = 1f5\niAlgo3Len"),
              std::string::npos);
  }
}

// 0xFFFF bytes from 78786 would run far past the end, so Algo2 is dropped and both its position
// and its length are 0. Algo3 then follows the three records at 3 * 56 = 168.
TEST(LoadFirmwareSealed, Algo3WithoutAlgo2StartsRightAfterTheRecords) {
  const Bytes file = FirmwareBuilder::Sealed().Records(2, 7, 1).Record(0).PutLittleEndian16(78784, 0xFFFF)
                         .PutLittleEndian16(86466, 100).PatternTo(86468 + 100).Build();
  const LoadOutcome out = Load(file);
  ExpectConsistentImage(out);
  EXPECT_EQ(Bytes(out.Payload() + 5, out.Payload() + 13), (Bytes{0, 0, 0, 0, 0, 168, 0, 100}));
  EXPECT_EQ(out.debug, "error not a qor bin\niAlgo2Len = ffff\niAlgo3Len = 64\n");
}

TEST(LoadFirmwareSealed, LengthsAndPositionsKeepTheirLowSixteenBitsInThePayload) {
  // Without an end record the records run through the section area: 1,499
  // records (83,944 bytes), then Algo2 at body position 83,944.
  const Bytes file = FirmwareBuilder::Sealed().Records(1500, 1000, 1).PutLittleEndian16(78784, 100).Build();
  const LoadOutcome out = Load(file);
  ExpectConsistentImage(out);
  EXPECT_EQ(out.summary.recordCount, 1499u);
  const std::uint32_t body = 83944 + 100;
  EXPECT_EQ(out.header.dwPayloadLength, body + 13) << "the header keeps the full length";
  // 84,044 - 65,536 = 18,508 for the body length, and 83,944 - 65,536 = 18,408 for the Algo2
  // position.
  EXPECT_EQ(BigEndianAt(out.Payload() + 3), body & 0xFFFF);
  EXPECT_EQ(BigEndianAt(out.Payload() + 5), 83944 & 0xFFFF);
  EXPECT_EQ(out.summary.lastTime, 1000u + 1498);
}

TEST(LoadFirmwareFile, ReadsAnOpenFileAndLeavesItOpenAndHeld) {
  testing::TempDir dir;
  const std::string path = dir / "qor.bin";
  ASSERT_TRUE(samples::WriteFile(path, samples::SamplePlainFirmware()));

  FirmwareFile file;
  ASSERT_TRUE(file.Open(path));
  FirmwareFile second;
  EXPECT_FALSE(second.Open(path)) << "the file is held without sharing";
  EXPECT_EQ(second.LastError().kind, FileErrorKind::kInUse);

  // The image is too large to place comfortably on the stack, and make_unique zeroes it.
  auto image = std::make_unique<TransmitImage>();
  ImageHeader header;
  FirmwareSummary summary;
  EXPECT_EQ(LoadFirmware(file, *image, header, &summary, nullptr), 1);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(summary.recordCount, 160u);
  // Loading must not release the hold, so the second open can succeed only after this. Closing
  // twice must do no harm.
  file.Close();
  file.Close();
  EXPECT_TRUE(second.Open(path));
}

// Only a regular file is ever read, and opening anything else returns at
// once: a FIFO without a writer would otherwise block the window before it
// appears, and /dev/zero would read as a short file.
TEST(FirmwareFileOpen, RefusesWhatIsNotARegularFileWithoutBlocking) {
  testing::TempDir dir;
  const struct {
    std::string path;
    FileErrorKind kind;
    const char* says;
  } cases[] = {
#ifdef _WIN32
      {"NUL", FileErrorKind::kNotRegular, "not a regular file"},
      {dir / "missing.bin", FileErrorKind::kNotFound, "cannot open"},
#else
      {dir / "fifo.bin", FileErrorKind::kNotRegular, "not a regular file"},
      {"/dev/zero", FileErrorKind::kNotRegular, "not a regular file"},
      {dir / "missing.bin", FileErrorKind::kNotFound, "No such file"},
#endif
      {dir.Path(), FileErrorKind::kFolder, "it is a folder"},
  };
#ifndef _WIN32
  // Relies on the FIFO being the first row of the table; keep it there when adding cases.
  ASSERT_EQ(::mkfifo(cases[0].path.c_str(), 0600), 0);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FirmwareFile file;
    EXPECT_FALSE(file.Open(c.path));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.LastError().kind, c.kind);
    // The message must give both the reason and the path, since the user sees no error kind.
    EXPECT_NE(file.LastError().Describe().find(c.says), std::string::npos) << file.LastError().Describe();
    EXPECT_NE(file.LastError().Describe().find(c.path), std::string::npos);
  }
}

// Readers that only load the file share it; the window's exclusive hold
// keeps them out and is kept out by them.
TEST(FirmwareFileOpen, SharedReadersExcludeOnlyAnExclusiveHolder) {
  testing::TempDir dir;
  const std::string path = dir / "qor.bin";
  ASSERT_TRUE(samples::WriteFile(path, samples::SamplePlainFirmware()));
  // The three objects stand for separate holders, so the locks must conflict even within one
  // process.
  FirmwareFile first, second, exclusive;
  ASSERT_TRUE(first.Open(path, FileLock::kShared));
  EXPECT_TRUE(second.Open(path, FileLock::kShared));
  EXPECT_FALSE(exclusive.Open(path, FileLock::kExclusive));
  EXPECT_EQ(exclusive.LastError().kind, FileErrorKind::kInUse);
  first.Close();
  second.Close();
  ASSERT_TRUE(exclusive.Open(path, FileLock::kExclusive));
  // The exclusion works in both directions: a shared open fails while the exclusive holder is
  // there.
  EXPECT_FALSE(first.Open(path, FileLock::kShared));
}

}  // namespace
}  // namespace velmora
