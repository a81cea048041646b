#include "spreadsheet/xls/biff_shared_strings.h"

#include <algorithm>

#include "common/little_endian.h"
#include "spreadsheet/xls/biff_reader.h"

namespace tablinor::spreadsheet::xls::patch {
namespace {

using little_endian::append16;
using little_endian::get16;
using little_endian::get32;
using little_endian::put16;
using little_endian::put32;

// The EXTSST of the globals: the first one from `from` on, before the globals' EOF.
std::size_t findExtSst(const std::vector<Rec>& recs, std::size_t from) {
  for (std::size_t i = from; i < recs.size() && recs[i].type != record::kEof; ++i)
    if (recs[i].type == record::kExtSst) return i;
  return kNone;
}

}  // namespace

bool fitsOneByte(std::u16string_view units) {
  return std::all_of(units.begin(), units.end(), [](char16_t u) { return u < 0x100; });
}

Result<void> SharedStrings::load(const std::vector<Rec>& recs, std::size_t sst, const std::set<std::string>& wanted) {
  sst_ = sst;
  if (recs[sst].data().size() < 8) return damaged("the SST record is too short");
  std::vector<std::string_view> parts{recs[sst].data().substr(8)};
  parts_.push_back(sst);
  for (std::size_t i = sst + 1; i < recs.size() && recs[i].type == record::kContinue; ++i) {
    parts.push_back(recs[i].data());
    parts_.push_back(i);
  }
  ContinuedData reader(std::move(parts));
  while (!reader.atEnd()) {
    std::string text;
    if (!reader.readUnicodeString(text)) return damaged("the shared strings are cut short");
    if (wanted.count(text)) lookup_.emplace(std::move(text), count_);
    ++count_;
  }
  return {};
}

std::uint32_t SharedStrings::indexOf(const std::string& text, const std::u16string& units) {
  auto [it, added] = lookup_.emplace(text, count_ + static_cast<std::uint32_t>(added_.size()));
  if (added) added_.push_back(units);
  return it->second;
}

// Appends the new strings after the last SST/CONTINUE record, splitting into new CONTINUE
// records at the record size limit (a string's header never split, its characters resuming
// after a flags byte), and updates the counts. Returns where each string that starts an
// EXTSST bucket lies.
std::vector<SharedStrings::BucketStart> SharedStrings::append(std::vector<Rec>& recs, std::uint16_t bucketSize) {
  std::vector<BucketStart> buckets;
  const std::size_t last = parts_.back();
  std::vector<std::string> records{recs[last].copy()};
  for (std::size_t n = 0; n < added_.size(); ++n) {
    const std::u16string& units = added_[n];
    const bool compressed = fitsOneByte(units);
    const std::size_t charSize = compressed ? 1 : 2;
    const std::size_t needed = 3 + (units.empty() ? 0 : charSize);
    if (records.back().size() + needed > kMaxBiff8RecordData) records.emplace_back();
    const std::size_t isst = count_ + n;
    if (bucketSize && isst % bucketSize == 0) buckets.push_back({last + records.size() - 1, records.back().size()});
    append16(records.back(), static_cast<std::uint32_t>(units.size()));
    records.back() += static_cast<char>(compressed ? 0 : 1);
    std::size_t done = 0;
    while (done < units.size()) {
      std::size_t room = (kMaxBiff8RecordData - records.back().size()) / charSize;
      if (room == 0) {
        records.emplace_back(1, static_cast<char>(compressed ? 0 : 1));
        continue;
      }
      const std::size_t take = std::min(room, units.size() - done);
      for (std::size_t k = 0; k < take; ++k) {
        if (compressed) records.back() += static_cast<char>(units[done + k]);
        else append16(records.back(), units[done + k]);
      }
      done += take;
    }
  }
  if (last == sst_) {
    updateCounts(records.front());
  } else {
    std::string head = recs[sst_].copy();
    updateCounts(head);
    recs[sst_].set(std::move(head));
  }
  recs[last].set(std::move(records.front()));
  for (std::size_t k = 1; k < records.size(); ++k)
    recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(last + k), newRec(record::kContinue, std::move(records[k])));
  return buckets;
}

void SharedStrings::updateCounts(std::string& head) const {
  const std::int64_t total = std::max<std::int64_t>(0, std::int64_t{get32(head, 0)} + totalDelta_);
  put32(head, 0, static_cast<std::uint32_t>(std::min<std::int64_t>(total, 0xFFFFFFFF)));
  put32(head, 4, count_ + static_cast<std::uint32_t>(added_.size()));
}

std::vector<NewBucket> SharedStrings::write(std::vector<Rec>& recs) {
  std::vector<NewBucket> fresh;
  std::size_t extsst = findExtSst(recs, parts_.back() + 1);
  const std::uint16_t bucket = extsst != kNone && recs[extsst].data().size() >= 2 ? get16(recs[extsst].data(), 0) : 0;
  const std::size_t before = recs.size();
  auto buckets = append(recs, bucket);
  if (extsst == kNone || buckets.empty()) return fresh;
  extsst += recs.size() - before;  // past the CONTINUE records just added
  std::string d = recs[extsst].copy();
  for (const auto& b : buckets) {
    if (d.size() + 8 > kMaxBiff8RecordData) break;
    fresh.push_back({d.size(), b.record, b.offset});
    d.append(8, '\0');
  }
  recs[extsst].set(std::move(d));
  return fresh;
}

// An ISSTInf entry: ib, the stream offset of the bucket's first string; cbOffset, where it
// starts within its record (counting the record header).
void fillExtSst(std::vector<Rec>& recs, const OffsetMap& offsets, const std::vector<NewBucket>& fresh) {
  const std::size_t extsst = findExtSst(recs, 0);
  if (extsst == kNone) return;
  std::string d = recs[extsst].copy();
  std::set<std::size_t> filled;
  for (const auto& b : fresh) {
    put32(d, b.entry, static_cast<std::uint32_t>(offsets[b.record] + 4 + b.offset));
    put16(d, b.entry + 4, static_cast<std::uint32_t>(4 + b.offset));
    filled.insert(b.entry);
  }
  for (std::size_t at = 2; at + 8 <= d.size(); at += 8)
    if (!filled.count(at)) put32(d, at, offsets.remap(get32(d, at)));
  recs[extsst].set(std::move(d));
}

}  // namespace tablinor::spreadsheet::xls::patch
