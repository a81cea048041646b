// The bytes of a compound-file stream as the BIFF reader holds them: a view into the buffer of
// the whole file where the stream's sectors follow one another there, or a buffer of its own
// (a stream gathered from scattered sectors or from the mini stream, or a decrypted one).
//
// Invariant: view() lies inside the buffer this object shares ownership of, so a view never
// outlives the bytes it points into, however the file and the workbook are moved or closed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tablinor::spreadsheet::xls {

class StreamBytes {
 public:
  StreamBytes() = default;
  // Bytes of its own.
  explicit StreamBytes(std::string bytes)
      : owner_(std::make_shared<const std::string>(std::move(bytes))), view_(*owner_) {}
  // A part of a buffer held with others (the whole file); `view` must lie inside `*owner`.
  StreamBytes(std::shared_ptr<const std::string> owner, std::string_view view)
      : owner_(std::move(owner)), view_(view), sharesBuffer_(true) {}

  std::string_view view() const { return view_; }
  // True when the bytes are a view into a buffer held with others rather than a copy.
  bool sharesBuffer() const { return sharesBuffer_; }

 private:
  std::shared_ptr<const std::string> owner_;
  std::string_view view_;
  bool sharesBuffer_ = false;
};

}  // namespace tablinor::spreadsheet::xls
