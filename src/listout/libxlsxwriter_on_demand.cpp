#include "listout/libxlsxwriter_on_demand.h"

namespace tablinor::listout::libxlsxwriter_on_demand {

Result<void> require() {
  static const OnDemandLibrary library(TABLINOR_LIBXLSXWRITER_SONAME,
                                       {TABLINOR_LIBXLSXWRITER_FUNCTIONS(TABLINOR_ON_DEMAND_ADDRESS)});
  return library.require();
}

}  // namespace tablinor::listout::libxlsxwriter_on_demand
