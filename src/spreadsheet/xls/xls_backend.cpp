#include "spreadsheet/format_backend.h"

namespace tablinor::spreadsheet {

Result<std::unique_ptr<FormatBackend>> openXls(const std::filesystem::path&) {
  return makeError(ErrorCode::Unsupported, "xls is not read yet");
}

}  // namespace tablinor::spreadsheet
