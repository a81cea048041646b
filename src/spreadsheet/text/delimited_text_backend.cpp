#include "spreadsheet/format_backend.h"

namespace tablinor::spreadsheet {

Result<std::unique_ptr<FormatBackend>> openDelimitedText(const std::filesystem::path&, char) {
  return makeError(ErrorCode::Unsupported, "text is not read yet");
}

}  // namespace tablinor::spreadsheet
