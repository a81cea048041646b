#include "spreadsheet/xls/biff_records.h"

#include <algorithm>

#include "common/little_endian.h"

namespace tablinor::spreadsheet::xls::patch {

using little_endian::append16;
using little_endian::get16;

Error damaged(std::string why) { return makeError(ErrorCode::Damaged, "damaged workbook: " + why); }

Rec newRec(std::uint16_t type, std::string data) {
  Rec r;
  r.type = type;
  r.set(std::move(data));
  return r;
}

Result<Records> splitRecords(std::string_view stream) {
  Records out;
  out.recs.reserve(stream.size() / 16);  // records of cells run 14 to 22 bytes
  std::size_t at = 0;
  while (at + 4 <= stream.size()) {
    const std::size_t length = get16(stream, at + 2);
    if (at + 4 + length > stream.size()) break;
    Rec r;
    r.type = get16(stream, at);
    r.oldOffset = at;
    r.view = stream.substr(at + 4, length);
    out.recs.push_back(std::move(r));
    at += 4 + length;
  }
  out.tail = stream.substr(at);
  if (!std::all_of(out.tail.begin(), out.tail.end(), [](char c) { return c == 0; }))
    return damaged("a record runs past the end of the workbook stream");
  return out;
}

std::size_t bofIndex(const std::vector<Rec>& recs, std::size_t oldOffset) {
  auto it = std::lower_bound(recs.begin(), recs.end(), oldOffset,
                             [](const Rec& r, std::size_t off) { return r.oldOffset == kNone || r.oldOffset < off; });
  // New records never precede a BOF they were not inserted after; fall back to a scan.
  if (it != recs.end() && it->oldOffset == oldOffset) return static_cast<std::size_t>(it - recs.begin());
  for (std::size_t i = 0; i < recs.size(); ++i)
    if (recs[i].oldOffset == oldOffset) return i;
  return kNone;
}

OffsetMap::OffsetMap(const std::vector<Rec>& recs, std::size_t oldStreamSize)
    : offsets_(recs.size()), oldStreamSize_(oldStreamSize) {
  for (std::size_t i = 0; i < recs.size(); ++i) {
    offsets_[i] = size_;
    size_ += 4 + recs[i].data().size();
  }
  for (std::size_t i = 0; i < recs.size(); ++i)
    if (recs[i].oldOffset != kNone) moved_.push_back({recs[i].oldOffset, offsets_[i]});
}

std::uint32_t OffsetMap::remap(std::uint32_t old) const {
  if (old >= oldStreamSize_) return old;
  auto it = std::upper_bound(moved_.begin(), moved_.end(), std::pair<std::size_t, std::size_t>{old, kNone});
  if (it == moved_.begin()) return old;
  --it;
  return static_cast<std::uint32_t>(it->second + (old - it->first));
}

std::string serialiseRecords(const std::vector<Rec>& recs, std::string_view tail) {
  std::size_t size = tail.size();
  for (const Rec& r : recs) size += 4 + r.data().size();
  std::string out;
  out.reserve(size);
  for (const Rec& r : recs) {
    const std::string_view d = r.data();
    append16(out, r.type);
    append16(out, static_cast<std::uint32_t>(d.size()));
    out.append(d);
  }
  out.append(tail);
  return out;
}

}  // namespace tablinor::spreadsheet::xls::patch
