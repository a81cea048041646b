// Encrypted workbooks: files that other tools encrypted (the corpus, LibreOffice through UNO), read
// with their password through the decryption module and with the default key through
// Application::open, against their unencrypted twins and against LibreOffice's own reading.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "common/text_file.h"
#include "spreadsheet/crypto/office_crypto.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xls/biff_reader.h"
#include "spreadsheet/xls/cfb.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using tablinor::test::fixture;

namespace {

std::filesystem::path encryptedFixture(const std::string& name) { return fixture("encrypted/" + name); }

std::u16string widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string describe(const Result<Value>& v) {
  if (!v) return "<" + v.error().reason + ">";
  return std::to_string(static_cast<int>(v->kind())) + ":" + textOf(v.value()).value_or(v->str());
}

// A workbook opened with a password of our choosing, through the decryption module: its sheet
// names and a reader of cells by sheet index.
struct Decrypted {
  std::vector<std::string> sheetNames;
  std::function<Result<std::vector<Value>>(std::size_t, std::span<const CellRef>)> read;
};

Result<Decrypted> openWithPassword(const std::filesystem::path& path, std::u16string_view password) {
  auto bytes = readFileBytes(path, 64u << 20);
  if (!bytes) return bytes.error();
  auto file = xls::CompoundFile::parse(std::move(bytes).value());
  if (!file) return file.error();
  if (auto entry = file->findRootStream({"Workbook", "Book"})) {
    auto stream = file->readStream(*entry);
    if (!stream) return stream.error();
    auto plain = crypto::decryptBiffStream(*stream, password);
    if (!plain) return plain.error();
    auto book = xls::BiffWorkbook::parse(std::move(plain).value(), true);
    if (!book) return book.error();
    auto shared = std::make_shared<xls::BiffWorkbook>(std::move(book).value());
    Decrypted out;
    for (const auto& sheet : shared->sheets()) out.sheetNames.push_back(sheet.name);
    out.read = [shared](std::size_t sheet, std::span<const CellRef> cells) { return shared->readCells(sheet, cells); };
    return out;
  }
  auto info = file->readStream(*file->findRootStream({"EncryptionInfo"}));
  auto package = file->readStream(*file->findRootStream({"EncryptedPackage"}));
  if (!info || !package) return makeError(ErrorCode::Damaged, "no encryption streams");
  auto zip = crypto::decryptOoxmlPackage(*info, *package, password);
  if (!zip) return zip.error();
  auto backend = openDecryptedXlsx(path, std::move(zip).value());
  if (!backend) return backend.error();
  std::shared_ptr<FormatBackend> shared = std::move(backend).value();
  Decrypted out;
  for (const auto& sheet : shared->sheets()) out.sheetNames.push_back(sheet.name);
  out.read = [shared](std::size_t sheet, std::span<const CellRef> cells) { return shared->readCells(sheet, cells); };
  return out;
}

// LibreOffice's reading of the corpus files (corpus_cells.tsv), by file.
struct SeenCell {
  std::size_t sheet;
  CellRef cell;
  std::string kind, text;
};
struct SeenBook {
  std::map<std::size_t, std::string> sheetNames;
  std::vector<SeenCell> cells;
};

std::map<std::string, SeenBook> libreOfficeReadings() {
  std::map<std::string, SeenBook> out;
  std::ifstream in(encryptedFixture("corpus_cells.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
    if (f.size() == 5) f.emplace_back();
    if (f.size() != 6) continue;
    SeenBook& book = out[f[0]];
    const std::size_t sheet = std::stoul(f[1]);
    if (f[4] == "name") {
      book.sheetNames[sheet] = f[5];
    } else {
      book.cells.push_back(SeenCell{
          sheet, CellRef{static_cast<std::uint32_t>(std::stoul(f[2])), static_cast<std::uint32_t>(std::stoul(f[3]))},
          f[4], f[5]});
    }
  }
  return out;
}

void expectSameAs(const SeenBook& seen, const Decrypted& ours) {
  ASSERT_FALSE(seen.sheetNames.empty());
  ASSERT_EQ(ours.sheetNames.size(), seen.sheetNames.size());
  for (const auto& [index, name] : seen.sheetNames) EXPECT_EQ(ours.sheetNames[index], name);
  for (const auto& cell : seen.cells) {
    SCOPED_TRACE("sheet " + std::to_string(cell.sheet) + " row " + std::to_string(cell.cell.row) + " column " +
                 std::to_string(cell.cell.column));
    auto values = ours.read(cell.sheet, std::span<const CellRef>(&cell.cell, 1));
    ASSERT_TRUE(values) << values.error().reason;
    const Value& v = values->front();
    if (cell.kind == "empty") {
      EXPECT_TRUE(v.isEmpty()) << describe(v);
    } else if (cell.kind == "number") {
      EXPECT_EQ(v.kind(), Value::Kind::Number) << describe(v);
      EXPECT_EQ(v.number(), std::stod(cell.text));
    } else {
      EXPECT_EQ(v.kind(), Value::Kind::Text) << describe(v);
      EXPECT_EQ(v.str(), cell.text);
    }
  }
}

// Every cell of both sheets of the LibreOffice fixtures: "Notes" A1, "Values" A1:C300.
std::vector<std::pair<std::string, std::string>> fixtureAddresses() {
  std::vector<std::pair<std::string, std::string>> out{{"Notes", "A1"}};
  for (int row = 1; row <= 300; ++row)
    for (const char* column : {"A", "B", "C"}) out.emplace_back("Values", column + std::to_string(row));
  return out;
}

std::vector<std::string> readAll(Workbook& book) {
  std::vector<std::string> out;
  for (const auto& [sheet, address] : fixtureAddresses()) {
    auto ws = book.worksheet(sheet);
    out.push_back(ws ? describe(ws->value(address)) : "<" + ws.error().reason + ">");
  }
  return out;
}

}  // namespace

// Each decryption path against a file that another program encrypted with a real password: read
// as LibreOffice reads the same file. LibreOffice 7.4 opens no 40-bit or 128-bit CryptoAPI file;
// those are the same Excel 2002 workbook as the RC4 one (sheetjs saved one workbook with every
// provider), so they are held to LibreOffice's reading of that one.
TEST(EncryptedCorpus, DecryptsWithItsPasswordAsLibreOfficeReadsIt) {
  auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "did not run: ../shared/corpus is not beside the project";
  const auto seen = libreOfficeReadings();
  const struct {
    const char* file;
    const char* password;
    const char* readingOf;  // the file whose LibreOffice reading it must equal
  } cases[] = {
      {"sheetjs/password_2002_40_xor.xls", "password", "sheetjs/password_2002_40_xor.xls"},              // BIFF8 XOR
      {"sheetjs/biff5/password_2002_40_xor.xls", "password", "sheetjs/biff5/password_2002_40_xor.xls"},  // BIFF5 XOR
      {"sheetjs/password_2002_40_972000.xls", "password", "sheetjs/password_2002_40_972000.xls"},        // RC4
      {"sheetjs/password_2002_40_basecrypto.xls", "password", "sheetjs/password_2002_40_972000.xls"},    // CryptoAPI 40
      {"sheetjs/password_2002_40_dss.xls", "password", "sheetjs/password_2002_40_972000.xls"},
      {"sheetjs/password_2002_40_dhsc.xls", "password", "sheetjs/password_2002_40_972000.xls"},
      {"sheetjs/password_2002_128_strong.xls", "password", "sheetjs/password_2002_40_972000.xls"},  // CryptoAPI 128
      {"sheetjs/password_2002_128_enhanced.xls", "password", "sheetjs/password_2002_40_972000.xls"},
      {"sheetjs/password_2002_128_enhdss.xls", "password", "sheetjs/password_2002_40_972000.xls"},
      {"sheetjs/password_2002_128_enhrsa.xls", "password", "sheetjs/password_2002_40_972000.xls"},
      {"sheetjs/password_2002_128_enhrsasc.xls", "password", "sheetjs/password_2002_40_972000.xls"},
      {"calamine/pass_protected.xlsx", "123", "calamine/pass_protected.xlsx"},  // agile, SHA-512
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(seen.count(c.readingOf)) << "corpus_cells.tsv lacks " << c.readingOf;
    auto book = openWithPassword(*corpus / c.file, widened(c.password));
    ASSERT_TRUE(book) << book.error().reason;
    expectSameAs(seen.at(c.readingOf), *book);
    auto wrong = openWithPassword(*corpus / c.file, u"not the password");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, ErrorCode::Encrypted);
  }
}

// The program tries only the default key: files with another password stay refused, in words
// that say why; a file with the default key opens, as LibreOffice opens it.
TEST(EncryptedCorpus, OnlyTheDefaultKeyOpens) {
  auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "did not run: ../shared/corpus is not beside the project";
  Application app;
  for (const char* file : {"sheetjs/password_2002_40_xor.xls", "sheetjs/biff5/password_2002_40_xor.xls",
                           "sheetjs/password_2002_40_972000.xls", "sheetjs/password_2002_40_basecrypto.xls",
                           "sheetjs/password_2002_128_strong.xls", "calamine/pass_protected.xlsx"}) {
    SCOPED_TRACE(file);
    auto book = app.open(*corpus / file);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().code, ErrorCode::Encrypted);
    EXPECT_EQ(book.error().reason, "encrypted with a password");
  }
  auto defaultKey = app.open(*corpus / "calamine/issue_385.xls");
  ASSERT_TRUE(defaultKey) << defaultKey.error().reason;
  EXPECT_EQ((*defaultKey)->worksheets(),
            std::vector<std::string>{libreOfficeReadings()["calamine/issue_385.xls"].sheetNames[0]});
}

// LibreOffice's own encryption: the default key opens through Application::open and reads every
// cell like the unencrypted twin; another password is refused there and, given to the module,
// reads the same (xls: RC4; xlsx: standard encryption, AES-128).
TEST(EncryptedFixtures, ReadLikeTheirUnencryptedTwins) {
  std::string otherPassword;
  std::getline(std::ifstream(encryptedFixture("other_password.txt")), otherPassword);
  ASSERT_FALSE(otherPassword.empty());
  Application app;
  for (const char* ext : {".xls", ".xlsx"}) {
    SCOPED_TRACE(ext);
    auto plain = app.open(encryptedFixture(std::string("plain") + ext));
    ASSERT_TRUE(plain) << plain.error().reason;
    const auto expected = readAll(**plain);
    const auto sheets = (*plain)->worksheets();
    const auto active = (*plain)->activeSheet()->name();
    (*plain)->close();
    EXPECT_EQ(active, "Values");
    EXPECT_EQ(expected[1], describe(Value::text("行 1 テキスト")));

    auto encrypted = app.open(encryptedFixture(std::string("default_key") + ext));
    ASSERT_TRUE(encrypted) << encrypted.error().reason;
    EXPECT_EQ((*encrypted)->worksheets(), sheets);
    EXPECT_EQ((*encrypted)->activeSheet()->name(), active);
    EXPECT_EQ(readAll(**encrypted), expected);
    (*encrypted)->close();

    auto other = app.open(encryptedFixture(std::string("other") + ext));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, ErrorCode::Encrypted);
    EXPECT_EQ(other.error().reason, "encrypted with a password");
    auto decrypted = openWithPassword(encryptedFixture(std::string("other") + ext), widened(otherPassword));
    ASSERT_TRUE(decrypted) << decrypted.error().reason;
    EXPECT_EQ(decrypted->sheetNames, sheets);
    const CellRef far{299, 2};
    auto values = decrypted->read(1, std::span<const CellRef>(&far, 1));
    ASSERT_TRUE(values);
    EXPECT_EQ(describe(values->front()), expected.back());
  }
}

// Writing into a workbook read with the default key is refused before anything is written (a
// save would have to drop the encryption), and the file stays byte for byte as it was.
TEST(EncryptedFixtures, WriteBackIsRefusedAndTheFileUnchanged) {
  test::TempDir dir;
  Application app;
  for (const char* name : {"default_key.xls", "default_key.xlsx"}) {
    SCOPED_TRACE(name);
    const auto path = dir / name;
    std::filesystem::copy_file(encryptedFixture(name), path);
    const std::string before = test::readFile(path);
    {
      auto book = app.open(path);
      ASSERT_TRUE(book) << book.error().reason;
      auto sheet = (*book)->worksheet("Values");
      ASSERT_TRUE(sheet);
      auto written = sheet->setText("A1", "changed");
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().code, ErrorCode::Refused);
      EXPECT_EQ(written.error().reason, "the workbook is encrypted: nothing is written into it");
      EXPECT_FALSE((*book)->hasPendingEdits());
      EXPECT_TRUE((*book)->save());
      EXPECT_EQ(describe(sheet->value("A1")), describe(Value::text("行 1 テキスト")));
    }
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";
    std::filesystem::remove(path);
  }
}

// Encryption data that lie about sizes or counts fail as damaged, at once and without reading
// past what the file holds; unknown methods are named as such.
TEST(EncryptedInput, DamagedEncryptionDataFailsWithItsReason) {
  auto corpus = test::sharedCorpus();
  if (!corpus) GTEST_SKIP() << "did not run: ../shared/corpus is not beside the project";
  auto file = xls::CompoundFile::parse(test::readFile(*corpus / "calamine/pass_protected.xlsx"));
  ASSERT_TRUE(file);
  auto agileInfo = file->readStream(*file->findRootStream({"EncryptionInfo"}));
  auto agilePackage = file->readStream(*file->findRootStream({"EncryptedPackage"}));
  ASSERT_TRUE(agileInfo && agilePackage);
  const std::string info = *agileInfo, package = *agilePackage;
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  const std::string hugeSize = std::string("\xff\xff\xff\xff\xff\xff\x00\x00", 8) + package.substr(8);
  const struct {
    const char* what;
    std::string info, package;
    ErrorCode code;
    const char* reason;
  } ooxml[] = {
      {"spin count", replaced(info, "spinCount=\"100000\"", "spinCount=\"999999999\""), package, ErrorCode::Damaged,
       "spin count"},
      {"declared size", info, hugeSize, ErrorCode::Damaged, "shorter than it declares"},
      {"cut information", info.substr(0, 200), package, ErrorCode::Damaged, "EncryptionInfo"},
      {"cut package", info, package.substr(0, 4), ErrorCode::Damaged, "cut short"},
      {"other cipher", replaced(info, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"DES\""), package,
       ErrorCode::Unsupported, "cipher"},
      {"extensible", std::string("\x03\x00\x03\x00", 4) + info.substr(4), package, ErrorCode::Unsupported, "method"},
  };
  for (const auto& c : ooxml) {
    SCOPED_TRACE(c.what);
    auto zip = crypto::decryptOoxmlPackage(c.info, c.package, u"123");
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().code, c.code);
    EXPECT_NE(zip.error().reason.find(c.reason), std::string::npos) << zip.error().reason;
  }

  auto record = [](std::uint16_t type, const std::string& data) {
    std::string r{static_cast<char>(type & 0xFF), static_cast<char>(type >> 8), static_cast<char>(data.size() & 0xFF),
                  static_cast<char>(data.size() >> 8)};
    return r + data;
  };
  const std::string bof = record(0x0809, std::string("\x00\x06\x05\x00", 4) + std::string(12, '\0'));
  const struct {
    const char* what;
    std::string filepass;
    ErrorCode code;
  } biff[] = {
      {"RC4 cut short", std::string("\x01\x00\x01\x00\x01\x00", 6) + std::string(10, 'x'), ErrorCode::Damaged},
      {"CryptoAPI header size",
       std::string("\x01\x00\x02\x00\x02\x00\x04\x00\x00\x00\xff\xff\x00\x00", 14) + std::string(40, 'x'),
       ErrorCode::Damaged},
      {"XOR cut short", std::string("\x00\x00\x01", 3), ErrorCode::Damaged},
      {"unknown method", std::string("\x02\x00", 2), ErrorCode::Unsupported},
  };
  for (const auto& c : biff) {
    SCOPED_TRACE(c.what);
    const std::string stream = bof + record(0x002F, c.filepass) + record(0x000A, "");
    ASSERT_TRUE(crypto::biffIsEncrypted(stream));
    auto plain = crypto::decryptBiffStream(stream, crypto::kDefaultPassword);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, c.code) << plain.error().reason;
  }
}
