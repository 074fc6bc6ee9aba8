/*
 * Shows and changes the settings that the programs store, per user or with --machine for the whole
 * machine, through TOrvanRegistry. run splits the arguments into the scope flag and positional
 * ones, checks their count against a table of actions and normalises the key. It then calls list,
 * get, set or remove. Each of these builds its own store with store(), read-only unless it writes,
 * and opens the application key before it uses names. Shown values pass through readShown, so
 * binary data appears as hex, secret names are masked and the stored connection shows its XML with
 * the password replaced. Writes and deletes count as done only when a fresh read-only store
 * confirms them.
 */
#include "bonomat_settings.h"
#include "cli.h"
#include "orvan_registry.h"
#include "sixbit.h"

#include <QRegularExpression>

#include <cstdio>
#include <functional>

namespace orvan::cli {

namespace {

// Passed to error, so every message names this command.
const QString Name = QStringLiteral("settings");
// Shown in place of any secret, and in place of a connection value that cannot be decoded.
const QString Mask = QStringLiteral("********");

// machine picks the Local_Machine root over Current_User; an empty key stands for the
// organisation's key with every program's key below it.
struct Target
{
    bool machine = false;
    QString key; // the application key and its sections, joined by '\'
};

// "Orvan Bonomat/WinSettings" and "Orvan Bonomat\WinSettings\" are the same
// key; the shell makes '/' the easier one to type.
QString normalisedKey(const QString &key)
{
    // Splits on either slash and drops empty parts, so "A/B/" and "\A\\B" both become "A\B".
    return key.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts).join(u'\\');
}

QString hiveFile(const Target &t)
{
    // The file named in messages about missing keys and failed writes, chosen by the same root as
    // store().
    return TOrvanRegistry::HiveFileName(t.machine ? Local_Machine : Current_User);
}

// A store on the key. An empty key is the organisation's key itself, whose
// subkeys are the programs' application keys: "\" below the base path.
std::unique_ptr<TOrvanRegistry> store(const Target &t, bool readOnly)
{
    // No key is open yet; callers open it with OpenAppKey or OpenSection, and read-only stores
    // cannot write.
    auto s = std::make_unique<TOrvanRegistry>();
    s->SetRegRootKey(t.machine ? Local_Machine : Current_User);
    s->SetRegReadOnly(readOnly);
    s->SetRegSubKey(t.key.isEmpty() ? QStringLiteral("\\") : t.key);
    return s;
}

// ---------------------------------------------------------------------------
// Secrets

// bonomat's stored connection: six-bit encoded XML, whose "password"
// attribute (written by older versions, or by hand) is the database password.
bool isBonomatConnection(const QString &key, const QString &name)
{
    // Compared without regard to case, as every key and name in this command.
    const QString connectionKey = QString::fromLatin1(BonomatTitle) +
                                  QStringLiteral("\\WinSettings\\") +
                                  QString::fromLatin1(BonomatSettingsSection);
    return key.compare(connectionKey, Qt::CaseInsensitive) == 0 &&
           name.compare(QLatin1String(BonomatSettingsValue), Qt::CaseInsensitive) == 0;
}

bool isSecretName(const QString &name)
{
    // Matches anywhere in the name, in any case: "DbPasswort", "password" and "Kennwort2" are all
    // treated as secret.
    static const QRegularExpression secret(QStringLiteral("passwor[dt]|kennwort"),
                                           QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

// What may be shown of a value: secrets masked, bonomat's connection readable
// with its password masked.
QString shownValue(const QString &key, const QString &name, const QString &value)
{
    // An empty value stays empty, so an unset password shows as empty rather than masked.
    if (value.isEmpty())
        return value;
    if (isSecretName(name))
        return Mask;
    if (!isBonomatConnection(key, name))
        return value;
    const auto decoded = DecodeSixBit(value);
    // A value that does not decode is masked whole rather than shown as encoded text.
    if (!decoded)
        return Mask;
    QString xml = QString::fromUtf8(*decoded);
    // Allows spaces around "=" and either quote style; the \b keeps a name such as "dbpassword"
    // from matching.
    static const QRegularExpression password(
        QStringLiteral("(\\bpassword\\s*=\\s*)(\"[^\"]*\"|'[^']*')"),
        QRegularExpression::CaseInsensitiveOption);
    // Keeps the attribute name and writes the mask in double quotes: password='x' becomes
    // password="********".
    xml.replace(password, QStringLiteral("\\1\"") + Mask + u'"');
    return xml;
}

// A list line must stay one line; `get` gives the value as it is.
QString oneLine(QString text)
{
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    text.replace(u'\t', QStringLiteral("\\t"));
    return text;
}

QString hex(const QByteArray &bytes)
{
    // Lower-case hex after the prefix, so the bytes 0x01 0xAB are shown as "hex:01ab".
    return QStringLiteral("hex:") + QString::fromLatin1(bytes.toHex());
}

// The value of the open key as shown; binary values in hex.
QString readShown(TOrvanRegistry &s, const QString &key, const QString &name)
{
    // A size of 0 or more leads to a binary read; an ERegistryException from it falls through to
    // the text read below.
    const qint32 size = s.GetDataSize(name);
    if (size >= 0) {
        QByteArray bytes(size, '\0');
        try {
            // Trimmed to the byte count the read reports.
            bytes.resize(s.ReadBinaryData(name, bytes.data(), size));
            return hex(bytes);
        } catch (const ERegistryException &) {
            // Not binary: text.
        }
    }
    return shownValue(key, name, s.ReadString(name, {}, false));
}

bool openKey(TOrvanRegistry &s, const QString &relative)
{
    // An empty relative path means the application key itself; anything else is a section below
    // it.
    return relative.isEmpty() ? s.OpenAppKey() : s.OpenSection(relative);
}

QString findName(TOrvanRegistry &s, const QString &name)
{
    // Returns the name as it is stored, matched without regard to case, or a null QString when
    // absent, which callers test with isNull.
    QStringList names;
    s.ReadValueNames(names);
    for (const QString &n : names)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return n;
    return {};
}

// ---------------------------------------------------------------------------
// Subcommands

int list(const Target &t)
{
    // Read-only; listing never writes to the hive.
    auto s = store(t, true);
    if (!s->OpenAppKey()) {
        // A missing organisation key only means nothing is stored yet, so an empty list; a missing
        // named key is an error.
        if (t.key.isEmpty())
            return Ok; // nothing stored in this scope yet
        return error(Name,
                     QStringLiteral("Schlüssel '%1' gibt es nicht in %2").arg(t.key, hiveFile(t))),
               Failed;
    }
    // Closed so that walk can open each section itself, starting with the application key.
    s->CloseKey();
    QString out;
    // Recursive over sections: each call lists its values, closes its key and then descends into
    // every subkey read before closing.
    const std::function<void(const QString &)> walk = [&](const QString &relative) {
        if (!openKey(*s, relative))
            return;
        const QString prefix = relative.isEmpty() ? QString() : relative + u'\\';
        // The key from the organisation's level: t.key "A" with relative "B\C" gives "A\B\C", so
        // shownValue can recognise the connection value at any depth.
        const QString fullKey = t.key.isEmpty()      ? relative
                                : relative.isEmpty() ? t.key
                                                     : t.key + u'\\' + relative;
        QStringList names;
        s->ReadValueNames(names);
        for (const QString &n : names)
            out += prefix + n + u'=' + oneLine(readShown(*s, fullKey, n)) + u'\n';
        QStringList subkeys;
        s->ReadSections(subkeys);
        s->CloseKey();
        for (const QString &sub : subkeys)
            walk(prefix + sub);
    };
    walk({});
    print(out);
    return Ok;
}

int get(const Target &t, const QString &name)
{
    auto s = store(t, true);
    if (!s->OpenAppKey())
        return error(Name,
                     QStringLiteral("Schlüssel '%1' gibt es nicht in %2").arg(t.key, hiveFile(t))),
               Failed;
    // The stored spelling is what gets read, so "WIDTH" finds a value stored as "Width".
    const QString stored = findName(*s, name);
    if (stored.isNull())
        return error(Name, QStringLiteral("Wert '%1' gibt es nicht unter '%2'").arg(name, t.key)),
               Failed;
    // Unlike list, the value is not escaped, though it is still masked or hex-encoded by
    // readShown.
    print(readShown(*s, t.key, stored) + u'\n');
    return Ok;
}

// Writes land in the file when the key closes, and a failure there only goes
// to the log; so what counts is what a fresh store reads back.
bool readsBack(const Target &t, const QString &name, const std::optional<QString> &expected)
{
    // A nullopt expected means the value should be gone, and a missing key counts as gone too.
    auto s = store(t, true);
    if (!s->OpenAppKey())
        return !expected;
    const QString stored = findName(*s, name);
    if (!expected)
        return stored.isNull();
    // Compared as text only, which fits set, since set writes with WriteString.
    return !stored.isNull() && s->ReadString(stored, {}, false) == *expected;
}

int writeFailed(const Target &t, const QString &why = {})
{
    // With a reason from an exception, the reason is appended; otherwise a machine-scope failure
    // adds the hint that only root may change it.
    QString message = QStringLiteral("%1 kann nicht geschrieben werden").arg(hiveFile(t));
    if (!why.isEmpty())
        message += QStringLiteral(": ") + why;
    else if (t.machine)
        message += QStringLiteral(" (die Einstellungen des Rechners ändert nur root)");
    return error(Name, message), Failed;
}

int set(const Target &t, const QString &name, const QString &valueArg)
{
    // The connection value is refused outright and reported as a usage error, since it is stored
    // by another command.
    if (isBonomatConnection(t.key, name))
        return error(Name, QStringLiteral("die Verbindung von bonomat speichert 'bonomat "
                                          "--database ...' (mit dem Kennwort am richtigen Ort)")),
               Usage;
    QString value = valueArg;
    // "-" reads the value from standard input; one trailing "\n" and then one "\r" are dropped, so
    // "abc\r\n" is stored as "abc".
    if (valueArg == QLatin1String("-")) {
        bool ok = false;
        value = QString::fromUtf8(readAllStdin(&ok));
        if (!ok)
            return error(Name, QStringLiteral("Standardeingabe kann nicht gelesen werden")), Failed;
        if (value.endsWith(u'\n'))
            value.chop(1);
        if (value.endsWith(u'\r'))
            value.chop(1);
    } else if (isSecretName(name) && !valueArg.isEmpty()) {
        // Every user of the machine can read a command line.
        return error(Name, QStringLiteral("Kennwörter nicht auf der Befehlszeile angeben; "
                                          "mit WERT - wird der Wert von der Standardeingabe "
                                          "gelesen")),
               Usage;
    }
    // A writable store; if the application key cannot be opened, the failure is reported as an
    // unwritable file.
    auto s = store(t, false);
    if (!s->OpenAppKey())
        return writeFailed(t);
    try {
        // Reusing the stored spelling overwrites "Width" when "WIDTH" is given, instead of adding
        // a second value.
        const QString stored = findName(*s, name);
        s->WriteString(stored.isNull() ? name : stored, value);
    } catch (const ERegistryException &e) {
        return writeFailed(t, QString::fromUtf8(e.what()));
    }
    // The key is closed before the check, because readsBack reads through a fresh store.
    s->CloseKey();
    if (!readsBack(t, name, value))
        return writeFailed(t);
    return Ok;
}

int remove(const Target &t, const QString &name)
{
    // Without a key the whole organisation key would be the target, so it is refused as a usage
    // error.
    if (t.key.isEmpty())
        return error(Name, QStringLiteral("welcher Schlüssel? (siehe orvan settings --help)")),
               Usage;
    {
        // The existence checks use a read-only store in their own scope, so it is closed before
        // the writable store is made.
        auto existing = store(t, true);
        if (!existing->OpenAppKey())
            return error(Name, QStringLiteral("Schlüssel '%1' gibt es nicht in %2")
                                   .arg(t.key, hiveFile(t))),
                   Failed;
        if (!name.isNull() && findName(*existing, name).isNull())
            return error(Name,
                         QStringLiteral("Wert '%1' gibt es nicht unter '%2'").arg(name, t.key)),
                   Failed;
    }
    auto s = store(t, false);
    // A null name is what run passes when delete has no NAME, which removes the whole key.
    if (name.isNull()) {
        // The key with everything below it, addressed from the hive.
        if (!s->EraseSection(s->AppKey()) || store(t, true)->OpenAppKey())
            return writeFailed(t);
        return Ok;
    }
    // The name is looked up again on the writable store, so the stored spelling is deleted.
    if (!s->OpenAppKey() || !s->DeleteValue(findName(*s, name)))
        return writeFailed(t);
    s->CloseKey();
    if (!readsBack(t, name, std::nullopt))
        return writeFailed(t);
    return Ok;
}

int run(const QStringList &argsIn)
{
    // --machine may stand anywhere; any other argument starting with "--" is refused, and "-"
    // counts as positional.
    Target t;
    QStringList positional;
    for (const QString &a : argsIn) {
        if (a == QLatin1String("--machine"))
            t.machine = true;
        else if (a.startsWith(QLatin1String("--")))
            return error(Name, QStringLiteral("unbekannte Option '%1'").arg(a)), Usage;
        else
            positional.append(a);
    }
    if (positional.isEmpty())
        return error(Name, QStringLiteral("list, get, set oder delete? (siehe orvan settings "
                                          "--help)")),
               Usage;
    const QString action = positional.takeFirst();
    // least and most bound the positional arguments after the action: "get A" has 1, below 2, and
    // gets the usage line.
    struct Shape
    {
        const char *action;
        qsizetype least, most;
        const char *usage;
    };
    static const Shape shapes[] = {
        {"list", 0, 1, "list [--machine] [SCHLÜSSEL]"},
        {"get", 2, 2, "get [--machine] SCHLÜSSEL NAME"},
        {"set", 3, 3, "set [--machine] SCHLÜSSEL NAME WERT|-"},
        {"delete", 1, 2, "delete [--machine] SCHLÜSSEL [NAME]"},
    };
    const Shape *shape = nullptr;
    for (const Shape &s : shapes)
        if (action == QLatin1String(s.action))
            shape = &s;
    if (!shape)
        return error(Name,
                     QStringLiteral("unbekannte Aktion '%1' (list, get, set, delete)").arg(action)),
               Usage;
    if (positional.size() < shape->least || positional.size() > shape->most)
        return error(Name, QStringLiteral("Aufruf: orvan settings %1")
                               .arg(QString::fromUtf8(shape->usage))),
               Usage;
    // The first positional is the key; list without one keeps it empty and so lists every program.
    if (!positional.isEmpty())
        t.key = normalisedKey(positional.at(0));
    if (action == QLatin1String("list"))
        return list(t);
    if (action == QLatin1String("get"))
        return get(t, positional.at(1));
    if (action == QLatin1String("set"))
        return set(t, positional.at(1), positional.at(2));
    // The only action left is delete; without NAME it gets a null string and removes the whole
    // key.
    return remove(t, positional.size() > 1 ? positional.at(1) : QString());
}

} // namespace

// The entry that the command table uses to list, describe and run the settings command.
Command settingsCommand()
{
    return {
        Name, QStringLiteral("gespeicherte Einstellungen der Programme zeigen und ändern"),
        QStringLiteral("Aufruf: orvan settings list   [--machine] [SCHLÜSSEL]\n"
                       "        orvan settings get    [--machine] SCHLÜSSEL NAME\n"
                       "        orvan settings set    [--machine] SCHLÜSSEL NAME WERT|-\n"
                       "        orvan settings delete [--machine] SCHLÜSSEL [NAME]\n\n"
                       "Zeigt und ändert die Einstellungen, die die Programme ablegen: die des\n"
                       "Benutzers (~/.config/Orvan Software.conf) oder mit --machine die des\n"
                       "Rechners (/etc/xdg/Orvan Software.conf, ändern nur als root).\n\n"
                       "SCHLÜSSEL ist der Schlüssel eines Programms, etwa \"Orvan Bonomat\" oder\n"
                       "\"Ringscan for Rapidix\", wahlweise mit Abschnitten darunter, getrennt\n"
                       "durch / oder \\: \"Orvan Bonomat/WinSettings/BonomatDialog\",\n"
                       "\"Ringscan for Rapidix/VWCutter\". Namen gelten ohne Rücksicht auf\n"
                       "Groß- und Kleinschreibung.\n\n"
                       "  list     jeder Wert unter SCHLÜSSEL (ohne SCHLÜSSEL: alle) als\n"
                       "           ABSCHNITT\\NAME=WERT, eine Zeile je Wert\n"
                       "  get      der Wert, unverändert\n"
                       "  set      setzt den Wert (WERT - liest ihn von der Standardeingabe;\n"
                       "           \"\" setzt einen leeren Wert)\n"
                       "  delete   löscht den Wert, ohne NAME den Schlüssel mit allem darunter\n\n"
                       "Kennwörter werden nie gezeigt (********), auch nicht das Kennwort in der\n"
                       "gespeicherten Verbindung von bonomat; diese Verbindung speichert\n"
                       "'bonomat --database ...'. Kennwörter nie auf der Befehlszeile angeben:\n"
                       "WERT - liest sie von der Standardeingabe.\n\n"
                       "Exit-Code 0: erledigt; 1: Schlüssel oder Wert fehlt, Datei nicht\n"
                       "schreibbar; 2: falscher Aufruf.\n"),
        run};
}

} // namespace orvan::cli
