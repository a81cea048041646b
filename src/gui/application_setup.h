// What the desktop program sets up once, before its first window: its name (the title of every
// message box), its icon, a Japanese font, and Qt's own Japanese texts for the standard buttons
// and dialogs.
#pragma once

#include <optional>
#include <string>

class QApplication;

namespace tablinor::gui {

// The font the windows use: Noto Sans CJK JP 9 pt where installed, so that kanji take their
// Japanese forms whatever the locale.
inline constexpr const char* kJapaneseFontFamily = "Noto Sans CJK JP";
inline constexpr double kFontPointSize = 9;

// Also names the desktop entry, so that the window manager matches the windows to its icon.
void setUpApplication(QApplication& application);

// The text `tablinor --help` or `tablinor --version` prints when that is the only argument (a
// folder of that name is still reached as ./--help); nullopt for every other command line. Asked
// before any window exists, so it works without a display (the manual page is made from it).
std::optional<std::string> informationRequest(int argc, const char* const* argv);

}  // namespace tablinor::gui
