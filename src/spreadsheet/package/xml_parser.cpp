/*
 * Drives expat and turns its callbacks into calls on an XmlHandler. Bytes go in by pieces of at
 * most kChunk; during each push the static callbacks run the handler, which may call stop(),
 * suspend() or fail(). finish() then merges expat's return value with what the handler asked for
 * into one Status or error. A FastXmlScanner can feed the same handler instead, and then no expat
 * parser need exist.
 */
#include "spreadsheet/package/xml_parser.h"

#include <algorithm>
#include <cstring>

#include "common/cancellation.h"
#include "spreadsheet/package/xml_scanner.h"

namespace tablinor::spreadsheet::package {
namespace {

constexpr char kSeparator = '\x01';  // cannot occur in XML names or namespace URIs
constexpr int kChunk = 64 * 1024;

}  // namespace

// No separator means no namespace, one means a namespace without a prefix: "urn:x\1a" gives ns
// "urn:x" and local "a". The views point into `name`, which expat keeps only for the duration of
// the callback.
XmlName splitName(const char* name) {
  std::string_view all(name);
  const size_t first = all.find(kSeparator);
  if (first == std::string_view::npos) return XmlName{{}, all, {}};
  const size_t second = all.find(kSeparator, first + 1);
  if (second == std::string_view::npos) return XmlName{all.substr(0, first), all.substr(first + 1), {}};
  return XmlName{all.substr(0, first), all.substr(first + 1, second - first - 1), all.substr(second + 1)};
}

// An attribute without a prefix has no namespace, even under a default one, so it is found with an
// empty `ns`. Returns nullptr when there is no match.
const char* findAttribute(const char** attributes, std::string_view ns, std::string_view local) {
  for (const char** a = attributes; *a; a += 2) {
    const XmlName name = splitName(*a);
    if (name.local == local && name.ns == ns) return a[1];
  }
  return nullptr;
}

XmlParser::XmlParser(XmlHandler& handler, std::string partName) : handler_(handler), part_(std::move(partName)) {
  // Lets the handler reach this parser through parser(); a parser constructed later with the same
  // handler takes its place.
  handler_.parser_ = this;
}

XmlParser::~XmlParser() {
  if (parser_) XML_ParserFree(parser_);
}

// Without a feeder this asks expat, so parser_ must exist, as it does inside expat's callbacks.
std::int64_t XmlParser::byteIndex() const { return feeder_ ? feeder_->byteIndex() : XML_GetCurrentByteIndex(parser_); }

int XmlParser::byteCount() const { return feeder_ ? feeder_->byteCount() : XML_GetCurrentByteCount(parser_); }

bool XmlParser::created() {
  // Made on first use: a handler fed by the fast scanner (sheet_scanner.h) never needs one, and
  // each costs allocations and a system call for its hash salt.
  if (parser_) return true;
  parser_ = XML_ParserCreateNS(nullptr, kSeparator);
  if (!parser_) return false;
  // Without this expat leaves the prefix out of the names, and splitName() would find it empty.
  XML_SetReturnNSTriplet(parser_, 1);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &onStart, &onEnd);
  XML_SetCharacterDataHandler(parser_, &onText);
  XML_SetStartDoctypeDeclHandler(parser_, &onDoctype);
  XML_SetXmlDeclHandler(parser_, &onXmlDecl);
  return true;
}

Result<XmlParser::Status> XmlParser::outOfMemory() const {
  return makeError(ErrorCode::TooLarge, part_ + ": out of memory while parsing");
}

void XMLCALL XmlParser::onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
  auto* p = static_cast<XmlParser*>(self);
  p->handler_.startElement(splitName(name), attributes);
}

void XMLCALL XmlParser::onEnd(void* self, const XML_Char* name) {
  auto* p = static_cast<XmlParser*>(self);
  p->handler_.endElement(splitName(name));
}

// The text is not null-terminated, and expat may deliver one run of text in several calls, so a
// handler has to collect the pieces.
void XMLCALL XmlParser::onText(void* self, const XML_Char* text, int length) {
  auto* p = static_cast<XmlParser*>(self);
  p->handler_.characters(std::string_view(text, static_cast<size_t>(length)));
}

void XMLCALL XmlParser::onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* p = static_cast<XmlParser*>(self);
  p->fail(makeError(ErrorCode::Damaged, p->part_ + ": a DOCTYPE declaration is not allowed in a workbook part"));
}

void XMLCALL XmlParser::onXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) {
  if (encoding) static_cast<XmlParser*>(self)->encoding_ = encoding;
}

void XmlParser::stop() {
  if (stopped_) return;
  // The flag is set even without an expat parser: the scanner reads it through stopRequested()
  // after each event.
  stopped_ = true;
  if (parser_) XML_StopParser(parser_, XML_FALSE);
}

void XmlParser::suspend() {
  // XML_TRUE makes the pause resumable, whereas the XML_FALSE in stop() ends the parse for good.
  if (parser_) XML_StopParser(parser_, XML_TRUE);
}

void XmlParser::fail(Error error) {
  // The first failure is kept; later ones do not replace it.
  if (!failure_) failure_ = std::move(error);
  stop();
}

Result<XmlParser::Status> XmlParser::finish(enum XML_Status status) {
  // Checked first, because fail() also stops the parser and would otherwise be reported as
  // Stopped.
  if (failure_) return *failure_;
  if (status == XML_STATUS_SUSPENDED) return Status::Suspended;
  if (status == XML_STATUS_OK) return Status::Done;
  // The error code is checked as well, so that XML found malformed is still reported as damage.
  if (stopped_ && XML_GetErrorCode(parser_) == XML_ERROR_ABORTED) return Status::Stopped;
  return makeError(ErrorCode::Damaged, part_ + ": the XML is not well-formed (line " +
                                           std::to_string(XML_GetCurrentLineNumber(parser_)) +
                                           "): " + XML_ErrorString(XML_GetErrorCode(parser_)));
}

Result<XmlParser::Status> XmlParser::feed(std::string_view data, bool final) {
  if (!created()) return outOfMemory();
  // expat takes lengths as int. 150000 bytes go in as 65536, 65536 and 18928, and only the last
  // piece carries `final`.
  while (data.size() > static_cast<size_t>(kChunk)) {
    auto status = finish(XML_Parse(parser_, data.data(), kChunk, XML_FALSE));
    if (!status || *status != Status::Done) return status;
    data.remove_prefix(kChunk);
  }
  return finish(XML_Parse(parser_, data.data(), static_cast<int>(data.size()), final ? XML_TRUE : XML_FALSE));
}

Result<XmlParser::Status> XmlParser::pump(ZipEntryStream& entry) {
  if (!created()) return outOfMemory();
  while (!atEnd_) {
    if (stopRequested()) return stoppedError();
    // No bigger buffer than the entry needs: most parts are small.
    const int chunk = static_cast<int>(std::min<std::uint64_t>(kChunk, entry.remaining()));
    // The entry is read straight into expat's own buffer, which saves a copy.
    void* buffer = XML_GetBuffer(parser_, chunk);
    if (!buffer) return outOfMemory();
    auto n = entry.read(static_cast<char*>(buffer), static_cast<size_t>(chunk));
    if (!n) return n.error();
    // An empty read marks the end. It is still passed on, as the final push is where expat notices
    // unclosed elements.
    atEnd_ = *n == 0;
    auto status = finish(XML_ParseBuffer(parser_, static_cast<int>(*n), atEnd_ ? XML_TRUE : XML_FALSE));
    if (!status || *status != Status::Done) return status;
  }
  return Status::Done;
}

Result<XmlParser::Status> XmlParser::parseEntry(ZipEntryStream& entry) { return pump(entry); }

Result<XmlParser::Status> XmlParser::resume(ZipEntryStream& entry) {
  if (!created()) return outOfMemory();
  // atEnd_ outlives the pause: if the handler suspended during the final push, pump() reads
  // nothing more and returns Done.
  auto status = finish(XML_ResumeParser(parser_));
  if (!status || *status != Status::Done) return status;
  return pump(entry);
}

}  // namespace tablinor::spreadsheet::package
