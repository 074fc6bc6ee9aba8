#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace orvan {

class TOrvanSession;
class TOrvanDatabase;

// Where a program finds its database: a local database directory, or a
// database on a PostgreSQL server. The password is kept here only in memory;
// it is never logged or shown.
struct TDatabaseSettings
{
    bool Remote = false;
    QString DataFolder;   // local
    QString Server;       // remote: host name or address
    int Port = 5432;      // remote
    QString UserName;     // remote
    QString Password;     // remote
    QString DatabaseName; // remote

    // The form every program's command line uses: "local:DIR" or
    // "server:HOST:PORT/NAME" (port optional, an IPv6 address in brackets).
    QString Location() const;
};

// Parses "local:DIR" or "server:HOST[:PORT]/NAME". A text without a prefix is
// taken as a local directory. std::nullopt with a German reason in *error.
std::optional<TDatabaseSettings> ParseDatabaseLocation(const QString &text,
                                                       QString *error = nullptr);

// An open connection: the session owns nothing of the database, so both are
// kept together and freed in the right order (database first).
struct TOpenDatabase
{
    std::unique_ptr<TOrvanSession> session;
    std::unique_ptr<TOrvanDatabase> database;
    ~TOpenDatabase();
    TOpenDatabase();
    TOpenDatabase(TOpenDatabase &&) noexcept;
    TOpenDatabase &operator=(TOpenDatabase &&) noexcept;
};

// Creates a session and a database for the settings and connects. The
// database may be unconnected: test database->Connected() and errorString().
TOpenDatabase OpenDatabase(const TDatabaseSettings &settings);

} // namespace orvan
