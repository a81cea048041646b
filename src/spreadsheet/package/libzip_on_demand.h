// libzip, opened on first use: only writing into a zip needs it (reading goes through
// zip_directory.h), so a run that writes nothing never maps it, nor the libcrypto and libbz2 it
// brings. The functions below stand for libzip's own of the same names (common/shared_library.h);
// code that calls them brings them in with `using namespace libzip_on_demand;` and calls
// require() before any of them.
#pragma once

#include <zip.h>

#include "common/result.h"
#include "common/shared_library.h"

// Every libzip function the program calls.
// clang-format off
#define TABLINOR_LIBZIP_FUNCTIONS(F)  \
  F(zip_close)                        \
  F(zip_delete)                       \
  F(zip_discard)                      \
  F(zip_error_fini)                   \
  F(zip_error_init)                   \
  F(zip_error_set)                    \
  F(zip_error_strerror)               \
  F(zip_error_to_data)                \
  F(zip_file_replace)                 \
  F(zip_open)                         \
  F(zip_open_from_source)             \
  F(zip_source_buffer_create)         \
  F(zip_source_close)                 \
  F(zip_source_error)                 \
  F(zip_source_free)                  \
  F(zip_source_function)              \
  F(zip_source_keep)                  \
  F(zip_source_make_command_bitmap)   \
  F(zip_source_open)                  \
  F(zip_source_read)                  \
  F(zip_source_stat)                  \
  F(zip_stat_index)                   \
  F(zip_stat_init)                    \
  F(zip_strerror)
// clang-format on

namespace tablinor::spreadsheet::package::libzip_on_demand {

// libzip and every function of the list, loaded on the first call; fails while the library or
// one of the functions is missing, with the reason.
Result<void> require();

TABLINOR_LIBZIP_FUNCTIONS(TABLINOR_ON_DEMAND_FUNCTION)

}  // namespace tablinor::spreadsheet::package::libzip_on_demand
