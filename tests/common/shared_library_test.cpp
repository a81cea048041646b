/*
 * Binds functions of a shared library by name at run time and checks three outcomes: bound, failed
 * to bind and called too early. An OnDemandFunction carries a name and a type, an OnDemandLibrary
 * takes pointers to the functions it serves, and require reports whether the library and every
 * name were found. The functions are declared first because the library is given their addresses.
 */
#include "common/shared_library.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string_view>

using namespace tablinor;

namespace {

// Declared for its type alone; decltype does not call it, so no definition is needed to link.
extern "C" int tablinor_no_such_function(int);

TEST(OnDemandLibrary, FunctionsWorkOnceTheLibraryAndAllOfThemAreThere) {
  OnDemandFunction<decltype(::crc32)> crc{"crc32"};
  OnDemandFunction<decltype(::zlibVersion)> version{"zlibVersion"};
  const OnDemandLibrary zlib("libz.so.1", {&crc, &version});
  ASSERT_TRUE(zlib.require()) << zlib.require().error().reason;
  const std::string_view text = "123456789";
  EXPECT_EQ(crc(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())), 0xCBF43926u);
  EXPECT_EQ(std::string_view(version()).substr(0, 2), "1.");
  // As a plain function pointer, e.g. a deleter.
  const decltype(&::crc32) pointer = crc;
  EXPECT_EQ(pointer(0, nullptr, 0), 0u);
}

TEST(OnDemandLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
  const struct {
    const char* soname;
    const char* function;
    const char* reason;
  } cases[] = {
      {"libtablinor-missing.so.7", "crc32", "cannot load libtablinor-missing.so.7: "},
      {"libz.so.1", "tablinor_no_such_function", "libz.so.1 has no tablinor_no_such_function: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    OnDemandFunction<decltype(::crc32)> present{"crc32"};
    OnDemandFunction<decltype(::tablinor_no_such_function)> asked{c.function};
    const OnDemandLibrary library(c.soname, {&present, &asked});
    const auto outcome = library.require();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, ErrorCode::Unsupported);
    // Only the start is compared, since the text after the colon may differ between systems.
    EXPECT_EQ(outcome.error().reason.substr(0, std::string_view(c.reason).size()), c.reason);
  }
}

TEST(OnDemandLibraryDeathTest, AFunctionCalledBeforeItsLibraryEndsTheProgramSayingWhich) {
  OnDemandFunction<decltype(::zlibVersion)> version{"zlibVersion"};
  // EXPECT_DEATH runs the call in a child process and matches the text against its stderr.
  EXPECT_DEATH(version(), "zlibVersion called before its library was loaded");
}

}  // namespace
