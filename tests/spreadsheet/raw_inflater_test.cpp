// Both inflaters behind RawInflater (ISA-L where the build has it, and zlib) on the same raw
// deflate streams made by zlib: the same bytes in steps of any size, and the same verdicts on
// data that ends early or is no deflate at all.
#include "spreadsheet/package/raw_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using tablinor::spreadsheet::package::RawInflater;

namespace {

std::string rawDeflate(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Outcome {
  std::string bytes;
  RawInflater::Status last = RawInflater::Status::Progress;
};

// Feeds `data` in pieces of `inStep` bytes with `outStep` bytes of room, until the inflater ends,
// fails, or takes and gives nothing more.
Outcome inflateAll(RawInflater::Engine engine, const std::string& data, std::size_t inStep, std::size_t outStep) {
  auto inflater = RawInflater::create(engine);
  Outcome outcome;
  if (!inflater) return outcome;
  std::size_t at = 0;
  std::string room(outStep, '\0');
  for (;;) {
    const std::size_t given = std::min(inStep, data.size() - at);
    const char* in = data.data() + at;
    std::size_t inLeft = given;
    char* out = room.data();
    std::size_t outLeft = room.size();
    outcome.last = (*inflater)->inflate(in, inLeft, out, outLeft);
    outcome.bytes.append(room.data(), room.size() - outLeft);
    at += given - inLeft;
    if (outcome.last != RawInflater::Status::Progress) return outcome;
    if (inLeft == given && outLeft == room.size()) return outcome;  // nothing more to come
  }
}

}  // namespace

TEST(RawInflater, EveryEngineGivesTheSameBytesAndVerdicts) {
  std::string text;
  for (int row = 1; row <= 20000; ++row)
    text += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\"><v>" +
            std::to_string(row * 7919 % 10007) + "</v></c></row>";
  const std::string deflated = rawDeflate(text);
  const struct {
    const char* what;
    std::string data;
    RawInflater::Status verdict;
    std::string bytes;  // empty: not checked
  } cases[] = {
      {"whole", deflated, RawInflater::Status::End, text},
      {"cut short", deflated.substr(0, deflated.size() / 2), RawInflater::Status::Progress, ""},
      {"no deflate", std::string("\xff\xff\xff\xff not deflate", 16), RawInflater::Status::Invalid, ""},
  };
  for (const auto engine : {RawInflater::Engine::Fastest, RawInflater::Engine::Zlib})
    for (const auto& c : cases)
      for (const auto& [inStep, outStep] : {std::pair<std::size_t, std::size_t>{1, 1}, {7, 13}, {32768, 65536}}) {
        SCOPED_TRACE(std::string(c.what) + (engine == RawInflater::Engine::Zlib ? ", zlib" : ", fastest") + ", steps " +
                     std::to_string(inStep) + "/" + std::to_string(outStep));
        if (inStep == 1 && c.data.size() > 100000) continue;
        const Outcome outcome = inflateAll(engine, c.data, inStep, outStep);
        EXPECT_EQ(outcome.last, c.verdict);
        if (!c.bytes.empty()) {
          EXPECT_EQ(outcome.bytes, c.bytes);
        }
        // What a stream cut short gives is the start of the text, never more.
        EXPECT_EQ(outcome.bytes, text.substr(0, outcome.bytes.size()));
      }
}
