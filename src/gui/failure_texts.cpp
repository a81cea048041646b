/*
 * Maps the engine's error codes, its notes on replace hits and raw path bytes to the text the
 * window shows. failureText builds on failureKindText and adds the engine's reason; the other two
 * functions stand alone. Nothing here keeps state, so the calls need no order.
 */
#include "gui/failure_texts.h"

#include "common/cp932.h"

namespace tablinor::gui {

QString failureKindText(ErrorCode kind) {
  switch (kind) {
    case ErrorCode::NotFound: return QStringLiteral("ファイルまたはシートが見つかりません");
    case ErrorCode::Io: return QStringLiteral("ファイルを読み書きできません");
    case ErrorCode::Unsupported: return QStringLiteral("この形式または機能には対応していません");
    case ErrorCode::Damaged: return QStringLiteral("ファイルが壊れているか、形式が正しくありません");
    case ErrorCode::Encrypted: return QStringLiteral("パスワードで保護されています");
    case ErrorCode::TooLarge: return QStringLiteral("大きすぎるため扱えません");
    case ErrorCode::BadAddress: return QStringLiteral("セルの指定が正しくありません");
    case ErrorCode::Refused: return QStringLiteral("ブックを守るため、書き込みませんでした");
    case ErrorCode::Busy: return QStringLiteral("ほかの処理が使用中です");
  }
  // Reached for a value outside the cases above. With no default label, a compiler that warns
  // about unhandled enumerators can point out a newly added code.
  return QStringLiteral("エラーが発生しました");
}

QString failureText(const Error& failure) {
  QString text = failureKindText(failure.code);
  if (!failure.reason.empty())
    text += QStringLiteral("（") + QString::fromStdString(failure.reason) + QStringLiteral("）");
  return text;
}

QString hitNoteWording(extract::HitNote note, const std::string& detail) {
  using extract::HitNote;
  // Built up front, but appended just for ReplaceFailed and CellRefused; the other notes ignore
  // `detail`.
  const QString bracketed = QStringLiteral("（") + QString::fromStdString(detail) + QStringLiteral("）");
  switch (note) {
    case HitNote::None: return {};
    case HitNote::Number: return QStringLiteral("数値のセルは置換しません");
    case HitNote::Date: return QStringLiteral("日付のセルは置換しません");
    case HitNote::Boolean: return QStringLiteral("論理値のセルは置換しません");
    case HitNote::ErrorValue: return QStringLiteral("エラー値のセルは置換しません");
    case HitNote::Formula: return QStringLiteral("数式のセルは置換しません");
    case HitNote::ReplaceFailed: return QStringLiteral("置換できませんでした") + bracketed;
    case HitNote::Unchanged: return QStringLiteral("置換しても文字列が変わりません");
    case HitNote::CellRefused: return QStringLiteral("このセルには書き込めません") + bracketed;
    case HitNote::LosesFormatting: return QStringLiteral("書式付きの文字列は書式なしの文字列になります");
  }
  return {};
}

QString shownPath(const std::string& pathBytes) {
  std::string shown;
  std::size_t start = 0;
  while (true) {
    // Each name is decoded on its own, so one path may mix encodings. Cutting at the byte '/'
    // splits no character, as neither CP932 nor UTF-8 uses it inside a multibyte one. "a/" gives
    // "a", the slash, then an empty last name.
    const std::size_t slash = pathBytes.find('/', start);
    const std::size_t end = slash == std::string::npos ? pathBytes.size() : slash;
    shown += cp932::fileNameText(std::string_view(pathBytes).substr(start, end - start));
    if (slash == std::string::npos) break;
    shown += '/';
    start = slash + 1;
  }
  return QString::fromStdString(shown);
}

}  // namespace tablinor::gui
