/*
 * Implements the sql subcommand. It opens the database given by --database, splits the SQL text
 * into statements and runs them in order on one connection. Rows of each result go to standard
 * output as tab-separated lines, with each value escaped by fieldText. The first statement that
 * fails ends the run with a message that names it through shortened; statements before it stay
 * executed.
 */
#include "cli.h"
#include "db_settings.h"
#include "orvandb.h"

#include <QFile>

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("sql");

// Renders one field for the tab-separated row format; a null field is written as the word NULL.
QString fieldText(const TOrvanField &f)
{
    if (f.IsNull())
        return QStringLiteral("NULL");
    // Tabs and line breaks inside a value would break the row format.
    QString text = f.AsString();
    // Backslashes are doubled first, so the backslashes added by the following escapes are not
    // doubled again. A value a<TAB>b becomes a\tb, while a literal a\tb becomes a\\tb.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return text;
}

// Standard error may go to the journal: the statement is named with its
// values masked, like the database layer names it in its message.
QString shortened(const QString &statement)
{
    // Literals are masked before whitespace is collapsed. Anything longer than 60 characters is
    // cut to 57 characters plus three dots, so the shown text never exceeds 60.
    QString s = TSqlDialect::MaskLiterals(statement).simplified();
    return s.size() > 60 ? s.left(57) + QStringLiteral("...") : s;
}

// Options may come in any order. The first argument that is - or does not start with - is taken as
// the SQL text; a second such argument is reported as unknown.
int run(const QStringList &argsIn)
{
    QStringList args = argsIn;
    QString location, user, passwordFile, text;
    bool header = false, haveText = false;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        // Moves the option's value from the next argument into the target; false when the option
        // was the last argument.
        auto value = [&](QString &into) {
            if (args.isEmpty())
                return false;
            into = args.takeFirst();
            return true;
        };
        if (a == QLatin1String("--database")) {
            // The comma operator writes the message through error and then returns Usage as the
            // exit code.
            if (!value(location))
                return error(Name, QStringLiteral("--database erwartet einen Wert")), Usage;
        } else if (a == QLatin1String("--user")) {
            if (!value(user))
                return error(Name, QStringLiteral("--user erwartet einen Wert")), Usage;
        } else if (a == QLatin1String("--password-file")) {
            if (!value(passwordFile))
                return error(Name, QStringLiteral("--password-file erwartet eine Datei")), Usage;
        } else if (a == QLatin1String("--header")) {
            header = true;
        } else if (!haveText && (a == QLatin1String("-") || !a.startsWith(QLatin1Char('-')))) {
            text = a;
            haveText = true;
        } else {
            return error(Name, QStringLiteral("unbekanntes Argument '%1'").arg(a)), Usage;
        }
    }
    if (location.isEmpty())
        return error(Name, QStringLiteral("--database fehlt (siehe orvan sql --help)")), Usage;
    QString why;
    auto settings = ParseDatabaseLocation(location, &why);
    if (!settings)
        return error(Name, why), Usage;
    // User and password are only set for a remote server; for a local database, --user and
    // --password-file are accepted but not used.
    if (settings->Remote) {
        settings->UserName = user;
        // The password never appears on the command line, where every user
        // of the machine could read it.
        if (!passwordFile.isEmpty()) {
            QFile f(passwordFile);
            if (!f.open(QIODevice::ReadOnly))
                return error(Name, QStringLiteral("Kennwortdatei '%1' kann nicht gelesen werden")
                                       .arg(passwordFile)),
                       Failed;
            // Only the first line of the file counts, with the line break and surrounding
            // whitespace trimmed.
            settings->Password = QString::fromUtf8(f.readLine()).trimmed();
        } else {
            settings->Password = qEnvironmentVariable("ORVAN_DB_PASSWORD");
        }
    }
    // Without a text argument, or with -, the whole of standard input is read as UTF-8.
    if (!haveText || text == QLatin1String("-")) {
        bool ok = false;
        text = QString::fromUtf8(readAllStdin(&ok));
        if (!ok)
            return error(Name, QStringLiteral("Standardeingabe kann nicht gelesen werden")), Failed;
    }
    const QStringList statements = TSqlDialect::SplitStatements(text);
    // Text that yields no statement is a usage error, reported before any connection is made.
    if (statements.isEmpty())
        return error(Name, QStringLiteral("keine SQL-Anweisung angegeben")), Usage;

    TOpenDatabase db = OpenDatabase(*settings);
    if (!db.database->Connected())
        return error(Name, QStringLiteral("Datenbank %1 nicht erreichbar: %2")
                               .arg(settings->Location(), db.database->errorString())),
               Failed;

    for (int i = 0; i < statements.size(); ++i) {
        // A fresh query is used for each statement. A statement that fails to open ends the run
        // with Failed, and the statements before it remain applied.
        TOrvanQuery query(db.database.get());
        query.setSQL(statements[i]);
        if (!query.Open()) {
            error(Name, QStringLiteral("Anweisung %1 (%2) fehlgeschlagen: %3")
                            .arg(i + 1)
                            .arg(shortened(statements[i]), query.errorString()));
            return Failed;
        }
        // Statements without result columns print nothing, not even a header line.
        if (query.FieldCount() == 0)
            continue;
        QString out;
        if (header) {
            QStringList names;
            for (int c = 0; c < query.FieldCount(); ++c)
                names << query.Record().fieldName(c);
            out += names.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
        for (; !query.Eof(); query.Next()) {
            QStringList values;
            for (int c = 0; c < query.FieldCount(); ++c)
                values << fieldText(query.Fields(c));
            out += values.join(QLatin1Char('\t')) + QLatin1Char('\n');
            // The buffer is flushed once it passes 65536 characters, so a large result is never
            // held in memory as a whole.
            if (out.size() > 65536) {
                print(out);
                out.clear();
            }
        }
        // Prints the rows left since the last flush; this may be empty.
        print(out);
    }
    return Ok;
}

} // namespace

Command sqlCommand()
{
    return {Name, QStringLiteral("SQL-Anweisungen in einer Datenbank ausführen"),
            QStringLiteral(
                "Aufruf: orvan sql --database DB [--user NAME] [--password-file DATEI]\n"
                "                  [--header] [TEXT|-]\n\n"
                "Führt die Anweisungen des Textes (durch ; getrennt; ohne TEXT oder mit -\n"
                "von der Standardeingabe) der Reihe nach aus und schreibt die Zeilen jedes\n"
                "Ergebnisses durch Tabulatoren getrennt auf die Standardausgabe (NULL für\n"
                "leere Felder; Tabulator, Zeilenumbruch und \\ als \\t, \\n, \\\\).\n\n"
                "  --database DB   local:VERZEICHNIS (SQLite-Datenbank im Verzeichnis) oder\n"
                "                  server:RECHNER:PORT/NAME (PostgreSQL)\n"
                "  --user NAME     Benutzer am Server\n"
                "  --password-file DATEI\n"
                "                  Kennwort aus der ersten Zeile der Datei; sonst aus der\n"
                "                  Umgebungsvariablen ORVAN_DB_PASSWORD\n"
                "  --header        zuerst eine Zeile mit den Spaltennamen\n\n"
                "Die Anweisungen werden wie in den Programmen übersetzt (AUTOINC, MEMO,\n"
                "EMPTY TABLE IF EXISTS, ...). Bei einem Fehler nennt die Meldung die\n"
                "Anweisung und den Text der Datenbank (Exit-Code 1); frühere Anweisungen\n"
                "bleiben ausgeführt.\n"),
            run};
}

} // namespace orvan::cli
