// PCRE2, opened on first use: only a find by regular expression needs it. The functions below
// stand for PCRE2's own of the same names (common/shared_library.h); code that calls them brings
// them in with `using namespace libpcre2_on_demand;` and calls require() before any of them.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every PCRE2 function the program calls (the 8-bit ones, which pcre2.h names by macros).
// clang-format off
#define TABLINOR_LIBPCRE2_FUNCTIONS(F)     \
  F(pcre2_code_free)                       \
  F(pcre2_compile)                         \
  F(pcre2_get_error_message)               \
  F(pcre2_get_ovector_pointer)             \
  F(pcre2_jit_compile)                     \
  F(pcre2_match)                           \
  F(pcre2_match_context_create)            \
  F(pcre2_match_context_free)              \
  F(pcre2_match_data_create_from_pattern)  \
  F(pcre2_match_data_free)                 \
  F(pcre2_set_depth_limit)                 \
  F(pcre2_set_match_limit)
// clang-format on

namespace tablinor::extract::libpcre2_on_demand {

// PCRE2 and every function of the list, loaded on the first call; fails while the library or
// one of the functions is missing, with the reason.
Result<void> require();

TABLINOR_LIBPCRE2_FUNCTIONS(TABLINOR_ON_DEMAND_FUNCTION)

}  // namespace tablinor::extract::libpcre2_on_demand
