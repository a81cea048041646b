// Our own zip directory reader: every fixture and corpus zip gives the entries and bytes libzip
// gives, and hostile archives are refused with a reason, never read past their bytes.
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "common/little_endian.h"
#include "spreadsheet/package/zip_archive.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet::package;

namespace {

// A root that does not exist gives an empty list, not an error; the caller decides whether that is
// a failure.
std::vector<std::filesystem::path> zipsUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // tolower is undefined for negative values other than EOF, so each character passes through
    // unsigned char first.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".xlsx" || ext == ".xlsm" || ext == ".ods" || ext == ".zip") files.push_back(entry.path());
  }
  // Directory iteration has no set order; sorting keeps the order of failures the same from run to
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

// What libzip reads of entry `index`: its bytes, or nullopt when it refuses them.
std::optional<std::string> libzipBytes(zip_t* zip, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(zip, index, 0, &st) != 0) return std::nullopt;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip, index, 0), &zip_fclose);
  if (!file) return std::nullopt;
  std::string out;
  char buffer[65536];
  // zip_fread gives 0 at the end of the entry and a negative number on an error. An error after
  // some good chunks drops those too, so a partial read does not pass as the entry's bytes.
  for (zip_int64_t n; (n = zip_fread(file.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Each file as read in memory and in place (both ways of ZipArchive) against libzip.
void expectSameAsLibzip(const std::filesystem::path& file, std::size_t& compared) {
  SCOPED_TRACE(file.string());
  int code = 0;
  // zip_discard closes the archive without writing anything back.
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(zip_open(file.c_str(), ZIP_RDONLY, &code), &zip_discard);
  // Both ways of opening run before libzip's verdict is looked at, so a file that libzip refuses
  // still goes through our parser.
  auto inMemory = ZipArchive::fromBytes(test::readFile(file));
  auto inPlace = ZipArchive::openInPlace(file);
  if (!zip) {
    // libzip refuses it; so may we, with a reason.
    if (!inMemory) {
      EXPECT_FALSE(inMemory.error().reason.empty());
    }
    return;
  }
  // A failed ASSERT_ leaves just this helper: the failure is recorded and the calling loop goes on
  // with the next file.
  ASSERT_TRUE(inMemory) << inMemory.error().reason;
  ASSERT_TRUE(inPlace) << inPlace.error().reason;
  const auto count = static_cast<std::size_t>(zip_get_num_entries(zip.get(), 0));
  ASSERT_EQ(inMemory->entryCount(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(inMemory->entry(i).name, name);
    const auto theirs = libzipBytes(zip.get(), i);
    // The list holds pointers, so the archives are not copied into it.
    for (const ZipArchive* ours : {&*inMemory, &*inPlace}) {
      auto read = ours->readAll(i, kMaxSheetBytes);
      // libzip does not hold an entry to the size its directory states; we do.
      if (!read && theirs && theirs->size() != ours->entry(i).size) {
        // Say the directory states 5 bytes and libzip returns 18: our refusal is accepted if it is
        // Damaged and speaks of the declared size. A refusal where the sizes agree falls through
        // to the check below.
        EXPECT_EQ(read.error().code, ErrorCode::Damaged);
        EXPECT_NE(read.error().reason.find("declared"), std::string::npos) << read.error().reason;
        continue;
      }
      // Either both readers give the entry or both refuse it. Past this line `read` alone tells
      // whether `theirs` can be dereferenced.
      ASSERT_EQ(bool(read), bool(theirs)) << name << ": " << (read ? "libzip refuses it" : read.error().reason);
      if (read) {
        // Comparing inside EXPECT_TRUE keeps a failure down to the entry's name; EXPECT_EQ would
        // print both contents.
        EXPECT_TRUE(*read == *theirs) << name;
      }
    }
    // Counts an entry once, not once per archive, and just where libzip could read it.
    if (theirs) ++compared;
  }
}

}  // namespace

TEST(ZipDirectory, EveryFixtureAndCorpusZipReadsAsLibzipReadsIt) {
  std::vector<std::filesystem::path> files = zipsUnder(test::fixture());
  ASSERT_FALSE(files.empty()) << "no fixture workbooks under " << test::fixture();
  const auto corpus = test::sharedCorpus();
  if (corpus) {
    for (const auto& file : zipsUnder(*corpus)) files.push_back(file);
  } else {
    std::cout << "the shared corpus (../shared/corpus) is not there: only the fixtures were compared\n";
  }
  std::size_t compared = 0;
  for (const auto& file : files) expectSameAsLibzip(file, compared);
  // Guards against a run that passes without comparing much: 10 files need at least 11 entries
  // that libzip could read.
  EXPECT_GT(compared, files.size());
  // GTEST_SKIP returns from the test body, so it has to come after the fixtures were compared.
  if (!corpus) GTEST_SKIP() << "the corpus part of this test did not run";
}

namespace {

// A zip written byte by byte, so that each field can lie: entries stored, then the central
// directory and the end record. `tweak` changes the bytes of one part as they are made.
struct HandZip {
  struct Entry {
    std::string name;
    std::string data;
  };
  std::vector<Entry> entries;
  // The hooks get a finished part, with any name it carries, and may change its length. The
  // defaults do nothing, so bytes() can call them without checking for an empty function.
  std::function<void(std::size_t, std::string&)> local = [](std::size_t, std::string&) {};
  std::function<void(std::size_t, std::string&)> central = [](std::size_t, std::string&) {};
  std::function<void(std::string&)> end = [](std::string&) {};

  std::string bytes() const {
    using namespace little_endian;
    std::string out, directory;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      // The offset is taken before the header is added. In twoEntries() the first entry fills 30 +
      // 5 + 18 = 53 bytes, so the second one gets offset 53.
      const std::uint32_t crc = crc32Of(e.data), at = static_cast<std::uint32_t>(out.size());
      std::string header("PK\x03\x04", 4);
      for (std::uint32_t v : {20u, 0u, 0u, 0u, 0u}) append16(header, v);  // version, flags, method, time, date
      append32(header, crc);
      append32(header, static_cast<std::uint32_t>(e.data.size()));
      append32(header, static_cast<std::uint32_t>(e.data.size()));
      append16(header, static_cast<std::uint32_t>(e.name.size()));
      append16(header, 0);
      header += e.name;
      // The CRC and sizes are already in and the data is not. A header that grows here moves the
      // later entries, and their offsets follow because they come from out.size().
      local(i, header);
      out += header + e.data;
      std::string record("PK\x01\x02", 4);
      for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0u}) append16(record, v);
      append32(record, crc);
      append32(record, static_cast<std::uint32_t>(e.data.size()));
      append32(record, static_cast<std::uint32_t>(e.data.size()));
      append16(record, static_cast<std::uint32_t>(e.name.size()));
      for (std::uint32_t v : {0u, 0u, 0u, 0u}) append16(record, v);  // extra, comment, disk, attributes
      append32(record, 0);
      append32(record, at);
      record += e.name;
      // A change made here leaves the local header as it was, which is how the two can be made to
      // contradict each other.
      central(i, record);
      directory += record;
    }
    const auto directoryAt = static_cast<std::uint32_t>(out.size());
    out += directory;
    std::string record("PK\x05\x06", 4);
    for (std::uint32_t v : {0u, 0u}) append16(record, v);
    append16(record, static_cast<std::uint32_t>(entries.size()));
    append16(record, static_cast<std::uint32_t>(entries.size()));
    // Measured after the central hook has run, so a record that grew there still lies inside the
    // declared directory.
    append32(record, static_cast<std::uint32_t>(directory.size()));
    append32(record, directoryAt);
    append16(record, 0);
    // The hook may also put bytes in front of the record; directoryAt stays right because they
    // land after the directory.
    end(record);
    return out + record;
  }

  static std::uint32_t crc32Of(const std::string& s) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : s) {
      crc ^= static_cast<unsigned char>(c);
      // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch. Empty data skips the loops and gives ~0xFFFFFFFF = 0.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
  }
};

HandZip twoEntries() { return HandZip{{{"a.xml", "<a>first entry</a>"}, {"b/c.xml", "<c>the second one</c>"}}}; }

// The reason the zip is refused: at open, or at reading one of its entries.
std::optional<Error> refusal(const std::string& bytes) {
  auto zip = ZipArchive::fromBytes(bytes);
  if (!zip) return zip.error();
  // Entries are read in order and the first refusal is returned; nullopt means the whole archive
  // could be read.
  for (std::size_t i = 0; i < zip->entryCount(); ++i)
    if (auto read = zip->readAll(i, kMaxSheetBytes); !read) return read.error();
  return std::nullopt;
}

}  // namespace

TEST(ZipDirectory, AHandWrittenZipReadsAsWritten) {
  auto zip = ZipArchive::fromBytes(twoEntries().bytes());
  ASSERT_TRUE(zip) << zip.error().reason;
  ASSERT_EQ(zip->entryCount(), 2u);
  EXPECT_EQ(zip->entry(1).name, "b/c.xml");
  // Asks with other case and a backslash, and expects to reach the entry stored as "b/c.xml".
  auto second = zip->readAll(*zip->locate("B\\C.XML"), kMaxSheetBytes);
  ASSERT_TRUE(second) << second.error().reason;
  EXPECT_EQ(*second, "<c>the second one</c>");
}

TEST(ZipDirectory, HostileArchivesAreRefusedWithAReason) {
  using little_endian::put16;
  using little_endian::put32;
  // Each case changes its own twoEntries(), and the bytes are built after the change, so renamed
  // entries and hooks both take effect.
  auto with = [](auto change) {
    HandZip zip = twoEntries();
    change(zip);
    return zip.bytes();
  };
  // Hook offsets count from the part's signature. In a central record 8 is the flags, 10 the
  // method, 20 the compressed size, 24 the uncompressed size, 30 the extra field's length and 42
  // the local header's offset. In the end record 8 and 10 are the entry counts and 12 is the
  // directory's size.
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"the second entry's local header where the first one's is", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           if (i == 1) put32(r, 42, 0);
         };
       }),
       "overlaps another entry"},
      {"the second entry starting inside the first one's data", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           // The first entry's data covers bytes 35 to 52, so offset 40 points into it.
           if (i == 1) put32(r, 42, 40);
         };
       }),
       "overlaps another entry"},
      {"a compressed size past the next entry", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           // The first entry would then end at 35 + 4000 = 4035, while the second starts at 53.
           if (i == 0) put32(r, 20, 4000);
         };
       }),
       "overlaps another entry"},
      {"a stored entry whose size lies", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           // The compressed size stays 18, so a stored entry yields 13 bytes more than it
           // declares.
           if (i == 0) put32(r, 24, 5);
         };
       }),
       "holds more data than its declared 5 bytes"},
      {"a zip64 offset out of range", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           if (i != 1) return;
           put32(r, 42, 0xFFFFFFFF);
           put16(r, 30, 12);
           // Extra field id 1 with 8 bytes of value, little-endian: the offset 0x0000FFFFFFFFFFFF.
           // The all-ones 32-bit offset sends the reader here, and the 12 set above is this
           // field's whole length.
           r += std::string("\x01\x00\x08\x00\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00", 12);
         };
       }),
       "overlaps another entry or the central directory"},
      {"a zip64 offset without its extra field", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           if (i == 1) put32(r, 42, 0xFFFFFFFF);
         };
       }),
       "zip64 extra field is missing"},
      {"a zip64 end record outside the file", with([](HandZip& z) {
         z.end = [](std::string& r) {
           std::string locator("PK\x06\x07", 4);
           little_endian::append32(locator, 0);
           // Low and high half of one 64-bit offset, 0x107FFFFFF0, far past the end of these few
           // hundred bytes.
           little_endian::append32(locator, 0x7FFFFFF0);
           little_endian::append32(locator, 0x10);
           little_endian::append32(locator, 1);
           r = locator + r;
           // The locator in front is 20 bytes long, so the total entry count has moved from 10 to
           // 30. 0xFFFF there defers to the zip64 record.
           put16(r, 20 + 10, 0xFFFF);
         };
       }),
       "zip64 end record lies outside the file"},
      {"an entry count one too many",
       with([](HandZip& z) { z.end = [](std::string& r) { put16(r, 8, 3), put16(r, 10, 3); }; }),
       "does not fit the central directory"},
      {"an entry count one too few",
       with([](HandZip& z) { z.end = [](std::string& r) { put16(r, 8, 1), put16(r, 10, 1); }; }),
       "more than the entries the end record counts"},
      {"a directory that ends inside an entry",
       with([](HandZip& z) { z.end = [](std::string& r) { put32(r, 12, 46 * 2 + 5 + 7 - 3); }; }),
       "an entry of the central directory runs past its end"},
      {"a name with a NUL byte", with([](HandZip& z) { z.entries[0].name = std::string("a\0b.xml", 7); }), "NUL byte"},
      {"a name leading out", with([](HandZip& z) { z.entries[1].name = "../c.xml"; }), "\"..\" folder"},
      {"a name leading out inside", with([](HandZip& z) { z.entries[1].name = "xl\\..\\..\\c.xml"; }), "\"..\" folder"},
      {"a local header naming another entry", with([](HandZip& z) {
         z.local = [](std::size_t i, std::string& h) {
           // The name starts at byte 30 of a local header, so this makes "bxc.xml" against the
           // directory's "b/c.xml".
           if (i == 1) h[31] = 'x';
         };
       }),
       "its local header names another entry"},
      {"an encrypted entry", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           if (i == 0) put16(r, 8, 1);
         };
       }),
       "encrypted zip entries are not supported"},
      {"an unknown method", with([](HandZip& z) {
         z.central = [](std::size_t i, std::string& r) {
           if (i == 0) put16(r, 10, 12);
         };
       }),
       "unsupported compression method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = refusal(c.bytes);
    // A case that is not refused ends the test here, so the cases after it do not run.
    ASSERT_TRUE(error);
    EXPECT_NE(error->reason.find(c.reason), std::string::npos) << error->reason;
  }
}

TEST(ZipDirectory, ATruncatedZipIsRefusedAtEveryLength) {
  const std::string whole = twoEntries().bytes();
  // The full length is left out, as that zip is valid. The end record is last and has no comment,
  // so losing even one byte leaves 21 of its 22.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // Copied out, so that AddressSanitizer sees any read past the shorter bytes.
    const auto error = refusal(std::string(whole.substr(0, size)));
    ASSERT_TRUE(error) << size;
    EXPECT_EQ(error->code, ErrorCode::Damaged) << size;
    EXPECT_FALSE(error->reason.empty());
  }
}
