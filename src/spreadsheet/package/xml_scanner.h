// A fast reader for the plain shape every spreadsheet writer gives a worksheet part. It feeds an
// XmlHandler exactly the events XmlParser (expat) would feed it for the same bytes, or hands the
// document back as soon as it meets anything outside the narrow subset it knows; the caller then
// parses the document again with XmlParser from its start, with a fresh handler.
//
// The subset: UTF-8 (an optional byte-order mark, an optional XML declaration naming UTF-8),
// ASCII names with at most one prefix, the five predefined entities and character references;
// no DOCTYPE, comments, processing instructions or CDATA sections. Inside it, well-formedness is checked as expat
// checks it (names, tag nesting, one root, bound prefixes, unique attributes), so a document the scanner reads to its
// end or to a stop is one expat reads with the same events. Read errors hand back too: XmlParser reports them.
//
// A stop or failure asked for by the handler (through the XmlParser it is attached to) is obeyed
// after the element event that asked, as expat does (both events of an empty element come first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "spreadsheet/package/xml_parser.h"

namespace tablinor::spreadsheet::package {

class FastXmlScanner {
 public:
  // Fills up to `capacity` bytes of the buffer; 0 at the end of the document.
  using Read = std::function<Result<std::size_t>(char* buffer, std::size_t capacity)>;
  enum class Outcome { Done, Stopped, HandedBack };

  // `watched`: the XmlParser `handler` is attached to, whose stop and failure end the scan, and
  // whose byteIndex and byteCount give the scanner's places while it scans.
  // `chunk`: bytes asked of `read` at a time. A single tag or text longer than `maxToken` is
  // handed back, so memory stays bounded whatever the document.
  FastXmlScanner(XmlHandler& handler, XmlParser& watched, std::size_t chunk = 256 * 1024,
                 std::size_t maxToken = 4 * 1024 * 1024);

  // Reads the whole document (or up to a stop). An error only when the handler failed, or when
  // this thread's work is to stop (common/cancellation.h), checked before every read.
  Result<Outcome> scan(const Read& read);

  // The byte offset in the whole document of the current element event and its length, as
  // expat gives them for the same bytes (the start tag, the end tag, or a length of 0 for the
  // end of an empty element <x/>), so that a handler can splice the document's own bytes
  // whichever of the two feeds it (through XmlParser::byteIndex and byteCount). For text, the
  // whole run (expat may report it in pieces).
  std::int64_t byteIndex() const { return eventAt_; }
  int byteCount() const { return eventLength_; }

 private:
  enum class Step { Ok, Incomplete, HandBack, Stop };
  struct Binding {
    std::string prefix;  // empty: the default namespace
    std::string uri;     // empty for the default: no namespace
    std::size_t depth;
  };
  struct OpenElement {
    std::size_t nameAt;  // offset of the qualified name in names_
    std::size_t nameLength;
    std::size_t colon;  // position of ':' in the name, or npos
  };
  struct AttributeSpan {
    char* name;
    std::size_t nameLength;
    std::size_t colon;  // position of ':' in the name, or npos
    char* value;
    std::size_t valueLength;
    bool plain;                  // printable ASCII without '&' or '<': the value needs no decoding
    bool isDeclaration() const;  // xmlns or xmlns:prefix
  };

  Step prolog(char*& p, char* end);
  Step tag(char*& p, char* end);
  Step startTag(char*& p, char* end);
  Step endTag(char*& p, char* end);
  Step text(char*& p, char* end);
  Step afterEvent() const;
  void eventAt(const char* from, const char* to);
  const std::string* namespaceOf(std::string_view prefix) const;
  void bindingsChanged();

  XmlHandler& handler_;
  XmlParser& watched_;
  std::size_t chunk_;
  std::size_t maxToken_;
  bool atEnd_ = false;
  bool prologDone_ = false;
  bool rootClosed_ = false;
  const char* bufferStart_ = nullptr;  // the buffer holds the document's bytes from bufferOffset_
  std::int64_t bufferOffset_ = 0;
  std::int64_t eventAt_ = 0;
  int eventLength_ = 0;
  std::vector<Binding> bindings_;
  std::string_view defaultNamespace_;  // of bindings_, kept in step with it
  // The binding in force for a prefix, by a hash of the prefix: 1 + its index in bindings_, 0
  // for none known. A document binds its prefixes once, at the root (LibreOffice binds forty), and
  // names a few of them on every tag; emptied whenever bindings_ changes.
  mutable std::array<std::uint16_t, 64> prefixCache_{};
  std::vector<OpenElement> open_;
  std::string names_;  // the qualified names of the open elements, one after the other
  std::vector<AttributeSpan> spans_;
  std::vector<const char*> attributes_;  // as expat gives them: name, value, ..., nullptr
  std::string expanded_;                 // "uri\1local\1prefix" names of prefixed attributes
};

// A numeric character reference ("&#65;", "&#x41;") at the start of `text`: its code point and its
// length from the '&' to the ';'. None when `text` does not begin with a complete one of at most
// U+10FFFF; whether XML allows the character is the caller's to decide.
struct CharacterReference {
  std::uint32_t code;
  std::size_t length;
};
std::optional<CharacterReference> characterReferenceAt(std::string_view text);

// A whole document held in memory, read with the fast scanner, or with expat when the scanner
// hands it back. `freshHandler` gives the handler for each attempt (once or twice): on the
// second call it must undo whatever the first handler wrote.
Result<XmlParser::Status> parseDocument(std::string_view document, const std::string& partName,
                                        const std::function<XmlHandler&()>& freshHandler);

}  // namespace tablinor::spreadsheet::package
