#include "spreadsheet/format_backend.h"

namespace tablinor::spreadsheet {

Result<std::unique_ptr<FormatBackend>> openXlsx(const std::filesystem::path&) {
  return makeError(ErrorCode::Unsupported, "xlsx is not read yet");
}

}  // namespace tablinor::spreadsheet
