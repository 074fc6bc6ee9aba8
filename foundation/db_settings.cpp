/*
 * Converts database locations between their command-line text and TDatabaseSettings, and opens a
 * session with its database from such settings. Location writes the text form that
 * ParseDatabaseLocation reads. OpenDatabase passes the settings to CreateSession and
 * CreateDatabase and keeps both in one TOpenDatabase.
 */
#include "db_settings.h"

#include "orvandb.h"

#include <QRegularExpression>

namespace orvan {

TOpenDatabase::TOpenDatabase() = default;
TOpenDatabase::TOpenDatabase(TOpenDatabase &&) noexcept = default;
TOpenDatabase &TOpenDatabase::operator=(TOpenDatabase &&) noexcept = default;

TOpenDatabase::~TOpenDatabase()
{
    // A database must go before the session it belongs to.
    database.reset();
    session.reset();
}

QString TDatabaseSettings::Location() const
{
    if (!Remote)
        return QStringLiteral("local:") + DataFolder;
    // An address with a colon gets brackets so that the port stays separable: Server "::1", Port
    // 5432 and DatabaseName "lager" give "server:[::1]:5432/lager". The port is always written.
    const QString host = Server.contains(QLatin1Char(':')) ? u'[' + Server + u']' : Server;
    return QStringLiteral("server:%1:%2/%3").arg(host).arg(Port).arg(DatabaseName);
}

std::optional<TDatabaseSettings> ParseDatabaseLocation(const QString &text, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<TDatabaseSettings> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    TDatabaseSettings s;
    if (text.startsWith(QLatin1String("server:"))) {
        static const QRegularExpression form(
            QStringLiteral(R"(^server:(\[[^\]]+\]|[^:/\[\]]+)(?::(\d{1,5}))?/(.+)$)"));
        const auto m = form.match(text);
        // A malformed "server:" text fails here rather than falling back to a local directory.
        if (!m.hasMatch())
            return fail(QStringLiteral("Datenbank '%1' hat nicht die Form "
                                       "server:RECHNER:PORT/NAME")
                            .arg(text));
        s.Remote = true;
        s.Server = m.captured(1);
        // A bracketed host such as "[fe80::1]" loses its brackets, so Server holds the bare
        // address.
        if (s.Server.startsWith(QLatin1Char('[')))
            s.Server = s.Server.mid(1, s.Server.size() - 2);
        if (!m.captured(2).isEmpty()) {
            s.Port = m.captured(2).toInt();
            // The pattern allows up to five digits, so "0" or "70000" are caught here. Without a
            // port the default 5432 stays.
            if (s.Port < 1 || s.Port > 65535)
                return fail(
                    QStringLiteral("Port %1 liegt nicht zwischen 1 und 65535").arg(m.captured(2)));
        }
        s.DatabaseName = m.captured(3);
        return s;
    }
    QString dir = text;
    if (dir.startsWith(QLatin1String("local:")))
        dir = dir.mid(6);
    // Only an empty text, or "local:" with nothing after it, is rejected.
    if (dir.isEmpty())
        return fail(QStringLiteral("kein Datenbankverzeichnis angegeben (local:VERZEICHNIS)"));
    s.DataFolder = dir;
    return s;
}

TOpenDatabase OpenDatabase(const TDatabaseSettings &settings)
{
    TOpenDatabase open;
    open.session = CreateSession(settings.Remote, settings.Server, settings.Port, {}, {},
                                 settings.UserName, settings.Password);
    // A remote database is named by DatabaseName, a local one by its directory.
    open.database = CreateDatabase(settings.Remote ? settings.DatabaseName : settings.DataFolder,
                                   settings.Remote, open.session->SessionName());
    return open;
}

} // namespace orvan
