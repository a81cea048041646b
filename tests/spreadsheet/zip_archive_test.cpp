// Reading zip entries: small entries are inflated whole in one call, large ones in chunks on an
// inflater thread of their own; both give the same bytes and both refuse a damaged entry.
#include <gtest/gtest.h>

#include <zip.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "spreadsheet/package/zip_archive.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet::package;

namespace {

// Text-like content of `size` bytes that deflates but not to nothing.
std::string contentOf(std::size_t size) {
  std::mt19937 random(7);
  std::string s;
  s.reserve(size);
  while (s.size() < size)
    s += "<c r=\"A" + std::to_string(random() % 100000) + "\"><v>" + std::to_string(random()) + "</v></c>";
  s.resize(size);
  return s;
}

// A zip written by libzip holding `content` as "part.xml", stored or deflated.
std::string zipOf(const test::TempDir& dir, const std::string& content, bool stored) {
  const auto path = dir / "written.zip";
  std::filesystem::remove(path);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(zip, nullptr);
  zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
  const zip_int64_t index = zip_file_add(zip, "part.xml", source, 0);
  EXPECT_GE(index, 0);
  EXPECT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0),
            0);
  EXPECT_EQ(zip_close(zip), 0);
  return test::readFile(path);
}

// Every CRC-32 of the zip (local header and central directory) changed.
std::string withWrongCrc(std::string zip) {
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
    zip[at + 14] ^= 0x55;
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
    zip[at + 16] ^= 0x55;
  return zip;
}

Result<std::string> readPart(const test::TempDir& dir, const std::string& zipBytes, std::size_t chunk) {
  const auto path = dir / "read.zip";
  test::writeFile(path, zipBytes);
  auto zip = ZipArchive::open(path);
  if (!zip) return zip.error();
  const auto index = zip->locate("part.xml");
  if (!index) return makeError(ErrorCode::NotFound, "no part.xml");
  if (chunk == 0) return zip->readAll(*index, kMaxSheetBytes);
  auto stream = ZipEntryStream::open(*zip, *index, kMaxSheetBytes);
  if (!stream) return stream.error();
  std::string out;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto n = stream->read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

}  // namespace

TEST(ZipArchive, WholeAndStreamedEntriesGiveTheirBytesAndRefuseDamage) {
  test::TempDir dir;
  // Below the size inflated whole, and above it (streamed through libzip).
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, static_cast<std::size_t>(kWholeEntryBytes) + 4096})
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (stored ? " bytes stored" : " bytes deflated"));
      const std::string content = contentOf(size);
      const std::string zip = zipOf(dir, content, stored);
      for (const std::size_t chunk :
           {std::size_t{0}, size < 100000 ? std::size_t{7} : std::size_t{4093}, std::size_t{65536}}) {
        auto read = readPart(dir, zip, chunk);
        ASSERT_TRUE(read) << read.error().reason;
        EXPECT_EQ(*read, content) << "chunks of " << chunk;
      }
      if (size == 0) continue;
      auto badCrc = readPart(dir, withWrongCrc(zip), 0);
      ASSERT_FALSE(badCrc);
      EXPECT_EQ(badCrc.error().code, ErrorCode::Damaged);
      EXPECT_NE(badCrc.error().reason.find("CRC"), std::string::npos) << badCrc.error().reason;
      if (stored) continue;
      // The deflated data itself broken (inside the local entry, past its header).
      std::string broken = zip;
      for (std::size_t at = 60; at < std::min<std::size_t>(broken.size() / 2, 4000); at += 13) broken[at] ^= 0x3C;
      auto damaged = readPart(dir, broken, 0);
      ASSERT_FALSE(damaged);
      EXPECT_EQ(damaged.error().code, ErrorCode::Damaged) << damaged.error().reason;
    }
}

namespace {

// A large entry's way (InflatePipe) taken by entries of any size, through rings of `rings`.
EntryReading pipedThrough(InflateRings rings = {}) { return EntryReading{0, rings}; }

// The 32-bit field at `localAt` of every local header and `centralAt` of every central directory
// entry of the zip, changed by `change`.
template <class Change>
std::string withField(std::string zip, std::size_t localAt, std::size_t centralAt, Change change) {
  auto patch = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[at + i]);
    v = change(v);
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
    patch(at + localAt);
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
    patch(at + centralAt);
  return zip;
}
std::string withDeclaredSize(const std::string& zip, std::int64_t delta) {
  return withField(zip, 22, 24, [delta](std::uint32_t v) { return static_cast<std::uint32_t>(v + delta); });
}
std::string withCompressedSize(const std::string& zip, std::int64_t delta) {
  return withField(zip, 18, 20, [delta](std::uint32_t v) { return static_cast<std::uint32_t>(v + delta); });
}

// What a piped read in chunks of `chunk` handed out, and how it ended.
struct PipedRead {
  std::string bytes;
  std::optional<Error> failure;
};
PipedRead readPiped(const test::TempDir& dir, const std::string& zipBytes, std::size_t chunk, InflateRings rings = {}) {
  const auto path = dir / "piped.zip";
  test::writeFile(path, zipBytes);
  PipedRead result;
  auto zip = ZipArchive::open(path);
  if (!zip) return {{}, zip.error()};
  auto stream = ZipEntryStream::open(*zip, *zip->locate("part.xml"), kMaxSheetBytes, pipedThrough(rings));
  if (!stream) return {{}, stream.error()};
  std::string buffer(chunk, '\0');
  for (;;) {
    auto n = stream->read(buffer.data(), buffer.size());
    if (!n) {
      result.failure = n.error();
      return result;
    }
    if (*n == 0) return result;
    result.bytes.append(buffer.data(), *n);
  }
}

}  // namespace

TEST(ZipEntryPipe, GivesTheEntryBytesThroughRingsOfAnySize) {
  test::TempDir dir;
  const struct {
    std::size_t size;
    InflateRings rings;
  } cases[] = {
      {0, {}},
      {300000, {}},
      {300000, {2, 97, 3, 1000}},  // many wraps of both rings
      {4000, {1, 1, 1, 1}},        // a step per byte
  };
  for (const auto& c : cases)
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::to_string(c.size) + (stored ? " bytes stored, " : " bytes deflated, ") + "output chunks of " +
                   std::to_string(c.rings.outputBytes));
      const std::string content = contentOf(c.size);
      const std::string zip = zipOf(dir, content, stored);
      for (const std::size_t chunk : {std::size_t{7}, std::size_t{65536}}) {
        if (c.rings.outputBytes == 1 && chunk != 7) continue;
        auto read = readPiped(dir, zip, chunk, c.rings);
        ASSERT_FALSE(read.failure) << read.failure->reason;
        EXPECT_EQ(read.bytes, content) << "chunks of " << chunk;
      }
    }
}

TEST(ZipEntryPipe, RefusesDamageOnlyAfterHandingOutTheBytesBeforeIt) {
  test::TempDir dir;
  const std::string content = contentOf(600000);
  const std::string deflated = zipOf(dir, content, false);
  const std::string stored = zipOf(dir, content, true);
  std::string brokenStream = deflated;
  for (std::size_t at = brokenStream.size() / 3; at < brokenStream.size() / 3 + 400; at += 7) brokenStream[at] ^= 0x3C;
  const std::string shorter = std::to_string(content.size() - 1000);
  const struct {
    const char* what;
    std::string zip;
    std::string reasonPart;
    std::size_t bytesBefore;  // handed out before the failure; npos: any number
    bool intactBefore;        // what came before the failure is the entry's own start
  } cases[] = {
      {"declared smaller than its data", withDeclaredSize(deflated, -1000),
       "holds more data than its declared " + shorter + " bytes", content.size() - 1000, true},
      {"stored, declared smaller", withDeclaredSize(stored, -1000), "holds more data than its declared " + shorter,
       content.size() - 1000, true},
      {"declared larger than its data", withDeclaredSize(deflated, 1000), "not the declared", content.size(), true},
      {"wrong CRC-32", withWrongCrc(deflated), "CRC error", content.size(), true},
      {"stored, wrong CRC-32", withWrongCrc(stored), "CRC error", content.size(), true},
      // Inflating garbage may give bytes before zlib or the CRC-32 notices.
      {"damaged deflate stream", brokenStream, "part.xml: the zip entry", std::string::npos, false},
      {"compressed data cut short", withCompressedSize(deflated, -2000), "ends early", std::string::npos, true},
  };
  for (const auto& c : cases)
    for (const InflateRings rings : {InflateRings{}, InflateRings{2, 1000, 2, 4096}}) {
      SCOPED_TRACE(std::string(c.what) + ", output chunks of " + std::to_string(rings.outputBytes));
      const auto read = readPiped(dir, c.zip, 4093, rings);
      ASSERT_TRUE(read.failure);
      EXPECT_EQ(read.failure->code, ErrorCode::Damaged);
      EXPECT_NE(read.failure->reason.find(c.reasonPart), std::string::npos) << read.failure->reason;
      if (c.bytesBefore != std::string::npos) {
        EXPECT_EQ(read.bytes.size(), c.bytesBefore);
      }
      if (c.intactBefore) {
        EXPECT_TRUE(read.bytes == content.substr(0, read.bytes.size()));
      }
    }
}

TEST(ZipEntryPipe, ADroppedStreamStopsItsInflaterWhereverItIs) {
  // Small rings fill at once, so the inflater is waiting on the reader when the stream goes; the
  // archive reads on as before after each one.
  test::TempDir dir;
  const std::string content = contentOf(2000000);
  const auto path = dir / "drop.zip";
  test::writeFile(path, zipOf(dir, content, false));
  auto zip = ZipArchive::open(path);
  ASSERT_TRUE(zip);
  const auto index = *zip->locate("part.xml");
  const InflateRings small{2, 4096, 2, 8192};
  for (const std::size_t readFirst : {std::size_t{0}, std::size_t{10}, std::size_t{1000000}, content.size() + 1}) {
    SCOPED_TRACE("dropped after " + std::to_string(readFirst) + " bytes");
    auto stream = ZipEntryStream::open(*zip, index, kMaxSheetBytes, pipedThrough(small));
    ASSERT_TRUE(stream) << stream.error().reason;
    std::string buffer(std::min(readFirst, content.size() + 1), '\0');
    std::size_t used = 0;
    while (used < buffer.size()) {
      auto n = stream->read(buffer.data() + used, buffer.size() - used);
      ASSERT_TRUE(n) << n.error().reason;
      if (*n == 0) break;
      used += *n;
    }
    EXPECT_EQ(buffer.substr(0, used), content.substr(0, used));
    // Moved first: the thread goes with the stream that holds it.
    ZipEntryStream moved(std::move(*stream));
  }
  auto again = zip->readAll(index, kMaxSheetBytes);
  ASSERT_TRUE(again) << again.error().reason;
  EXPECT_TRUE(*again == content);
}

// The exit status of reading `zip` under an address-space limit of the process's present size
// plus 256 MiB, where an allocation of gigabytes throws: 0 when it gives `content` or fails as
// damaged.
[[noreturn]] void readUnderAddressLimit(const test::TempDir& dir, const std::string& zip, const std::string& content) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  const rlimit cap{limit, limit};
  ::setrlimit(RLIMIT_AS, &cap);
  auto read = readPart(dir, zip, 0);
  std::_Exit((read && *read == content) || (!read && read.error().code == ErrorCode::Damaged) ? 0 : 3);
}

// A small entry whose zip directory claims almost 4 GiB of compressed data: the whole-entry read
// once allocated that claim before reading a byte.
TEST(ZipArchive, ACompressedSizeTheFileCannotHoldIsNeverAllocated) {
  test::TempDir dir;
  const std::string content = contentOf(1000);
  const std::string zip = withCompressedSize(zipOf(dir, content, false), 0xF0000000);
  EXPECT_EXIT(readUnderAddressLimit(dir, zip, content), ::testing::ExitedWithCode(0), "");
}

// The same for the inflated size: an entry of 1,000 bytes that claims almost 1 GiB (under the
// sheet ceiling) once had its whole claim allocated before a byte was read.
TEST(ZipArchive, AnInflatedSizeTheEntryDoesNotHoldIsNeverAllocated) {
  test::TempDir dir;
  const std::string content = contentOf(1000);
  const std::string zip = withDeclaredSize(zipOf(dir, content, false), 0x3FF00000);
  EXPECT_EXIT(readUnderAddressLimit(dir, zip, content), ::testing::ExitedWithCode(0), "");
}
