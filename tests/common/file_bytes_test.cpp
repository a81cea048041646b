#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/file_bytes.h"
#include "support/test_support.h"

using namespace tablinor;
using tablinor::test::TempDir;

TEST(FileSnapshot, SmallFilesComeWholeWhenWantedLargerOnesAsTheirHeadAndTheIdentityIsTheFiles) {
  TempDir dir;
  const WantsWhole always = [](std::string_view) { return true; };
  const WantsWhole never = [](std::string_view) { return false; };
  const struct {
    std::size_t size;
    WantsWhole wants;
    bool whole;
    std::size_t kept;
  } cases[] = {
      {0, always, true, 0},   {3, always, true, 3},     {16, always, true, 16},  // at most 16 bytes: whole
      {17, always, false, 4}, {1000, always, false, 4},                          // more: the first 4
      {3, never, true, 3},                                                       // shorter than the head: all there is
      {16, never, false, 4},                                                     // not wanted whole: the head
  };
  for (const auto& c : cases) {
    const auto path = dir / ("f" + std::to_string(c.size));
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    test::writeFile(path, bytes);
    auto snapshot = readFileSnapshot(path, 16, 4, c.wants);
    ASSERT_TRUE(snapshot) << snapshot.error().reason;
    EXPECT_EQ(snapshot->whole, c.whole) << c.size;
    EXPECT_EQ(snapshot->bytes, bytes.substr(0, c.kept)) << c.size;
    const auto identity = identityOf(path);
    ASSERT_TRUE(identity);
    EXPECT_EQ(snapshot->identity, identity.value()) << c.size;
  }
  auto missing = readFileSnapshot(dir / "missing", 16, 4, always);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
}
