// What a replace says of a hit beside its new text: why the cell is not rewritten, or what the
// rewrite loses. Kept as a value, so that each front end words it in its own language: the
// command-line tool in English (hitNoteText), the window in Japanese (gui/failure_texts.h).
#pragma once

#include <string>
#include <string_view>

namespace tablinor::extract {

enum class HitNote {
  None,  // a find, or a text cell rewritten as it is
  // Not rewritten: a replace changes texts, never what a cell computes or counts.
  Number,
  Date,
  Boolean,
  ErrorValue,
  Formula,
  ReplaceFailed,  // the replacement could not be made; the detail is the matcher's reason
  Unchanged,      // the text after the replace is the text before
  CellRefused,    // the format cannot take the new text into the cell; the detail says why
  // Rewritten, as a plain text: the formatting of parts of a rich text is not kept.
  LosesFormatting,
};

// The English text of a note with its detail; empty for None.
std::string hitNoteText(HitNote note, std::string_view detail);

}  // namespace tablinor::extract
