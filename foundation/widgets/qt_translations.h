#pragma once

#include <QString>

namespace orvan {

// Qt's own texts in German: the buttons of its message boxes and file
// dialogs, the context menus of text fields, the XML parser's messages.
// Every text of the suite is German, so German is loaded whatever the
// desktop's language is. Call once, after the application object exists;
// needs only Qt Core, so a program's headless mode can call it too.
//
// False (and logged) when the files are not there: Debian installs them
// with the package qt6-translations-l10n, in Qt's translation folder, which
// folder overrides (tests). Qt's texts then stay English.
bool InstallQtTranslations(const QString &folder = {});

} // namespace orvan
