// The ceiling on one cell's text holds on every read path: a cell of 16 MiB reads, one byte
// more fails its file with the reason (the inputs are generated here, just around the ceiling).
#include <gtest/gtest.h>

#include "spreadsheet/workbook.h"
#include "spreadsheet/xls_test_support.h"
#include "support/test_support.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;

namespace {

// 16,777,216 bytes, the largest text that must still be read.
constexpr std::size_t kCeiling = std::size_t{16} << 20;

// Writes, with Python's zipfile, a workbook of `kind` whose A1 holds `length` letters and B1
// the number 2.
void writeWorkbook(const std::filesystem::path& file, const std::string& kind, std::size_t length) {
  // For "csv" the text is one quoted field and for "ods" one paragraph of A1. The other two kinds
  // share the xlsx code: "shared" puts the text in the shared strings table and lets A1 point at
  // entry 0, while "inline" stores it in A1 itself and leaves a one-letter table. The raw string's
  // PY delimiter lets the script contain quotes and brackets freely.
  const std::string script = R"PY(
import sys, zipfile
kind, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = "x" * n
if kind == "csv":
    open(path, "w").write('"' + text + '",2\r\nnext,3\r\n')
    sys.exit()
X = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    if kind == "ods":
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                   'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                   'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>'
                   '<table:table table:name="S"><table:table-row><table:table-cell office:value-type="string"><text:p>'
                   + text + '</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="2"/>'
                   '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
        sys.exit()
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="r1" Type="' + R + '/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", '<workbook ' + X + ' xmlns:r="' + R + '"><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               '<Relationship Id="r1" Type="' + R + '/worksheet" Target="worksheets/sheet1.xml"/>'
               '<Relationship Id="r2" Type="' + R + '/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
    a1 = '<c r="A1" t="s"><v>0</v></c>' if kind == "shared" else '<c r="A1" t="inlineStr"><is><t>' + text + '</t></is></c>'
    z.writestr("xl/worksheets/sheet1.xml", '<worksheet ' + X + '><sheetData><row r="1">' + a1 + '<c r="B1"><v>2</v></c></row></sheetData></worksheet>')
    z.writestr("xl/sharedStrings.xml", '<sst ' + X + '><si><t>' + (text if kind == "shared" else "s") + '</t></si></sst>')
)PY";
  // The script goes next to the workbook, so the caller's temporary folder takes both away. The
  // long text is built inside Python and just its length is passed, because 16 MiB would not fit
  // on a command line.
  test::writeFile(file.parent_path() / "make.py", script);
  std::string out;
  // A gtest ASSERT returns from the current function without a value, which is why this helper
  // returns void. The script's output is added to the failure message.
  ASSERT_EQ(test::runCommand("/usr/bin/python3 " + test::xls::shellQuote((file.parent_path() / "make.py").string()) +
                                 " " + kind + " " + test::xls::shellQuote(file.string()) + " " + std::to_string(length),
                             &out),
            0)
      << out;
}

}  // namespace

// The four kinds take different routes to A1: a CSV field, an inline string, the shared strings
// table and an ODS paragraph. Each is tried at the ceiling and one byte above it, so an error of a
// single byte in either direction fails the test.
TEST(CellTextLimit, ACellOfMoreThan16MiBFailsItsFileOnEveryReadPath) {
  const struct {
    const char* kind;
    const char* name;
  } formats[] = {{"csv", "big.csv"}, {"inline", "inline.xlsx"}, {"shared", "shared.xlsx"}, {"ods", "big.ods"}};
  test::TempDir dir;
  for (const auto& format : formats) {
    SCOPED_TRACE(format.name);
    for (const std::size_t length : {kCeiling, kCeiling + 1}) {
      // Both lengths use the same path, so the second workbook replaces the first. The application
      // and the book of the first round are gone by then, as they live inside the loop body.
      const auto file = dir / format.name;
      writeWorkbook(file, format.kind, length);
      Application app;
      auto book = app.open(file);
      // Opening must succeed even above the ceiling; the failure is expected from the read below.
      ASSERT_TRUE(book) << book.error().reason;
      // Both cells are requested in one call but carry separate results. That lets the test see
      // that B1, a harmless number, fails together with the oversized A1.
      auto values = (*book)->activeSheet()->values(std::vector<std::string>{"A1", "B1"});
      if (length == kCeiling) {
        ASSERT_TRUE(values[0]) << values[0].error().reason;
        // The text consists of one-byte letters, so its size in bytes equals the length asked for.
        EXPECT_EQ(values[0]->str().size(), kCeiling);
        ASSERT_TRUE(values[1]);
        EXPECT_EQ(textOf(*values[1]), "2");
      } else {
        ASSERT_FALSE(values[0]);
        // The code and the exact wording must be the same for the four formats.
        EXPECT_EQ(values[0].error().code, ErrorCode::TooLarge);
        EXPECT_EQ(values[0].error().reason, "a cell holds more than 16 MiB of text");
        EXPECT_FALSE(values[1]) << "the cell beyond the ceiling fails the whole file";
      }
    }
  }
}
