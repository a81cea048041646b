// How the window words the engine's failures and names files: a Japanese text for each kind of
// failure (the engine's own detail after it, in brackets), for each note of a replace's hit, and
// a path as the list shows names.
#pragma once

#include <QString>
#include <string>

#include "common/result.h"
#include "extract/hit_note.h"

namespace tablinor::gui {

// The Japanese text of a kind of failure.
QString failureKindText(ErrorCode kind);
// The kind's text, then the detail in full-width brackets when there is one.
QString failureText(const Error& failure);
// The Japanese text of a replace's note on a hit (the engine's detail in brackets where it has
// one); empty for None.
QString hitNoteWording(extract::HitNote note, const std::string& detail);
// A path whose names are decoded as the result list decodes a file name (a CP932 name from a
// Windows zip reads as Japanese, undecodable bytes as U+FFFD and their hex digits).
QString shownPath(const std::string& pathBytes);

}  // namespace tablinor::gui
