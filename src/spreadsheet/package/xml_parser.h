// A namespace-aware streaming XML parser (expat) for the parts of a package: names arrive as
// namespace + local name + prefix, so any prefix works; a DOCTYPE is refused, which also rules
// out entity expansion. Handlers may stop the parse early, suspend it to resume later, or fail
// it with a reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <expat.h>

#include "common/result.h"
#include "spreadsheet/package/zip_archive.h"

namespace tablinor::spreadsheet::package {

struct XmlName {
  std::string_view ns;  // empty for no namespace
  std::string_view local;
  std::string_view prefix;  // empty for the default namespace or none
};

// Splits a name as the parser delivers it ("ns\1local\1prefix").
XmlName splitName(const char* name);

// Attributes as expat delivers them: name, value, name, value, ..., nullptr.
// The value of the attribute with namespace `ns` (empty: none) and local name `local`.
const char* findAttribute(const char** attributes, std::string_view ns, std::string_view local);

class XmlParser;
class FastXmlScanner;

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void startElement(const XmlName& name, const char** attributes) = 0;
  virtual void endElement(const XmlName& name) = 0;
  virtual void characters(std::string_view) {}

 protected:
  // The parser this handler is attached to (the latest one constructed with it).
  XmlParser& parser() { return *parser_; }

 private:
  friend class XmlParser;
  XmlParser* parser_ = nullptr;
};

class XmlParser {
 public:
  enum class Status { Done, Stopped, Suspended };

  XmlParser(XmlHandler& handler, std::string partName);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Parses `data`; `final` for the last piece. Done (need more / finished), Stopped by a
  // handler, Suspended by a handler (call resume()), or the error.
  Result<Status> feed(std::string_view data, bool final);
  // Parses a whole entry, chunk by chunk, until its end or a handler stops or suspends.
  Result<Status> parseEntry(ZipEntryStream& entry);
  // Continues a suspended parse: first the rest of the buffer it stopped in, then the entry.
  Result<Status> resume(ZipEntryStream& entry);

  // From a handler: end the parse (Stopped), pause it (Suspended), or fail it with a reason.
  void stop();
  void suspend();
  void fail(Error error);

  // Byte offset in the whole document of the current event, and its length (0 for the end of
  // an empty element written as <x/>): expat's, or while a FastXmlScanner feeds this parser's
  // handler, the scanner's, which are the same for the same bytes.
  std::int64_t byteIndex() const;
  int byteCount() const;
  // The encoding named in the XML declaration, if any.
  const std::string& declaredEncoding() const { return encoding_; }
  const std::string& partName() const { return part_; }
  // What a handler asked for so far: a stop (or a failure), and the failure. Another reader of
  // the same document that feeds this parser's handler (sheet_scanner.h) ends where they say.
  bool stopRequested() const { return stopped_; }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL onEnd(void* self, const XML_Char* name);
  static void XMLCALL onText(void* self, const XML_Char* text, int length);
  static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);
  static void XMLCALL onXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int);
  bool created();
  Result<Status> outOfMemory() const;
  Result<Status> finish(enum XML_Status status);
  Result<Status> pump(ZipEntryStream& entry);

  friend class FastXmlScanner;
  XML_Parser parser_ = nullptr;             // made on first parse
  const FastXmlScanner* feeder_ = nullptr;  // the scanner feeding the handler, while it scans
  XmlHandler& handler_;
  std::string part_;
  std::string encoding_;
  std::optional<Error> failure_;
  bool stopped_ = false;
  bool atEnd_ = false;
};

}  // namespace tablinor::spreadsheet::package
