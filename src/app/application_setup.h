// What the desktop program sets up once, before its first window: its name (the title of every
// message box), its icon, a Japanese font, and Qt's own Japanese texts for the standard buttons
// and dialogs.
#pragma once

class QApplication;

namespace tablinor::app {

// The font the windows use: Noto Sans CJK JP 9 pt where installed, so that kanji take their
// Japanese forms whatever the locale.
inline constexpr const char* kJapaneseFontFamily = "Noto Sans CJK JP";
inline constexpr double kFontPointSize = 9;

void setUpApplication(QApplication& application);

}  // namespace tablinor::app
