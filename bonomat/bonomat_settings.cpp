/*
 * Stores bonomat's database connection. BuildSettings and ParseSettings turn TBonomatSettings into
 * a single XML element and back; SaveSettings writes that text, passed through EncodeSixBitString,
 * into the current user's registry store, and puts a server password into the desktop keyring, or
 * into an owner-only file beside the registry hive when no keyring answers. LoadSettings reads the
 * same way back and fills in the password from the keyring or else the file. ListRemoteDatabases
 * asks a server for its databases, and DatabaseErrorText turns a connection error into a short
 * German sentence.
 */
#include "bonomat_settings.h"

#include "orvan_registry.h"
#include "orvandb.h"
#include "sixbit.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <qt6keychain/keychain.h>

#include <memory>

namespace orvan {

// The category logs at info level and above by default.
Q_LOGGING_CATEGORY(lcBonomatSettings, "orvan.bonomat.settings", QtInfoMsg)

namespace {

// Every text read from stored XML is cut to this many characters.
constexpr qsizetype MaxText = 255;
// Sub-key of the window properties below the application key.
const QString PropertiesKey = QStringLiteral("Orvan Bonomat\\WinSettings");
const QString KeyringService = QStringLiteral("Orvan Bonomat");
const QString PasswordFileName = QStringLiteral("Orvan Bonomat.password");
// How long a keyring may take to answer before the file is used.
constexpr int KeyringTimeoutMs = 5000;

QString cut(const QString &text)
{
    return text.left(MaxText);
}

bool parseBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    return t == u"true" || t == u"1" || t == u"yes";
}

// The keyring entry names the connection, so that a changed server or user
// never gets the password of the previous one.
QString keyringKey(const TDatabaseSettings &s)
{
    // A user "kasse" on server "db1", port 5432, database "shop" gives the key
    // "kasse@db1:5432/shop"; changing any of the four gives a different key.
    return QStringLiteral("%1@%2:%3/%4").arg(s.UserName, s.Server).arg(s.Port).arg(s.DatabaseName);
}

// Whether a desktop keyring can answer at all: without a session bus (a
// service, a test, a box without desktop) asking would only wait.
bool keyringReachable()
{
    // A set variable turns the keyring off even when its value is empty.
    if (qEnvironmentVariableIsSet("ORVAN_NO_KEYRING"))
        return false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // Without the bus address in the environment, the session bus socket in XDG_RUNTIME_DIR is
    // looked for instead.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Runs a keyring job to its end (or the time-out); false when the keyring
// did not do it.
bool runKeyringJob(QKeychain::Job *job, QString *secret = nullptr)
{
    struct Outcome
    {
        bool finished = false;
        bool ok = false;
        QString text;
    };
    // The finished handler holds its own reference to the outcome, so it never writes into a
    // destroyed local.
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    // The job deletes itself once it has finished, which is why callers create it with new and
    // never delete it.
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job *j) {
        outcome->finished = true;
        outcome->ok = j->error() == QKeychain::NoError;
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j))
            outcome->text = read->textData();
        loop.quit();
    });
    // After five seconds without an answer the loop ends with finished still false, so the
    // function returns false and callers fall back to the password file.
    QTimer::singleShot(KeyringTimeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job that finishes inside start() has already called quit, and that quit would not end a
    // loop started afterwards; without this check the call would wait for the full time-out.
    if (!outcome->finished)
        loop.exec();
    if (secret)
        *secret = outcome->text;
    // A job that finished with an error, including one that found no entry, also counts as failed.
    return outcome->finished && outcome->ok;
}

QString passwordFilePath()
{
    // The file lies in the same folder as the current user's registry hive file.
    return QFileInfo(TOrvanRegistry::HiveFileName(Current_User)).absolutePath() + u'/' +
           PasswordFileName;
}

// The file holds one line: the keyring key, a tab, the password.
std::optional<QString> readPasswordFile(const QString &key)
{
    QFile f(passwordFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first line is read; readLine keeps its newline, which the next step removes.
    QString line = QString::fromUtf8(f.readLine());
    if (line.endsWith(u'\n'))
        line.chop(1);
    const qsizetype tab = line.indexOf(u'\t');
    // A line whose key differs, because the server, port, user or database has changed, gives no
    // password at all.
    if (tab < 0 || line.left(tab) != key)
        return std::nullopt;
    // The password is everything after the first tab, so a tab inside it is kept.
    return line.mid(tab + 1);
}

bool writePasswordFile(const QString &key, const QString &password, QString *error)
{
    const QString path = passwordFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes into a temporary file and replaces the old file only on commit, so a failed
    // write leaves the earlier file whole.
    QSaveFile f(path);
    // Owner-only before a byte of the secret is written.
    if (!f.open(QIODevice::WriteOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error =
                QStringLiteral("Kennwortdatei %1 nicht schreibbar: %2").arg(path, f.errorString());
        return false;
    }
    f.write((key + u'\t' + password + u'\n').toUtf8());
    // A failed commit leaves the earlier password file in place.
    if (!f.commit()) {
        if (error)
            *error =
                QStringLiteral("Kennwortdatei %1 nicht schreibbar: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

std::unique_ptr<TOrvanRegistry> propertiesStore()
{
    auto store = std::make_unique<TOrvanRegistry>();
    // These settings make the store read and write the current user's registry storage below
    // PropertiesKey.
    store->SetStorage(arRegistry);
    store->SetRegRootKey(Current_User);
    store->SetRegSubKey(PropertiesKey);
    return store;
}

} // namespace

QString BuildSettings(const TBonomatSettings &settings, bool withPassword)
{
    const TDatabaseSettings &d = settings.Database;
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("Database"));
    xml.writeAttribute(QStringLiteral("dbid"), QString::number(settings.DbId));
    xml.writeAttribute(QStringLiteral("name"), settings.Name);
    xml.writeAttribute(QStringLiteral("remote"),
                       d.Remote ? QStringLiteral("true") : QStringLiteral("false"));
    // Only the fields of the chosen kind are written: a local entry carries no server data, and a
    // server entry carries no data folder.
    if (d.Remote) {
        xml.writeAttribute(QStringLiteral("server"), d.Server);
        xml.writeAttribute(QStringLiteral("port"), QString::number(d.Port));
        xml.writeAttribute(QStringLiteral("username"), d.UserName);
        // The password attribute is written only when withPassword is true.
        if (withPassword)
            xml.writeAttribute(QStringLiteral("password"), d.Password);
        xml.writeAttribute(QStringLiteral("dbname"), d.DatabaseName);
    } else {
        xml.writeAttribute(QStringLiteral("datadir"), d.DataFolder);
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // Written into a string, QXmlStreamWriter leaves the encoding out.
    text.replace(QStringLiteral("<?xml version=\"1.0\"?>"),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    return text;
}

std::optional<TBonomatSettings> ParseSettings(const QString &text, QString *error,
                                              TBonomatSettings *readable)
{
    TBonomatSettings s;
    // Port starts at 0, so a stored entry without a port attribute reads as port 0.
    s.Database.Port = 0;
    // readable gets the defaults before anything can fail, so an early return still leaves it set.
    if (readable)
        *readable = s;
    // An empty text is not an error: with nothing stored, the defaults come back and error stays
    // untouched.
    if (text.isEmpty())
        return s;
    QXmlStreamReader xml(text);
    // False when the text holds no start element at all, for example when it is not XML.
    if (!xml.readNextStartElement()) {
        if (error)
            *error =
                QStringLiteral("Gespeicherte Verbindung ist kein XML: %1").arg(xml.errorString());
        return std::nullopt;
    }
    // The element name is compared without case; under any other root element no field is read,
    // and the defaults come back if the rest is well-formed.
    if (xml.name().toString().toLower() == u"database") {
        const QXmlStreamAttributes a = xml.attributes();
        // Attribute names are also compared without case; a missing attribute gives an empty
        // string, which toInt turns into 0 and parseBool into false.
        const auto value = [&a](const char *name) {
            for (const QXmlStreamAttribute &attr : a) {
                if (attr.name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    return attr.value().toString();
            }
            return QString();
        };
        s.DbId = value("dbid").toInt();
        s.Name = cut(value("name"));
        s.Database.Remote = parseBool(value("remote"));
        if (s.Database.Remote) {
            s.Database.Server = cut(value("server"));
            s.Database.Port = value("port").toInt();
            s.Database.UserName = cut(value("username"));
            s.Database.Password = cut(value("password"));
            s.Database.DatabaseName = cut(value("dbname"));
        } else {
            s.Database.DataFolder = cut(value("datadir"));
        }
    }
    // readable gets the fields before the rest of the document is checked, so a caller can still
    // show them when a later syntax error makes the result nullopt.
    if (readable)
        *readable = s;
    // Reading to the end catches broken XML after the element, which readNextStartElement alone
    // would not see.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        if (error)
            *error = QStringLiteral("Gespeicherte Verbindung ist kein gültiges XML: %1")
                         .arg(xml.errorString());
        return std::nullopt;
    }
    return s;
}

namespace {

// The password of a server entry from the keyring or the owner-only file.
void fetchPassword(TBonomatSettings &s)
{
    // A password stored in the XML itself, or a local database, needs no lookup.
    if (!s.Database.Remote || !s.Database.Password.isEmpty())
        return;
    const QString key = keyringKey(s.Database);
    if (keyringReachable()) {
        auto *job = new QKeychain::ReadPasswordJob(KeyringService);
        job->setKey(key);
        QString secret;
        // On a time-out or an error, a missing entry included, the lookup falls through to the
        // file.
        if (runKeyringJob(job, &secret)) {
            s.Database.Password = secret;
            return;
        }
    }
    if (const auto fromFile = readPasswordFile(key))
        s.Database.Password = *fromFile;
    else
        qCInfo(lcBonomatSettings) << "kein Kennwort für die gespeicherte Verbindung gefunden";
}

} // namespace

std::optional<TBonomatSettings> LoadSettings(QString *error, TBonomatSettings *readable)
{
    auto store = propertiesStore();
    const QString stored =
        store->ReadSectionString(QString::fromLatin1(BonomatSettingsSection),
                                 QString::fromLatin1(BonomatSettingsValue), false, QString());
    // Nothing stored decodes to an empty text, which ParseSettings turns into the defaults.
    std::optional<TBonomatSettings> s = ParseSettings(DecodeSixBitString(stored), error, readable);
    if (s) {
        fetchPassword(*s);
        if (readable)
            *readable = *s;
    } else if (readable) {
        // When parsing fails, the fields that were read still get their password, so a caller can
        // offer them for correction.
        fetchPassword(*readable);
    }
    return s;
}

bool SaveSettings(const TBonomatSettings &settings, QString *error)
{
    // Only the registry write is guarded; an exception from it becomes the error text, and the
    // password is then left untouched.
    try {
        auto store = propertiesStore();
        store->WriteSectionString(QString::fromLatin1(BonomatSettingsSection),
                                  QString::fromLatin1(BonomatSettingsValue),
                                  EncodeSixBitString(BuildSettings(settings)));
    } catch (const std::exception &e) {
        if (error)
            *error =
                QStringLiteral("Verbindung nicht gespeichert: %1").arg(QString::fromUtf8(e.what()));
        return false;
    }
    const TDatabaseSettings &d = settings.Database;
    // A local connection, or one without a password, removes the file, so no stale password is
    // left on disk for it.
    if (!d.Remote || d.Password.isEmpty()) {
        QFile::remove(passwordFilePath());
        return true;
    }
    const QString key = keyringKey(d);
    // On failure the keyring is reported in the log and the password goes to the file; without a
    // reachable keyring it goes to the file directly.
    if (keyringReachable()) {
        auto *job = new QKeychain::WritePasswordJob(KeyringService);
        job->setKey(key);
        job->setTextData(d.Password);
        if (runKeyringJob(job)) {
            // A copy left in the file from a run without keyring would
            // outlive the one in the keyring.
            QFile::remove(passwordFilePath());
            return true;
        }
        qCInfo(lcBonomatSettings) << "Schlüsselbund nicht verfügbar, Kennwort in Datei"
                                  << passwordFilePath();
    }
    return writePasswordFile(key, d.Password, error);
}

QStringList ListRemoteDatabases(const TDatabaseSettings &settings, QString *error)
{
    // Both callbacks set cont to false and touch nothing else, so the session gets no login data
    // or password beyond the ones passed in.
    const TRemoteLoginEvent declineLogin = [](TOrvanSession *, QString &, QString &, bool &cont) {
        cont = false;
    };
    const TPasswordEvent declinePassword = [](TOrvanSession *, bool &cont) { cont = false; };
    QStringList names;
    QString why;
    // Every exception, whatever its type, ends up as a reason text instead of leaving the
    // function.
    try {
        auto session = CreateSession(true, settings.Server, settings.Port, declineLogin,
                                     declinePassword, settings.UserName, settings.Password);
        if (!session->GetRemoteDatabaseNames(names))
            why = session->errorString();
    } catch (const std::exception &e) {
        why = QString::fromUtf8(e.what());
    } catch (...) {
        why = QStringLiteral("unbekannter Fehler");
    }
    // On any failure the names already read are dropped, the raw reason is logged, and the caller
    // gets the readable text.
    if (!why.isEmpty()) {
        names.clear();
        qCWarning(lcBonomatSettings).noquote()
            << "Datenbanken des Servers" << settings.Location() << "nicht lesbar:" << why;
        if (error)
            *error = DatabaseErrorText(settings, why);
    }
    return names;
}

QString DatabaseErrorText(const TDatabaseSettings &settings, const QString &reason)
{
    // libpq and the server speak the machine's language: English or German.
    const auto has = [&reason](const char *text) {
        // Substrings match without case, so "Connection refused" and "connection refused" lead to
        // the same message.
        return reason.contains(QString::fromUtf8(text), Qt::CaseInsensitive);
    };
    const QString server = QStringLiteral("%1:%2").arg(settings.Server).arg(settings.Port);
    // The first pattern that matches wins: a reason such as "FATAL: password authentication failed
    // for user" gives the message about a wrong user or password.
    if (has("den Datenordner gibt es nicht"))
        return QStringLiteral("Den Datenordner %1 gibt es nicht.").arg(settings.DataFolder);
    if (has("timeout expired") || has("timed out") || has("Timeout abgelaufen"))
        return QStringLiteral("Der Server %1 antwortet nicht (Zeit abgelaufen).").arg(server);
    if (has("connection refused") || has("Verbindungsaufbau abgelehnt"))
        return QStringLiteral("Der Server %1 nimmt keine Verbindung an: läuft er, und stimmt "
                              "der Port?")
            .arg(server);
    if (has("could not translate host name") || has("name or service not known") ||
        has("nicht in Adresse übersetzen"))
        return QStringLiteral("Den Rechner %1 kennt das Netz nicht.").arg(settings.Server);
    if (has("password authentication failed") || has("no password supplied") ||
        has("Passwort-Authentifizierung"))
        return QStringLiteral("Der Server %1 weist Benutzer %2 ab: Benutzer oder Kennwort "
                              "falsch.")
            .arg(server, settings.UserName);
    if (has("keine Verbindung zur Datenbank"))
        return QStringLiteral("Keine Verbindung zur Datenbank.");
    // A reason that matches no pattern is passed on unchanged after a general sentence.
    return QStringLiteral("Datenbank nicht erreichbar: %1").arg(reason);
}

} // namespace orvan
