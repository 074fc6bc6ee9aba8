/*
 * Shows a print job in a window and prints it again whenever its inputs change. The job comes
 * either from a layout, a kind and a data file, or from a queued job read from a database.
 * parseOptions checks each option and how they combine. run turns the options into a PreviewSource
 * and, with --job, opens the database and lets loadQueuedJob fill in the rest. It then installs
 * translations and log filters before it builds the PreviewModel and PreviewWindow. The window
 * then either runs until it is closed, or, with --snapshot, is drawn once and saved as a PNG.
 * previewCommand hands the name, summary, help and run to the command table.
 */
#include "cli.h"
#include "db_settings.h"
#include "job_input.h"
#include "preview_model.h"
#include "preview_window.h"
#include "qt_translations.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

namespace orvan::cli {

namespace {

// Passed to error and to the shared option helpers, so every message names this command.
const QString Name = QStringLiteral("preview");

// The tool's German texts, in one place.
namespace text {
// Keep this in step with parseOptions: --layout, --kind and --data are required only without
// --job, and --data and --job exclude each other.
const QString Help = QStringLiteral(
    "Aufruf: orvan preview --layout DATEI [--printer DATEI] --kind N --data XML\n"
    "                      [--vars DATEI] [--locale NAME] [FENSTER]\n"
    "       orvan preview --job IID --database DB [--user NAME] [--password-file DATEI]\n"
    "                      [--layout DATEI] [--printer DATEI] [--locale NAME]\n"
    "                      [FENSTER]\n\n"
    "Zeigt in einem Fenster, was der Druckserver mit einem Layout druckt, und\n"
    "druckt neu, sobald das Layout, die Druckereinstellungen, die Druckdaten,\n"
    "die Werte-Datei oder ein Bild des Layouts gespeichert wird (auch von\n"
    "Editoren, die eine neue Datei an die Stelle der alten setzen). Darunter\n"
    "stehen die Warnungen des Drucks mit Zeile und Spalte im Layout; ein Klick\n"
    "auf ein gedrucktes Objekt zeigt seinen Namen, seinen Ausdruck und den\n"
    "gedruckten Wert. Ein Layout mit Fehlern lässt die letzten Seiten stehen und\n"
    "zeigt den Fehler mit Zeile und Spalte.\n\n"
    "  --layout DATEI   das Layout (Bilder mit relativem Pfad liegen neben ihm);\n"
    "                   mit --job statt des Layouts im Auftrag\n"
    "  --printer DATEI  Druckereinstellungen (Papier; dpi und Druckbreite der\n"
    "                   Thermodruck-Ansicht)\n"
    "  --kind N         Belegart der Druckdaten (3 Rechnung, 11 Kellnerumsatz,\n"
    "                   28 Kücheninformation)\n"
    "  --data XML       Druckdaten-Text des Auftrags\n"
    "  --vars DATEI     eigene Werte statt der Variablen und Felder des Belegs,\n"
    "                   wie bei orvan render\n"
    "  --locale NAME    Regionaleinstellungen, z. B. de_DE (Vorgabe: die dieses\n"
    "                   Rechners)\n"
    "  --job IID        einen Auftrag aus der Tabelle tblbonomatdata zeigen, so\n"
    "                   wie bonomat ihn druckt (Belegart, Druckdaten, Layout und\n"
    "                   Druckereinstellungen des Auftrags); er bleibt in der\n"
    "                   Tabelle und wird nicht gedruckt\n"
    "  --database DB    local:VERZEICHNIS (SQLite) oder server:RECHNER:PORT/NAME\n"
    "  --user NAME      Benutzer am Server\n"
    "  --password-file DATEI\n"
    "                   Kennwort aus der ersten Zeile der Datei; sonst aus der\n"
    "                   Umgebungsvariablen ORVAN_DB_PASSWORD\n\n"
    "FENSTER:\n"
    "  --view ANSICHT   seite (Vorgabe), thermo (die Punkte des Bondruckers) oder\n"
    "                   beide nebeneinander\n"
    "  --zoom STUFE     breite (Seitenbreite, Vorgabe), 100 oder 200\n"
    "  --page N         mit Seite N beginnen\n"
    "  --snapshot DATEI.png\n"
    "                   das Fenster einmal zeichnen, als PNG speichern und enden\n"
    "                   (ohne Bildschirm; für Dokumentation und Tests)\n\n"
    "Exit-Code 0: Fenster geschlossen oder Bild gespeichert; 1: Eingabe abgelehnt\n"
    "(mit --snapshot auch: der Druck schlug fehl); 2: falscher Aufruf.\n");
const QString Summary = QStringLiteral("Layout mit Druckdaten in einem Fenster zeigen, neu bei "
                                       "jeder Änderung");
// Arguments fill %1 option, %2 allowed, %3 value; with --zoom 150 the message reads "--zoom
// erwartet breite, 100 oder 200, nicht '150'".
QString badChoice(const QString &option, const QString &value, const QString &allowed)
{
    return QStringLiteral("%1 erwartet %2, nicht '%3'").arg(option, allowed, value);
}
// A queued job brings its own print data, so a --data beside --job is refused rather than silently
// ignored.
const QString DataOrJob = QStringLiteral("entweder --data oder --job angeben, nicht beides");
const QString JobNeedsDatabase = QStringLiteral("--job braucht --database");
// Used for "-" given as --layout, --printer, --data or --vars, because these files are watched for
// changes.
const QString NoStdin = QStringLiteral("die Vorschau liest keine Standardeingabe; bitte eine "
                                       "Datei angeben (sie wird beobachtet)");
const QString BadSnapshot = QStringLiteral("--snapshot erwartet eine Datei auf .png");
QString snapshotFailed(const QString &file)
{
    return QStringLiteral("%1 kann nicht geschrieben werden").arg(file);
}
QString jobTitle(qint32 iid)
{
    return QStringLiteral("Auftrag %1").arg(iid);
}
} // namespace text

// An empty string or empty optional means the option was not given; page stays 1-based as typed
// and is made 0-based only when handed to the window.
struct Options
{
    QString layout, printer, data, vars, database, user, passwordFile, snapshot;
    std::optional<qint32> kind;
    std::optional<qint32> job;
    std::optional<QLocale> locale;
    PreviewWindow::View view = PreviewWindow::View::Page;
    PreviewWindow::Zoom zoom = PreviewWindow::Zoom::FitWidth;
    int page = 1;
};

// On nullopt the reason has already been reported and run returns Usage; values are stored as they
// come, and combinations are checked after the loop.
std::optional<Options> parseOptions(const QStringList &args)
{
    Options o;
    QSet<QString> seen;
    // Every option whose value is kept as a plain string, mapped to the field it fills, so a
    // single lookup stores it.
    const QHash<QString, QString *> files{{QStringLiteral("--layout"), &o.layout},
                                          {QStringLiteral("--printer"), &o.printer},
                                          {QStringLiteral("--data"), &o.data},
                                          {QStringLiteral("--vars"), &o.vars},
                                          {QStringLiteral("--database"), &o.database},
                                          {QStringLiteral("--user"), &o.user},
                                          {QStringLiteral("--password-file"), &o.passwordFile},
                                          {QStringLiteral("--snapshot"), &o.snapshot}};
    // Options whose values are parsed or checked one by one in the branches below.
    const QStringList others{QStringLiteral("--kind"),   QStringLiteral("--job"),
                             QStringLiteral("--locale"), QStringLiteral("--view"),
                             QStringLiteral("--zoom"),   QStringLiteral("--page")};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Every argument must be a known option, so a bare file name or a misspelt option ends
        // parsing here.
        if (!files.contains(a) && !others.contains(a)) {
            error(Name, usage::unknownArgument(Name, a));
            return std::nullopt;
        }
        // optionValue is handed the index and the set of options seen so far; a nullopt ends
        // parsing with Usage.
        const std::optional<QString> given = optionValue(Name, args, &i, seen);
        if (!given)
            return std::nullopt;
        const QString &value = *given;
        // files.value yields nullptr for options not in the table, which sends the others to the
        // branches below.
        if (QString *target = files.value(a)) {
            *target = value;
        } else if (a == u"--kind") {
            o.kind = parseKind(Name, value);
            if (!o.kind)
                return std::nullopt;
        } else if (a == u"--job") {
            bool ok = false;
            // toInt clears ok on text such as "12a", and the check below also refuses 0 and
            // negative numbers, so "--job 0" is an error.
            o.job = value.toInt(&ok);
            if (!ok || *o.job <= 0) {
                error(Name, QStringLiteral("--job erwartet die Nummer (iid) eines Auftrags, "
                                           "nicht '%1'")
                                .arg(value));
                return std::nullopt;
            }
        } else if (a == u"--locale") {
            o.locale = parseLocale(Name, value);
            if (!o.locale)
                return std::nullopt;
        } else if (a == u"--view") {
            if (value == u"seite")
                o.view = PreviewWindow::View::Page;
            else if (value == u"thermo")
                o.view = PreviewWindow::View::Thermal;
            else if (value == u"beide")
                o.view = PreviewWindow::View::Both;
            else {
                error(Name, text::badChoice(a, value, QStringLiteral("seite, thermo oder beide")));
                return std::nullopt;
            }
        } else if (a == u"--zoom") {
            if (value == u"breite")
                o.zoom = PreviewWindow::Zoom::FitWidth;
            else if (value == u"100")
                o.zoom = PreviewWindow::Zoom::Actual;
            else if (value == u"200")
                o.zoom = PreviewWindow::Zoom::Double;
            else {
                error(Name, text::badChoice(a, value, QStringLiteral("breite, 100 oder 200")));
                return std::nullopt;
            }
        } else {
            // The only option left in others at this point is --page.
            bool ok = false;
            o.page = value.toInt(&ok);
            if (!ok || o.page < 1) {
                error(Name, text::badChoice(a, value, QStringLiteral("eine Seitenzahl ab 1")));
                return std::nullopt;
            }
        }
    }
    // With --job the layout is optional, since the job carries one; only the data conflict and the
    // database are checked.
    if (o.job) {
        if (!o.data.isEmpty()) {
            error(Name, text::DataOrJob);
            return std::nullopt;
        }
        if (o.database.isEmpty()) {
            error(Name, text::JobNeedsDatabase);
            return std::nullopt;
        }
    } else {
        // Checked in this order, so with none given the message names --layout first.
        for (const auto &[option, missing] :
             {std::pair{"--layout", o.layout.isEmpty()}, std::pair{"--kind", !o.kind.has_value()},
              std::pair{"--data", o.data.isEmpty()}}) {
            if (missing) {
                error(Name, usage::missingOption(Name, QLatin1String(option)));
                return std::nullopt;
            }
        }
    }
    // "-" is refused only for the watched files; --database, --user and --snapshot are not files
    // the preview observes.
    for (const QString *file : {&o.layout, &o.printer, &o.data, &o.vars}) {
        if (*file == u"-") {
            error(Name, text::NoStdin);
            return std::nullopt;
        }
    }
    // The suffix is compared in lower case, so shot.PNG is accepted and shot.jpg is refused.
    if (!o.snapshot.isEmpty() && QFileInfo(o.snapshot).suffix().toLower() != u"png") {
        error(Name, text::BadSnapshot);
        return std::nullopt;
    }
    return o;
}

int run(const QStringList &args)
{
    const std::optional<Options> o = parseOptions(args);
    if (!o)
        return Usage;

    // The command-line values go in first; with --job, loadQueuedJob receives this same source and
    // can fill it further.
    PreviewSource source;
    source.layoutFile = o->layout;
    source.printerFile = o->printer;
    source.dataFile = o->data;
    source.varsFile = o->vars;
    source.kind = o->kind;
    source.locale = o->locale;
    // The title is the layout's file name, /tmp/bon.xml giving bon.xml; a job shown without
    // --layout is titled "Auftrag 42" further down.
    QString title = o->layout.isEmpty() ? QString() : QFileInfo(o->layout).fileName();
    if (o->job) {
        TOpenDatabase db;
        // A nonzero code from opening the database is already the command's exit code and is
        // returned as is.
        if (const int code = openDatabaseOption(Name, o->database, o->user, o->passwordFile, db))
            return code;
        QString why;
        if (!loadQueuedJob(db.database.get(), *o->job, &source, &why)) {
            error(Name, why);
            return Failed;
        }
        if (title.isEmpty())
            title = text::jobTitle(*o->job);
    }

    // Before the window is built: its shortcuts and Qt's dialogs take their
    // texts from the translator when they are created.
    InstallQtTranslations();

    // The window shows the engine's warnings in its list; on standard error
    // they would only repeat it.
    QString rules = QStringLiteral("orvan.report*.warning=false\n"
                                   "orvan.printing.engine.warning=false");
    // The offscreen platform of a snapshot warns without a category that it
    // cannot pass size hints on, which means nothing to whoever asked for a
    // picture; our own messages all have categories.
    if (!o->snapshot.isEmpty())
        rules += QStringLiteral("\ndefault.warning=false");
    QLoggingCategory::setFilterRules(rules);
    PreviewModel model(source);
    PreviewWindow window(&model, title);
    // Also fixes the size of the picture a snapshot saves, since grab captures the window as it
    // is.
    window.resize(1000, 860);
    window.setZoom(o->zoom);
    window.setView(o->view);
    // The first processEvents lets show take effect before rendering, and the second lets the page
    // change paint before the window is grabbed.
    if (!o->snapshot.isEmpty()) {
        window.show();
        QApplication::processEvents();
        window.renderNow();
        // --page 3 becomes page index 2.
        window.setPage(o->page - 1);
        QApplication::processEvents();
        // Nobody reads the window's warning list in a snapshot, so its warnings go to standard
        // error instead.
        for (const PreviewWarning &w : model.warnings())
            error(Name, w.text());
        if (!window.grab().save(o->snapshot, "PNG")) {
            error(Name, text::snapshotFailed(o->snapshot));
            return Failed;
        }
        // The saved file is named on standard output only after the save succeeded.
        print(QDir::toNativeSeparators(o->snapshot) + u'\n');
        // The picture is kept even when the print failed, yet the failure still makes the exit
        // code Failed.
        if (!model.error().isEmpty()) {
            error(Name, model.error());
            return Failed;
        }
        return Ok;
    }
    // Interactive use always ends with Ok once the event loop returns, print errors included,
    // because they are shown in the window.
    window.show();
    window.renderNow();
    window.setPage(o->page - 1);
    QApplication::exec();
    return Ok;
}

} // namespace

// The entry that the command table uses to list, describe and run the preview.
Command previewCommand()
{
    return {Name, text::Summary, text::Help, run};
}

} // namespace orvan::cli
