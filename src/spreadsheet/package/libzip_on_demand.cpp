/*
 * Keeps one function-local static library object, built on the first call, and returns its answer
 * to every caller.
 */
#include "spreadsheet/package/libzip_on_demand.h"

namespace tablinor::spreadsheet::package::libzip_on_demand {

Result<void> require() {
  static const OnDemandLibrary library(TABLINOR_LIBZIP_SONAME, {TABLINOR_LIBZIP_FUNCTIONS(TABLINOR_ON_DEMAND_ADDRESS)});
  return library.require();
}

}  // namespace tablinor::spreadsheet::package::libzip_on_demand
