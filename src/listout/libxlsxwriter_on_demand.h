// libxlsxwriter, opened on first use: only a list or hit list saved as an .xlsx workbook needs
// it, so other runs never map it nor the libminizip it brings. The functions below stand for
// libxlsxwriter's own of the same names (common/shared_library.h); code that calls them brings
// them in with `using namespace libxlsxwriter_on_demand;` and calls require() before any of them.
#pragma once

#include <xlsxwriter.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every libxlsxwriter function the program calls.
// clang-format off
#define TABLINOR_LIBXLSXWRITER_FUNCTIONS(F)  \
  F(lxw_strerror)                            \
  F(workbook_add_worksheet)                  \
  F(workbook_close)                          \
  F(workbook_new_opt)                        \
  F(worksheet_freeze_panes)                  \
  F(worksheet_write_string)
// clang-format on

namespace tablinor::listout::libxlsxwriter_on_demand {

// libxlsxwriter and every function of the list, loaded on the first call; fails while the
// library or one of the functions is missing, with the reason.
Result<void> require();

TABLINOR_LIBXLSXWRITER_FUNCTIONS(TABLINOR_ON_DEMAND_FUNCTION)

}  // namespace tablinor::listout::libxlsxwriter_on_demand
