/*
 * Turns the header's function list into one process-wide library object that answers every
 * require().
 */
#include "common/libcrypto_on_demand.h"

namespace tablinor::libcrypto_on_demand {

Result<void> require() {
  // Static initialisation is thread-safe: concurrent first calls construct it once.
  static const OnDemandLibrary library(TABLINOR_LIBCRYPTO_SONAME,
                                       {TABLINOR_LIBCRYPTO_FUNCTIONS(TABLINOR_ON_DEMAND_ADDRESS)});
  return library.require();
}

}  // namespace tablinor::libcrypto_on_demand
