// Records every event an XML reader hands its handler as one line of text, so that two readers
// of the same bytes can be compared event by event; an element event with its place in the
// document (XmlParser::byteIndex and byteCount), which splices take. Text between two element
// events is joined: readers may split it anywhere. Stops the read after the `stopAfter`-th
// element event (0: never).
#pragma once

#include <cstddef>
#include <string>

#include "spreadsheet/package/xml_parser.h"

namespace tablinor::test {

class XmlEventLog final : public spreadsheet::package::XmlHandler {
 public:
  explicit XmlEventLog(std::size_t stopAfter = 0) : stopAfter_(stopAfter) {}

  void startElement(const spreadsheet::package::XmlName& name, const char** attributes) override {
    flushText();
    log_ += "<" + nameText(name);
    for (const char** a = attributes; *a; a += 2) {
      log_ += ' ';
      for (const char* c = a[0]; *c; ++c) log_ += *c == '\x01' ? '|' : *c;
      log_ += "=\"" + std::string(a[1]) + '"';
    }
    log_ += ">" + place() + "\n";
    counted();
  }
  void endElement(const spreadsheet::package::XmlName& name) override {
    flushText();
    log_ += "</" + nameText(name) + ">" + place() + "\n";
    counted();
  }
  void characters(std::string_view text) override { text_.append(text); }

  // Everything seen, the text after the last element event included.
  const std::string& log() {
    flushText();
    return log_;
  }

 private:
  static std::string nameText(const spreadsheet::package::XmlName& name) {
    return "{" + std::string(name.ns) + "}" + std::string(name.local) + "[" + std::string(name.prefix) + "]";
  }
  std::string place() {
    return " @" + std::to_string(parser().byteIndex()) + "+" + std::to_string(parser().byteCount());
  }
  void flushText() {
    if (text_.empty()) return;
    log_ += "text(" + text_ + ")\n";
    text_.clear();
  }
  void counted() {
    if (++events_ == stopAfter_) parser().stop();
  }

  std::size_t stopAfter_;
  std::size_t events_ = 0;
  std::string log_;
  std::string text_;
};

}  // namespace tablinor::test
