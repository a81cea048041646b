/*
 * Keeps one OnDemandLibrary for PCRE2 in a function-local static, which C++ constructs once even
 * under concurrent calls.
 */
#include "extract/libpcre2_on_demand.h"

namespace tablinor::extract::libpcre2_on_demand {

Result<void> require() {
  static const OnDemandLibrary library(TABLINOR_LIBPCRE2_SONAME,
                                       {TABLINOR_LIBPCRE2_FUNCTIONS(TABLINOR_ON_DEMAND_ADDRESS)});
  return library.require();
}

}  // namespace tablinor::extract::libpcre2_on_demand
