#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

namespace orvan {

Q_LOGGING_CATEGORY(lcTranslations, "orvan.widgets.translations")

bool InstallQtTranslations(const QString &folder)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString dir =
        folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // qtbase holds Core, Gui, Widgets, Sql and Network; the catalogue "qt"
    // would pull in every module's file as well.
    auto *translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_de"), dir)) {
        qCWarning(lcTranslations).noquote()
            << "Qt-Übersetzung qtbase_de nicht gefunden in" << dir
            << "(Paket qt6-translations-l10n): Qts eigene Texte bleiben englisch";
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace orvan
