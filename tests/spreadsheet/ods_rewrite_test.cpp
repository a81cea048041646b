// The splice of content.xml, byte for byte, on a small part of the shape office programs write:
// where each kind of target cell goes and what stays as it was.
#include <gtest/gtest.h>

#include "spreadsheet/ods/content_rewrite.h"

using namespace tablinor;
using namespace tablinor::spreadsheet;
using namespace tablinor::spreadsheet::ods;

namespace {

const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                          R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                          R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                          R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                          R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
                          R"(<office:body><office:spreadsheet><table:table table:name="S">)";
const std::string kTail = R"(</table:table></office:spreadsheet></office:body></office:document-content>)";

const std::string kRepeatedRow =
    R"(<table:table-row table:style-name="ro1" table:number-rows-repeated="3">)"
    R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>r</text:p></table:table-cell>)"
    R"(</table:table-row>)";
const std::string kRow =
    R"(<table:table-row><table:table-cell table:style-name="ce1" table:number-columns-repeated="3" )"
    R"(office:value-type="float" office:value="7" calcext:value-type="float"><text:p>7</text:p></table:table-cell>)"
    R"(<table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="2"><office:annotation>)"
    R"(<text:p>note</text:p></office:annotation><text:p>2</text:p></table:table-cell></table:table-row>)";

}  // namespace

TEST(OdsRewrite, EachKindOfTargetIsSplicedInPlace) {
  const struct {
    const char* what;
    CellRef cell;
    std::string text;
    std::string rows;  // what the rows become
  } cases[] = {
      {"inside a repeated row",
       {1, 0},
       "x",
       R"(<table:table-row table:style-name="ro1">)"
       R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>r</text:p></table:table-cell>)"
       R"(</table:table-row>)"
       R"(<table:table-row table:style-name="ro1"><table:table-cell office:value-type="string" calcext:value-type="string">)"
       R"(<text:p>x</text:p></table:table-cell></table:table-row>)"
       R"(<table:table-row table:style-name="ro1">)"
       R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>r</text:p></table:table-cell>)"
       R"(</table:table-row>)" +
           kRow},
      {"inside a repeated cell, with markup and spaces",
       {3, 1},
       " a  <b>",
       kRepeatedRow +
           R"(<table:table-row><table:table-cell table:style-name="ce1" office:value-type="float" office:value="7" )"
           R"(calcext:value-type="float"><text:p>7</text:p></table:table-cell>)"
           R"(<table:table-cell table:style-name="ce1" office:value-type="string" calcext:value-type="string">)"
           R"(<text:p><text:s/>a <text:s/>&lt;b&gt;</text:p></table:table-cell>)"
           R"(<table:table-cell table:style-name="ce1" office:value-type="float" office:value="7" )"
           R"(calcext:value-type="float"><text:p>7</text:p></table:table-cell>)"
           R"(<table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="2"><office:annotation>)"
           R"(<text:p>note</text:p></office:annotation><text:p>2</text:p></table:table-cell></table:table-row>)"},
      {"a formula cell keeps its annotation, lines become paragraphs",
       {3, 3},
       "one\ntwo",
       kRepeatedRow +
           R"(<table:table-row><table:table-cell table:style-name="ce1" table:number-columns-repeated="3" )"
           R"(office:value-type="float" office:value="7" calcext:value-type="float"><text:p>7</text:p></table:table-cell>)"
           R"(<table:table-cell office:value-type="string"><office:annotation>)"
           R"(<text:p>note</text:p></office:annotation><text:p>one</text:p><text:p>two</text:p></table:table-cell></table:table-row>)"},
      {"past the row's last cell",
       {3, 6},
       "far",
       kRepeatedRow + kRow.substr(0, kRow.size() - std::string("</table:table-row>").size()) +
           R"(<table:table-cell table:number-columns-repeated="2"/>)"
           R"(<table:table-cell office:value-type="string"><text:p>far</text:p></table:table-cell></table:table-row>)"},
      {"past the table's last row",
       {5, 1},
       "new",
       kRepeatedRow + kRow +
           R"(<table:table-row><table:table-cell/></table:table-row>)"
           R"(<table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>new</text:p>)"
           R"(</table:table-cell></table:table-row>)"},
      {"an empty text leaves an empty cell",
       {0, 0},
       "",
       R"(<table:table-row table:style-name="ro1"><table:table-cell/></table:table-row>)"
       R"(<table:table-row table:style-name="ro1" table:number-rows-repeated="2">)"
       R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>r</text:p></table:table-cell>)"
       R"(</table:table-row>)" +
           kRow},
  };
  for (const auto& c : cases) {
    const CellText text{c.cell, c.text};
    auto rewritten =
        rewriteContent(kHead + kRepeatedRow + kRow + kTail, 0, "S", std::span<const CellText>(&text, 1), false);
    ASSERT_TRUE(rewritten) << c.what << ": " << rewritten.error().reason;
    EXPECT_EQ(*rewritten, kHead + c.rows + kTail) << c.what;
  }
}

TEST(OdsRewrite, ATableOtherThanTheOneNamedIsRefused) {
  const CellText text{{0, 0}, "x"};
  auto rewritten = rewriteContent(kHead + kRepeatedRow + kTail, 0, "Other", std::span<const CellText>(&text, 1), false);
  ASSERT_FALSE(rewritten);
  EXPECT_EQ(rewritten.error().code, ErrorCode::Damaged);
}
