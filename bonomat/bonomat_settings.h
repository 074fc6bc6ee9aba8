#pragma once

// The connection bonomat keeps between runs: one value "Database" in the
// window-property section "BonomatDialog" of the user's settings, an XML text
// in the six-bit encoding. The password never goes into that value: it lives
// in the desktop's keyring, or, where no keyring answers (a headless box, a
// test), in a file in the user's config folder that only its owner can read.

#include "db_settings.h"

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcBonomatSettings)

// The application title; also the settings key below "Orvan Software" and
// the name of the single-instance lock.
inline constexpr char BonomatTitle[] = "Orvan Bonomat";
// The window-property section and the value that hold the connection.
inline constexpr char BonomatSettingsSection[] = "BonomatDialog";
inline constexpr char BonomatSettingsValue[] = "Database";

// The stored connection record. DbId and Name are carried through load and
// save unchanged (bonomat keeps a single entry, id 0, and edits no name).
// Strings are cut to 255 characters when parsed.
struct TBonomatSettings
{
    qint32 DbId = 0;
    QString Name;
    TDatabaseSettings Database;

    friend bool operator==(const TBonomatSettings &a, const TBonomatSettings &b)
    {
        return a.DbId == b.DbId && a.Name == b.Name && a.Database.Remote == b.Database.Remote &&
               a.Database.DataFolder == b.Database.DataFolder &&
               a.Database.Server == b.Database.Server && a.Database.Port == b.Database.Port &&
               a.Database.UserName == b.Database.UserName &&
               a.Database.Password == b.Database.Password &&
               a.Database.DatabaseName == b.Database.DatabaseName;
    }
};

// The XML text of a record: version 1.0, UTF-8, one element "Database" with
// dbid, name, remote, then server, port, username, dbname (remote) or
// datadir (local). The password is left out unless withPassword is set (only
// for callers that keep the text in memory).
QString BuildSettings(const TBonomatSettings &settings, bool withPassword = false);

// The record of an XML text. An empty text, or a root other than "Database"
// (compared in lower case), gives the zero record: a local entry with an
// empty data folder. Text that is not XML gives std::nullopt and a German
// reason in *error.
// *readable receives what could be read in any case: of a text that breaks
// after the element "Database", the element's values; else the zero record.
std::optional<TBonomatSettings> ParseSettings(const QString &text, QString *error = nullptr,
                                              TBonomatSettings *readable = nullptr);

// Reads the stored value (six-bit, then ParseSettings) and, for a server
// entry, its password from the keyring or the owner-only file. Nothing
// stored gives the zero record; an unreadable value std::nullopt with a
// German reason.
// *readable as with ParseSettings (with the stored password), so that a
// connection dialog can start from what was stored.
std::optional<TBonomatSettings> LoadSettings(QString *error = nullptr,
                                             TBonomatSettings *readable = nullptr);

// Writes the record (without password) and stores the password apart; a
// local entry removes a stored password. False with a German reason.
bool SaveSettings(const TBonomatSettings &settings, QString *error = nullptr);

// The databases a server offers, for the connection dialog's "Laden";
// empty when the server cannot be reached, and *error says why in German.
// Blocks up to the connection time-out: call it off the window's thread.
QStringList ListRemoteDatabases(const TDatabaseSettings &settings, QString *error = nullptr);

// A reason of the database layer (whose texts are English, and the server's
// in the server's language) as a German sentence for a window: the common
// causes by name, anything else with the original text after it.
QString DatabaseErrorText(const TDatabaseSettings &settings, const QString &reason);

} // namespace orvan
