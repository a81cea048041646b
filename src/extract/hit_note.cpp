/*
 * Words a HitNote in English; `detail` appears only for ReplaceFailed and CellRefused, and the
 * other notes ignore it.
 */
#include "extract/hit_note.h"

namespace tablinor::extract {

std::string hitNoteText(HitNote note, std::string_view detail) {
  switch (note) {
    case HitNote::None: return {};
    case HitNote::Number: return "not rewritten: the cell holds a number";
    case HitNote::Date: return "not rewritten: the cell holds a date";
    case HitNote::Boolean: return "not rewritten: the cell holds a boolean";
    case HitNote::ErrorValue: return "not rewritten: the cell holds an error value";
    case HitNote::Formula: return "not rewritten: the cell holds a formula";
    case HitNote::ReplaceFailed:
    case HitNote::CellRefused: return "not rewritten: " + std::string(detail);
    case HitNote::Unchanged: return "not rewritten: the text stays the same";
    case HitNote::LosesFormatting: return "written as plain text: the formatting of parts of the text is not kept";
  }
  // Reached only by a value that is no enumerator; with no default in the switch, compilers can
  // warn about a note added without a text.
  return {};
}

}  // namespace tablinor::extract
