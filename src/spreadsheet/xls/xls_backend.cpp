// The xls format backend: a BIFF5/BIFF8 workbook inside an OLE2 compound file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/text_file.h"
#include "spreadsheet/crypto/office_crypto.h"
#include "spreadsheet/format_backend.h"
#include "spreadsheet/xls/biff_patch.h"
#include "spreadsheet/xls/biff_reader.h"
#include "spreadsheet/xls/cfb.h"

namespace tablinor::spreadsheet {
namespace {

constexpr std::size_t kMaxXlsBytes = std::size_t{512} << 20;

class XlsBackend final : public FormatBackend {
 public:
  XlsBackend(std::filesystem::path path, xls::CompoundFile file, std::size_t streamEntry, xls::BiffWorkbook book,
             bool encrypted)
      : path_(std::move(path)),
        file_(std::move(file)),
        streamEntry_(streamEntry),
        book_(std::move(book)),
        encrypted_(encrypted) {}

  const std::vector<SheetEntry>& sheets() const override { return book_.sheets(); }
  std::size_t activeSheet() const override { return book_.activeSheet(); }
  const std::vector<DefinedName>& definedNames() const override { return book_.definedNames(); }

  Result<std::vector<Value>> readCells(std::size_t sheet, std::span<const CellRef> cells) override {
    return book_.readCells(sheet, cells);
  }

  Result<void> visitCells(std::size_t sheet, const CellVisitor& visit) override {
    return book_.visitCells(sheet, visit);
  }

  Result<void> checkEdit(const CellEdit& edit) override {
    // The stream is held decrypted; writing it back would drop the file's protection.
    if (encrypted_) return makeError(ErrorCode::Refused, std::string(crypto::kNotWritten));
    return xls::checkCellEdit(book_, edit);
  }

  // The new Workbook stream, then the whole compound file around it, then one replacement of
  // the file; afterwards this backend reads what was written.
  Result<void> save(std::span<const CellEdit> edits) override {
    for (const auto& edit : edits)
      if (auto ok = checkEdit(edit); !ok) return ok;
    auto stream = xls::patchWorkbook(book_, edits);
    if (!stream) return stream.error();
    auto bytes = file_.withStreamReplaced(streamEntry_, *stream);
    if (!bytes) return bytes.error();
    auto file = xls::CompoundFile::parse(*bytes);
    if (!file) return file.error();
    auto book = xls::BiffWorkbook::parse(std::move(stream).value());
    if (!book) return book.error();
    auto saved = replaceFile(
        path_, [&](const std::filesystem::path& temp) -> Result<void> { return writeIntoTemporary(temp, *bytes); });
    if (!saved) return saved;
    file_ = std::move(file).value();
    book_ = std::move(book).value();
    return {};
  }

 private:
  std::filesystem::path path_;
  xls::CompoundFile file_;
  std::size_t streamEntry_;
  xls::BiffWorkbook book_;
  bool encrypted_;
};

}  // namespace

Result<std::unique_ptr<FormatBackend>> openXls(const std::filesystem::path& path, FileSnapshot snapshot) {
  auto bytes = snapshot.whole ? Result<std::string>(std::move(snapshot.bytes)) : readFileBytes(path, kMaxXlsBytes);
  if (!bytes) return bytes.error();
  auto file = xls::CompoundFile::parse(std::move(bytes).value());
  if (!file) return file.error();
  const auto entry = file->findRootStream({"Workbook", "Book"});
  if (!entry) {
    // An encrypted xlsx is a compound file holding the encrypted package.
    if (const auto package = file->findRootStream({"EncryptedPackage"})) {
      const auto info = file->findRootStream({"EncryptionInfo"});
      if (!info) return makeError(ErrorCode::Encrypted, std::string(crypto::kNeedsPassword));
      auto infoBytes = file->readStream(*info);
      if (!infoBytes) return infoBytes.error();
      auto packageBytes = file->readStream(*package);
      if (!packageBytes) return packageBytes.error();
      auto zip = crypto::decryptOoxmlPackage(*infoBytes, *packageBytes, crypto::kDefaultPassword);
      if (!zip) return zip.error();
      return openDecryptedXlsx(path, std::move(zip).value());
    }
    return makeError(ErrorCode::Unsupported, "the compound file holds no workbook");
  }
  // Read in place in the file's bytes where its sectors allow; the workbook shares them.
  auto stream = file->streamBytes(*entry);
  if (!stream) return stream.error();
  const bool encrypted = crypto::biffIsEncrypted(stream->view());
  if (encrypted) {
    auto plain = crypto::decryptBiffStream(stream->view(), crypto::kDefaultPassword);
    if (!plain) return plain.error();
    stream = xls::StreamBytes(std::move(plain).value());
  }
  auto book = xls::BiffWorkbook::parse(std::move(stream).value(), encrypted);
  if (!book) return book.error();
  return std::unique_ptr<FormatBackend>(
      new XlsBackend(path, std::move(file).value(), *entry, std::move(book).value(), encrypted));
}

}  // namespace tablinor::spreadsheet
