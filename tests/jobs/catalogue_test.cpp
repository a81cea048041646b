/*
 * Checks how a folder of numbered job files, the catalogue that names them and the current-job
 * file are read, written and deleted. Tests that touch the disk make their own TempDir, put raw
 * bytes in it, call one or two of the functions and compare entries or exact bytes, so no state
 * passes between tests. On disk the text is CP932 with CR LF line ends, while callers pass and
 * receive UTF-8; a catalogue that does not fit CP932 goes out as UTF-8. Job files live in the
 * "config" subfolder, the catalogue and the current job beside it.
 */
#include "jobs/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace tablinor::jobs {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// "見積チェック" and "請求書" in CP932, as a Japanese Windows writes them.
constexpr std::string_view kMitsumoriCp932 = "\x8c\xa9\x90\xcf\x83\x60\x83\x46\x83\x62\x83\x4e";
constexpr std::string_view kSeikyushoCp932 = "\x90\xbf\x8b\x81\x8f\x91";

// Serves as both input and expected output. The CR LF after the last entry is the empty line that
// closes a written catalogue.
std::string cp932Catalogue() {
  return "1.ini," + std::string(kMitsumoriCp932) + "\r\n2.ini," + std::string(kSeikyushoCp932) + "\r\n\r\n";
}

TEST(CatalogueFile, WindowsCatalogueReadsAndWritesBackByteForByte) {
  TempDir dir;
  writeFile(dir / "config.ini", cp932Catalogue());
  const auto entries = readCatalogue(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (CatalogueEntry{"1.ini", "見積チェック"}));
  EXPECT_EQ(entries[1], (CatalogueEntry{"2.ini", "請求書"}));
  writeCatalogue(dir.path(), entries);
  EXPECT_EQ(readFile(dir / "config.ini"), cp932Catalogue());
}

TEST(CatalogueFile, LinesThatAreNotTwoFieldsAreSkippedAndGoneAfterTheNextWrite) {
  TempDir dir;
  writeFile(dir / "config.ini",
            "1.ini,one\r\n"
            "\r\n"
            "no comma\r\n"
            "2.ini,two,commas\r\n"
            ",,\r\n"
            "3.ini,three\n"   // LF alone, as a hand edit leaves it
            "4.ini,\x81\r\n"  // a lead byte without its trail byte
            "5.ini,   \r\n"   // blanks are a name
            "6.ini,last without CR LF");
  // Receives line numbers counted from 1 over every line, skipped ones included: the broken CP932
  // is on the seventh. Lines with the wrong number of fields are dropped without being reported
  // here.
  std::vector<std::size_t> undecodable;
  const auto entries = readCatalogue(dir.path(), &undecodable);
  const std::vector<CatalogueEntry> expected{
      {"1.ini", "one"}, {"3.ini", "three"}, {"5.ini", "   "}, {"6.ini", "last without CR LF"}};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(undecodable, std::vector<std::size_t>{7});
  // Writing also evens out line ends: the LF after "three" and the missing end of the last line
  // both become CR LF.
  writeCatalogue(dir.path(), entries);
  EXPECT_EQ(readFile(dir / "config.ini"), "1.ini,one\r\n3.ini,three\r\n5.ini,   \r\n6.ini,last without CR LF\r\n\r\n");
}

// The closing empty line must not read back as an entry with empty fields.
TEST(CatalogueFile, EmptyCatalogueIsOnlyCrLfBothWays) {
  TempDir dir;
  writeFile(dir / "config.ini", "\r\n");
  EXPECT_TRUE(readCatalogue(dir.path()).empty());
  writeCatalogue(dir.path(), {});
  EXPECT_EQ(readFile(dir / "config.ini"), "\r\n");
}

TEST(CatalogueFile, MissingCatalogueGivesNoJobs) {
  TempDir dir;
  EXPECT_TRUE(readCatalogue(dir.path()).empty());
}

// One name that does not fit switches the whole file, so the first name is UTF-8 here too. Reading
// must strip the BOM, or it would become part of "1.ini".
TEST(CatalogueFile, NameOutsideCp932WritesUtf8WithBomAndReadsBack) {
  TempDir dir;
  const std::vector<CatalogueEntry> entries{{"1.ini", "見積"}, {"2.ini", "Bericht \xF0\x9F\x93\x8A"}};
  writeCatalogue(dir.path(), entries);
  EXPECT_EQ(readFile(dir / "config.ini"),
            "\xEF\xBB\xBF"
            "1.ini,見積\r\n2.ini,Bericht \xF0\x9F\x93\x8A\r\n\r\n");
  EXPECT_EQ(readCatalogue(dir.path()), entries);
}

// Unlike the catalogue, this file has no closing empty line.
TEST(CurrentJobFile, WrittenAsOneCp932Line) {
  TempDir dir;
  writeCurrentJob(dir.path(), {"2.ini", "請求書"});
  EXPECT_EQ(readFile(dir / "default.ini"), "2.ini," + std::string(kSeikyushoCp932) + "\r\n");
}

// A comma separates the catalogue's fields, so a name that kept one would give a line of three
// fields, which the reader skips.
TEST(JobName, EveryCommaBecomesFullWidthAndNothingElseChanges) {
  EXPECT_EQ(storedJobName("a,b,,c"), "a，b，，c");
  EXPECT_EQ(storedJobName(" 見積, 2024 "), " 見積， 2024 ");
  EXPECT_EQ(storedJobName(""), "");
}

TEST(JobFileName, OnlyOnePathComponentIsPlain) {
  for (const char* name : {"1.ini", "12.ini", "any name.txt"}) EXPECT_TRUE(isPlainJobFileName(name)) << name;
  for (const char* name : {"", ".", "..", "../1.ini", "sub/1.ini", "sub\\1.ini", "/etc/passwd"})
    EXPECT_FALSE(isPlainJobFileName(name)) << name;
  // The explicit length keeps the NUL and the "x" after it; a view made from the bare literal
  // would end at the NUL and pass as "1.ini".
  EXPECT_FALSE(isPlainJobFileName(std::string_view("1.ini\0x", 7)));
}

struct NumberingCase {
  const char* what;
  std::vector<const char*> files;
  std::vector<const char*> folders;
  const char* expected;
};

// The first gap wins, not the number after the highest: with 1 and 3 taken the answer is 2. Names
// count only on an exact match, so "01.ini" and "1.INI" leave 1 free.
TEST(JobNumbering, LowestFreeNameInTheJobFolder) {
  const std::vector<NumberingCase> cases{
      {"empty folder", {}, {}, "1.ini"},
      {"1 and 2 taken", {"1.ini", "2.ini"}, {}, "3.ini"},
      {"a freed number is reused", {"1.ini", "3.ini"}, {}, "2.ini"},
      {"other names take no number", {"01.ini", "1.txt", "1.INI", "x.ini"}, {}, "1.ini"},
      {"a folder of that name cannot hold the job", {"1.ini", "2.ini"}, {"3.ini"}, "4.ini"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "config");
    for (const char* f : c.files) writeFile(dir.path() / "config" / f, "A1\r\n");
    for (const char* f : c.folders) std::filesystem::create_directories(dir.path() / "config" / f);
    EXPECT_EQ(lowestFreeJobFile(dir.path()), c.expected) << c.what;
  }
}

// The link's target does not exist, so a check that follows links would call 1.ini free, and
// writing it would create outside.ini outside the job folder.
TEST(JobNumbering, DanglingLinkTakesItsNumberSoNothingIsWrittenThroughIt) {
  TempDir dir;
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_symlink(dir / "outside.ini", dir.path() / "config" / "1.ini");
  EXPECT_EQ(lowestFreeJobFile(dir.path()), "2.ini");
}

TEST(JobNumbering, MissingJobFolderStartsAtOne) {
  TempDir dir;
  EXPECT_EQ(lowestFreeJobFile(dir.path()), "1.ini");
}

TEST(JobText, EveryLineEndsWithCrLfEmptyLinesIncluded) {
  TempDir dir;
  writeFile(dir.path() / "config" / "1.ini", "A1\r\n\r\nB2," + std::string(kSeikyushoCp932) + ",x\r\n");
  auto text = readJobText(dir.path(), "1.ini");
  ASSERT_TRUE(text.ok()) << text.error().reason;
  EXPECT_EQ(*text, "A1\r\n\r\nB2,請求書,x\r\n");

  // Neither line ends in CR LF on disk: the first has LF alone, the last nothing.
  writeFile(dir.path() / "config" / "2.ini", "A1\nB2");
  EXPECT_EQ(readJobText(dir.path(), "2.ini").value(), "A1\r\nB2\r\n");
}

TEST(JobText, UnreadableJobFilesFail) {
  TempDir dir;
  // Exists where "../outside.ini" leads from the job folder, so that name must fail for its path
  // and not for a missing file.
  writeFile(dir / "outside.ini", "A1\r\n");
  std::filesystem::create_directories(dir.path() / "config" / "3.ini");
  writeFile(dir.path() / "config" / "4.ini", "A1\x81\r\n");
  for (const char* name : {"1.ini", "", "../outside.ini", "3.ini", "4.ini"})
    EXPECT_FALSE(readJobText(dir.path(), name).ok()) << name;
}

TEST(JobText, WrittenAsTextAndCrLfCreatingTheFolder) {
  TempDir dir;
  writeJobFile(dir.path(), "1.ini", "A1\r\nB2,見積,請求書,データ置換\r\n");
  EXPECT_EQ(readFile(dir.path() / "config" / "1.ini"), "A1\r\nB2," + std::string("\x8c\xa9\x90\xcf") + "," +
                                                           std::string(kSeikyushoCp932) +
                                                           ",\x83\x66\x81\x5b\x83\x5e\x92\x75\x8a\xb7\r\n\r\n");
  // Replaces the longer text written above; only the closing empty line remains.
  writeJobFile(dir.path(), "1.ini", "");
  EXPECT_EQ(readFile(dir.path() / "config" / "1.ini"), "\r\n");
  // From the job folder this path leads to escaped.ini in the TempDir itself, which is where the
  // check looks.
  writeJobFile(dir.path(), "../escaped.ini", "A1");
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped.ini"));
}

TEST(JobFileDeletion, DeletesOnlyAPlainJobFileThatExists) {
  TempDir dir;
  writeFile(dir.path() / "config" / "1.ini", "A1\r\n");
  writeFile(dir / "outside.ini", "keep\r\n");
  std::filesystem::create_directories(dir.path() / "config" / "2.ini");

  EXPECT_TRUE(deleteJobFile(dir.path(), "1.ini").ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "1.ini"));

  // 1.ini fails now because it has just been deleted, 2.ini because it is a folder. The checks
  // below make sure that a failed call also left the folder and the outside file in place.
  for (const char* name : {"1.ini", "2.ini", "../outside.ini", ""})
    EXPECT_FALSE(deleteJobFile(dir.path(), name).ok()) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "config" / "2.ini"));
  EXPECT_EQ(readFile(dir / "outside.ini"), "keep\r\n");
}

}  // namespace
}  // namespace tablinor::jobs
