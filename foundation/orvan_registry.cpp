/*
 * Implements a settings store with three storages: registry-like keys kept in one settings file
 * per hive, plain ini files, and a settings table reached through ExecuteStatements. Registry
 * storage needs a key opened by OpenAppKey or OpenSection before values are read or written; the
 * open key's group path is cached, and closing the key flushes the file. Ini and database storage
 * read and write the section named by the current subkey, which OpenSection replaces. Names are
 * stored encoded and matched without regard to case, and most reads turn any exception into their
 * default result.
 */
#include "orvan_registry.h"

#include "settings_file.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace orvan {

Q_LOGGING_CATEGORY(lcRegistry, "orvan.foundation.registry")

namespace {

const QString kOrganisation = QStringLiteral("Orvan Software");
// Ends in a backslash, so JoinKey appends the subkey without doubling it; HiveComponents strips
// these two components off again.
const QString kBaseKey = QStringLiteral("\\Software\\Orvan Software\\");
// A store made before the program named itself still needs some key.
const QString kFallbackTitle = QStringLiteral("Orvan");
// A file has no empty groups, but a registry key exists without values.
// A key without values carries this entry; EncodeName never yields it.
const QString kKeyMarker = QStringLiteral(".key");

// Registry, ini and table names are all compared this way, so "Port" and "PORT" name the same
// entry.
bool SameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The files read '/' and '\' as group separators, and '%' is our escape;
// they become %XX so that any registry or ini name survives. A leading '.'
// is escaped to keep names apart from the key marker, and the unnamed value
// is "@" as in exported registry files.
QString EncodeName(const QString &name)
{
    // Example: "a/b" becomes "a%2Fb", ".key" becomes "%2Ekey" and "@" becomes "%40". Every escaped
    // character is below 0x100, so two hex digits always suffice for DecodeName.
    if (name.isEmpty())
        return QStringLiteral("@");
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == u'%' || c == u'/' || c == u'\\' || (i == 0 && (c == u'.' || c == u'@'))) {
            out += u'%';
            out += QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        } else {
            out += c;
        }
    }
    return out;
}

QString DecodeName(const QString &stored)
{
    // Only the exact text "@" is the unnamed value; "%40" decodes to a literal "@". A '%' needs
    // two following characters, and digits that are not hex are kept as written.
    if (stored == u"@")
        return {};
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored.at(i) == u'%' && i + 2 < stored.size()) {
            bool ok = false;
            const ushort code = QStringView(stored).mid(i + 1, 2).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 2;
                continue;
            }
        }
        out += stored.at(i);
    }
    return out;
}

QString SubPath(const QString &group, const QString &child)
{
    // The root group is the empty string, so top-level children carry no leading '/'.
    return group.isEmpty() ? child : group + u'/' + child;
}

QStringList ChildKeys(TSettingsFile &s, const QString &group)
{
    QStringList result = s.childKeys(group);
    // Hides the key marker from every value listing and lookup that goes through here.
    result.removeAll(kKeyMarker);
    return result;
}

// The stored child whose name matches without regard to case; empty if none.
// An exact match wins, since a hand-edited file may hold both spellings.
QString FindChild(const QStringList &stored, const QString &name)
{
    const QString encoded = EncodeName(name);
    // Returns the stored, still encoded spelling, which callers reuse so that a write under
    // another case replaces the entry instead of adding a second one.
    if (stored.contains(encoded))
        return encoded;
    const auto it = std::find_if(stored.cbegin(), stored.cend(), [&](const QString &child) {
        return SameName(DecodeName(child), name);
    });
    return it == stored.cend() ? QString() : *it;
}

std::optional<QString> FindGroup(TSettingsFile &s, const QStringList &components)
{
    // Walks one component at a time, each matched without regard to case; e.g. ["Kasse","Drucker"]
    // may resolve to "kasse/DRUCKER" as stored.
    QString group;
    for (const QString &component : components) {
        const QString child = FindChild(s.childGroups(group), component);
        if (child.isEmpty())
            return std::nullopt;
        group = SubPath(group, child);
    }
    return group;
}

QString CreateGroup(TSettingsFile &s, const QStringList &components)
{
    QString group;
    bool creating = false;
    // Once one component is missing, every later one is new as well, so lookups stop and the
    // remaining names are only encoded.
    for (const QString &component : components) {
        const QString child = creating ? QString() : FindChild(s.childGroups(group), component);
        if (!child.isEmpty()) {
            group = SubPath(group, child);
            continue;
        }
        creating = true;
        group = SubPath(group, EncodeName(component));
    }
    // The new key's subkeys and values would keep the keys above it.
    if (creating)
        s.setText(SubPath(group, kKeyMarker), QString());
    return group;
}

// A key with a value needs no marker, and a file without markers reads better.
void DropMarker(TSettingsFile &s, const QString &group)
{
    const QString marker = SubPath(group, kKeyMarker);
    // When the marker is absent, s.value answers empty and nothing is removed; the root group
    // never gets a marker.
    if (!group.isEmpty() && s.value(marker))
        s.remove(marker);
}

// A registry key outlives its last value and subkey; the file would drop it.
void KeepGroup(TSettingsFile &s, const QString &group)
{
    if (group.isEmpty())
        return;
    // Called after a removal; the marker goes back in only when the group has no values and no
    // subgroups left.
    if (s.childKeys(group).isEmpty() && s.childGroups(group).isEmpty())
        s.setText(SubPath(group, kKeyMarker), QString());
}

// The group path below the organisation's file for a registry path; none for
// a key outside "\Software\Orvan Software", which no file of ours holds.
std::optional<QStringList> HiveComponents(const QString &path)
{
    // Example: "\Software\Orvan Software\Kasse\Drucker" gives ["Kasse","Drucker"]. Empty parts
    // from doubled or trailing backslashes are dropped, and the two leading names match without
    // regard to case.
    const QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    if (parts.size() < 2 || !SameName(parts.at(0), QStringLiteral("Software")) ||
        !SameName(parts.at(1), kOrganisation))
        return std::nullopt;
    return parts.mid(2);
}

QString JoinKey(const QString &left, const QString &right)
{
    // Keeps exactly one backslash between the parts: "A\" + "B" and "A" + "B" both give "A\B",
    // while an empty left part gives "\B".
    if (left.endsWith(u'\\'))
        return left + right;
    return left + u'\\' + right;
}

// Missing means there is no such entry; Other is an entry that is neither text nor bytes.
enum class ValueKind { Missing, Text, Binary, Other };

struct StoredValue
{
    ValueKind kind = ValueKind::Missing;
    QString text;
    QByteArray bytes;
};

StoredValue ReadStored(TSettingsFile &s, const QString &group, const QString &name)
{
    // The name is matched without regard to case among the group's values, with the key marker
    // left out.
    const QString key = FindChild(ChildKeys(s, group), name);
    if (key.isEmpty())
        return {};
    const auto value = s.value(SubPath(group, key));
    if (!value)
        return {};
    switch (value->kind) {
    case TSettingsFile::Value::Kind::Text:
        return {ValueKind::Text, value->text, {}};
    case TSettingsFile::Value::Kind::Binary:
        return {ValueKind::Binary, {}, value->bytes};
    case TSettingsFile::Value::Kind::Other:
        break;
    }
    return {ValueKind::Other, {}, {}};
}

// Decimal, or hexadecimal after "0x" as ini files have it; surrounding blanks
// are allowed, anything else or a value outside 32 bits is no integer.
std::optional<qint32> ParseInteger(const QString &text)
{
    // Examples: " -12 " gives -12, "0x1F" gives 31 and "+7" gives 7. "0x" alone stays decimal and
    // fails, "--3" fails the letter-or-number check, and "2147483648" fails the 32-bit range while
    // "-2147483648" passes.
    QStringView digits = QStringView(text).trimmed();
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'-' || digits.front() == u'+')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits.front() == u'0' && (digits[1] == u'x' || digits[1] == u'X')) {
        base = 16;
        digits = digits.mid(2);
    }
    // toLongLong would take a second sign or blanks.
    if (digits.isEmpty() || !digits.front().isLetterOrNumber())
        return std::nullopt;
    bool ok = false;
    qint64 value = digits.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

template <typename T, typename Read> T Guarded(const T &def, Read &&read)
{
    try {
        return read();
    } catch (...) {
        return def;
    }
}

QString ApplyDefault(const QString &value, const QString &def, bool useDefaultIfEmpty)
{
    // With useDefaultIfEmpty set, an empty stored value counts as absent: ("", "x", true) gives
    // "x", while ("", "x", false) gives "".
    return useDefaultIfEmpty && value.isEmpty() ? def : value;
}

// "General" is the name of the entries outside any group, which is what a
// [General] section of an ini file becomes.
std::optional<QString> IniGroup(TSettingsFile &s, const QString &section)
{
    // Compared without regard to case. Any other section is a single top-level group, found
    // without regard to case, or none.
    if (SameName(section, QStringLiteral("General")))
        return QString();
    return FindGroup(s, {section});
}

QString Quoted(const QString &text)
{
    QString doubled = text;
    // Example: O'Brien becomes 'O''Brien', so the text can never close the literal.
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

ERegistryException SetDataFailed(const QString &name)
{
    // Every failed write of a value gives this same message, whichever step failed.
    return ERegistryException("Failed to set data for '" + name.toStdString() + "'");
}

// Closes the key that a section operation opened, also when its write raises.
class SectionKey
{
public:
    // Holds only a reference, so the store must outlive the guard; at scope exit it closes
    // whatever key is then open.
    explicit SectionKey(TOrvanRegistry &store) : m_store(store) {}
    ~SectionKey() { m_store.CloseKey(); }
    SectionKey(const SectionKey &) = delete;
    SectionKey &operator=(const SectionKey &) = delete;

private:
    TOrvanRegistry &m_store;
};

} // namespace

// The statements of the settings table, built by statement().
enum class TOrvanRegistry::Sql : int {
    // Numbering starts at 1; statement() builds one text for each of these.
    DeleteSection = 1,
    CountSection,
    DeleteValue,
    CountValue,
    ValueNames,
    Sections,
    ReadValue,
    CreateTable,
    InsertValue,
};

TOrvanRegistry::TOrvanRegistry(QObject *owner) : QObject(owner)
{
    // Builds the file object of the starting storage, which also fills an empty subkey with the
    // default.
    makeStorageObjects();
}

TOrvanRegistry::~TOrvanRegistry()
{
    // Flushes the pending writes of an open key before the file object is destroyed.
    closeRegistryKey();
}

void TOrvanRegistry::SetStorage(TARStorageType value)
{
    // Setting the same storage again keeps the current file objects and the open key.
    if (value == m_storage)
        return;
    m_storage = value;
    makeStorageObjects();
}

void TOrvanRegistry::SetRegRootKey(TARRootKeyType value)
{
    m_rootKey = value;
    // The hive's file is swapped only while registry storage is active; otherwise the root is just
    // remembered for the next makeStorageObjects. An open key is closed and flushed first, since
    // its group belongs to the old file.
    if (m_registry) {
        closeRegistryKey();
        m_registry = std::make_unique<TSettingsFile>(HiveFileName(m_rootKey));
    }
}

void TOrvanRegistry::SetIniFileName(const QString &value)
{
    if (value == m_iniFileName)
        return;
    m_iniFileName = value;
    if (m_storage == arIniFile)
        makeStorageObjects();
}

void TOrvanRegistry::SetRegSubKey(const QString &value)
{
    // An empty value means the application name, or "Orvan" when there is none. Only registry
    // storage appends the backslash, e.g. "Kasse" becomes "Kasse\"; ini and database storage use
    // the name as their section.
    QString subKey = value.isEmpty() ? defaultSubKey() : value;
    if (m_storage == arRegistry && !subKey.endsWith(u'\\'))
        subKey += u'\\';
    if (subKey != m_regSubKey)
        m_regSubKey = subKey;
}

QString TOrvanRegistry::defaultSubKey() const
{
    const QString title = QCoreApplication::applicationName();
    return title.isEmpty() ? kFallbackTitle : title;
}

void TOrvanRegistry::freeStorageObjects()
{
    // The key is closed first so that its pending writes reach the file before the object goes.
    closeRegistryKey();
    m_registry.reset();
    m_ini.reset();
}

void TOrvanRegistry::makeStorageObjects()
{
    freeStorageObjects();
    // This happens only on the first build; later builds keep the subkey as it is, backslash
    // included, across a change of storage.
    if (m_regSubKey.isEmpty())
        SetRegSubKey({});
    switch (m_storage) {
    case arRegistry:
        m_registry = std::make_unique<TSettingsFile>(HiveFileName(m_rootKey));
        break;
    case arIniFile:
        // Without a file name, ini storage has no file: reads answer their defaults and writeIni
        // throws.
        if (!m_iniFileName.isEmpty())
            m_ini = std::make_unique<TSettingsFile>(IniFilePath(m_iniFileName));
        break;
    // Database storage keeps no object here; every operation goes through ExecuteStatements.
    case arDatabase:
        break;
    }
}

QString TOrvanRegistry::AppKey() const
{
    // Example: the subkey "Kasse\" gives "\Software\Orvan Software\Kasse\".
    return JoinKey(kBaseKey, m_regSubKey);
}

QString TOrvanRegistry::HiveFileName(TARRootKeyType hive)
{
    // With ORVAN_SETTINGS_DIR set to /srv/s, the user hive is /srv/s/user/Orvan Software.conf and
    // the machine hive is /srv/s/system/Orvan Software.conf.
    const QString dir = qEnvironmentVariable("ORVAN_SETTINGS_DIR");
    if (!dir.isEmpty()) {
        // One folder per hive: both in one folder would be the same file.
        const QString sub =
            hive == Local_Machine ? QStringLiteral("system") : QStringLiteral("user");
        return QDir(dir).filePath(sub + u'/' + kOrganisation + ".conf");
    }
    // The machine file is the one in /etc/xdg, whatever XDG_CONFIG_DIRS a
    // desktop session sets: a service has no session, and the machine's
    // settings must be the same for both, and where the administrator looks.
    if (hive == Local_Machine)
        return QString::fromLatin1(MachineConfigDir) + u'/' + kOrganisation + ".conf";
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           kOrganisation + ".conf";
}

QString TOrvanRegistry::IniFilePath(const QString &iniFileName)
{
    // A name containing '/' is used as given, whether relative or absolute; an empty name stays
    // empty.
    if (iniFileName.isEmpty() || iniFileName.contains(u'/'))
        return iniFileName;
    QString dir = qEnvironmentVariable("ORVAN_SETTINGS_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
              kOrganisation;
    // Example: "till.ini" becomes "<dir>/till.ini", where dir is ORVAN_SETTINGS_DIR or else an
    // "Orvan Software" folder in the user's config location.
    return QDir(dir).filePath(iniFileName);
}

// ---------------------------------------------------------------------------
// Keys

bool TOrvanRegistry::openKey(const QString &section, bool useSection)
{
    // Ini and database storage have no keys, so opening always succeeds there.
    if (m_storage != arRegistry)
        return true;
    const QString target = useSection ? JoinKey(AppKey(), section) : AppKey();
    // Reopening the open path keeps the key and its cached group; any other path first closes and
    // flushes the current key.
    if (m_keyOpen) {
        if (m_keyPath == target)
            return true;
        closeRegistryKey();
    }
    const auto components = HiveComponents(target);
    // A path outside the organisation's tree cannot be opened, and neither can any path when there
    // is no hive file.
    if (!m_registry || !components)
        return false;
    // Picks up what other programs wrote since this store was made.
    m_registry->sync();
    std::optional<QString> group;
    // Read-only opening finds an existing key only. Writable opening creates missing keys, and a
    // file that cannot be written leaves group empty, so the open fails.
    if (m_regReadOnly)
        group = FindGroup(*m_registry, *components);
    else if (m_registry->isWritable())
        group = CreateGroup(*m_registry, *components);
    if (!group)
        return false;
    m_keyOpen = true;
    // The read-only flag is captured at opening, so changing it later affects only the next key
    // opened.
    m_keyReadOnly = m_regReadOnly;
    m_keyPath = target;
    m_keyGroup = *group;
    return true;
}

void TOrvanRegistry::closeRegistryKey()
{
    if (!m_keyOpen)
        return;
    // Closing is when writes reach the disk and when a failure to write is logged.
    flushRegistry();
    m_keyOpen = false;
    m_keyPath.clear();
    m_keyGroup.clear();
}

void TOrvanRegistry::flushRegistry()
{
    if (!m_registry)
        return;
    m_registry->sync();
    // Written lazily, so the caller is gone by now; the journal must know.
    if (m_registry->status() != TSettingsFile::Status::NoError)
        qCWarning(lcRegistry) << "cannot write settings file" << m_registry->fileName()
                              << m_registry->errorString();
}

TSettingsFile &TOrvanRegistry::writableKey(const QString &name)
{
    // Throws when registry storage has no open key or the key was opened read-only, so callers
    // must open a writable key before writing.
    if (!m_registry || !m_keyOpen || m_keyReadOnly)
        throw SetDataFailed(name);
    return *m_registry;
}

bool TOrvanRegistry::ExecuteStatements(const QStringList &, QStringList *)
{
    // The base store has no database: database reads find nothing, counts fail, and database
    // writes throw.
    return false;
}

bool TOrvanRegistry::OpenAppKey()
{
    // Opens the application key itself, e.g. "\Software\Orvan Software\Kasse\".
    return openKey({}, false);
}

bool TOrvanRegistry::OpenSection(const QString &section)
{
    // Without keys a section is just the subkey: later unsectioned reads and writes go to it until
    // the next OpenSection or SetRegSubKey. An empty section selects the default subkey again.
    if (m_storage != arRegistry) {
        SetRegSubKey(section);
        return true;
    }
    // The section is relative to the application key, not to a key that is already open.
    return openKey(section, true);
}

void TOrvanRegistry::CloseKey()
{
    closeRegistryKey();
}

bool TOrvanRegistry::SectionExists(const QString &section)
{
    return Guarded(false, [&] {
        switch (m_storage) {
        case arRegistry: {
            // Looks below the application key without opening it, so no key is created and the
            // open key stays as it is.
            const auto components = HiveComponents(JoinKey(AppKey(), section));
            return m_registry && components && FindGroup(*m_registry, *components).has_value();
        }
        case arIniFile: {
            if (!m_ini)
                return false;
            syncIni();
            // Only a section with keys exists; the ini functions knew no other.
            const auto group = IniGroup(*m_ini, section);
            return group && !ChildKeys(*m_ini, *group).isEmpty();
        }
        case arDatabase:
            // Database storage never reports a section as existing.
            break;
        }
        return false;
    });
}

bool TOrvanRegistry::EraseSection(const QString &section)
{
    return Guarded(false, [&] {
        switch (m_storage) {
        case arRegistry: {
            if (m_regReadOnly || !m_registry || !m_registry->isWritable())
                return false;
            // A section starting with '\' is a full path, and any other is taken below the open
            // key. With no key open the path lacks the organisation's prefix, which HiveComponents
            // rejects.
            const QString path = section.startsWith(u'\\')
                                     ? section
                                     : JoinKey(m_keyOpen ? m_keyPath : QString(), section);
            // Never the whole organisation at once.
            const auto components = HiveComponents(path);
            if (!components || components->isEmpty())
                return false;
            const auto group = FindGroup(*m_registry, *components);
            if (!group)
                return false;
            // Removes the whole group with its values and subkeys, keeps a marker in the parent if
            // this was its last child, and writes the file at once.
            m_registry->remove(*group);
            KeepGroup(*m_registry, group->section(u'/', 0, -2));
            flushRegistry();
            return true;
        }
        case arIniFile: {
            if (!m_ini)
                return false;
            syncIni();
            if (const auto group = IniGroup(*m_ini, section)) {
                // The General section is every top-level entry; removing those leaves the other
                // sections in place.
                if (group->isEmpty()) {
                    for (const QString &key : m_ini->childKeys({}))
                        m_ini->remove(key);
                } else {
                    m_ini->remove(*group);
                }
                m_ini->sync();
            }
            // Success means the section is gone, so erasing one that never existed also answers
            // true.
            return !SectionExists(section);
        }
        case arDatabase:
            // Deletes, then counts what is left: a count of 0 is success, and no count row is
            // failure.
            return countIsZero(
                {statement(Sql::DeleteSection, section), statement(Sql::CountSection, section)},
                false);
        }
        return false;
    });
}

bool TOrvanRegistry::DeleteValue(const QString &name)
{
    return Guarded(false, [&] {
        switch (m_storage) {
        case arRegistry: {
            // Needs an open writable key, and a value that is not there answers false.
            if (!m_registry || !m_keyOpen || m_keyReadOnly)
                return false;
            const QString key = FindChild(ChildKeys(*m_registry, m_keyGroup), name);
            if (key.isEmpty())
                return false;
            m_registry->remove(SubPath(m_keyGroup, key));
            // Removing the last value must not remove the key.
            KeepGroup(*m_registry, m_keyGroup);
            return true;
        }
        case arIniFile:
            // Both storages use the current subkey as section; database storage answers true
            // whatever the delete gave.
            return DeleteSectionValue(m_regSubKey, name);
        case arDatabase:
            DeleteSectionValue(m_regSubKey, name);
            return true;
        }
        return false;
    });
}

bool TOrvanRegistry::DeleteSectionValue(const QString &section, const QString &name)
{
    switch (m_storage) {
    case arRegistry: {
        // A section that cannot be opened has nothing to delete, and that counts as success.
        if (!OpenSection(section))
            return true;
        // Closes the section again when done, even if the delete throws.
        SectionKey key(*this);
        return DeleteValue(name);
    }
    case arIniFile:
        if (!m_ini)
            return true;
        syncIni();
        if (const auto group = IniGroup(*m_ini, section)) {
            const QString key = FindChild(ChildKeys(*m_ini, *group), name);
            if (!key.isEmpty()) {
                m_ini->remove(SubPath(*group, key));
                m_ini->sync();
            }
        }
        return true;
    case arDatabase:
        // Here, unlike in EraseSection, a missing count row also counts as success.
        return countIsZero(
            {statement(Sql::DeleteValue, section, name), statement(Sql::CountValue, section, name)},
            true);
    }
    return false;
}

void TOrvanRegistry::ReadValueNames(QStringList &list)
{
    if (m_storage == arDatabase) {
        ReadSectionValueNames(m_regSubKey, list);
        return;
    }
    list.clear();
    try {
        // Registry storage lists the open key's values, decoded and without the key marker; with
        // no open key the list stays empty. An exception leaves the names collected up to that
        // point.
        if (m_storage == arRegistry) {
            if (m_registry && m_keyOpen)
                for (const QString &key : ChildKeys(*m_registry, m_keyGroup))
                    list.append(DecodeName(key));
        } else {
            ReadSectionValueNames(m_regSubKey, list);
        }
    } catch (...) {
    }
}

void TOrvanRegistry::ReadSectionValueNames(const QString &section, QStringList &list)
{
    list.clear();
    try {
        switch (m_storage) {
        case arRegistry:
            if (OpenSection(section)) {
                SectionKey key(*this);
                // ReadValueNames takes its registry branch here, so the two functions never call
                // each other in a loop.
                ReadValueNames(list);
            }
            break;
        case arIniFile:
            if (!m_ini)
                break;
            syncIni();
            // A missing section leaves the list empty.
            if (const auto group = IniGroup(*m_ini, section))
                for (const QString &key : ChildKeys(*m_ini, *group))
                    list.append(DecodeName(key));
            break;
        case arDatabase:
            // The names come back in the spelling they were inserted with, one per row.
            ExecuteStatements({statement(Sql::ValueNames, section)}, &list);
            break;
        }
    } catch (...) {
    }
}

void TOrvanRegistry::ReadSections(QStringList &list)
{
    list.clear();
    try {
        switch (m_storage) {
        case arRegistry:
            // Registry storage lists the subkeys of the open key, so the application key must be
            // open to list its sections.
            if (m_registry && m_keyOpen)
                for (const QString &group : m_registry->childGroups(m_keyGroup))
                    list.append(DecodeName(group));
            break;
        case arIniFile:
            if (!m_ini)
                break;
            syncIni();
            // Top-level entries form the General section, which is listed first when there are
            // any.
            if (!ChildKeys(*m_ini, {}).isEmpty())
                list.append(QStringLiteral("General"));
            for (const QString &group : m_ini->childGroups({}))
                list.append(DecodeName(group));
            break;
        case arDatabase:
            // Every distinct stored section, whatever the current subkey.
            ExecuteStatements({statement(Sql::Sections, {})}, &list);
            break;
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Values

bool TOrvanRegistry::ReadBool(const QString &name, bool def)
{
    if (m_storage == arDatabase)
        return ReadSectionBool(m_regSubKey, name, def);
    // Any nonzero integer is true, and text that is no integer, e.g. "yes", gives def.
    return ReadInteger(name, def ? 1 : 0) != 0;
}

bool TOrvanRegistry::ReadSectionBool(const QString &section, const QString &name, bool def)
{
    switch (m_storage) {
    case arRegistry: {
        if (!OpenSection(section))
            return def;
        SectionKey key(*this);
        return ReadBool(name, def);
    }
    case arIniFile:
        return ReadSectionInteger(section, name, def ? 1 : 0) != 0;
    case arDatabase: {
        // A value that is empty or missing fails to parse and gives def.
        const auto value = ParseInteger(ReadSectionString(section, name, true, {}));
        return value ? *value != 0 : def;
    }
    }
    return def;
}

void TOrvanRegistry::WriteBool(const QString &name, bool value)
{
    // Stored as the text "1" or "0" in every storage.
    if (m_storage == arRegistry)
        WriteInteger(name, value ? 1 : 0);
    else
        WriteSectionBool(m_regSubKey, name, value);
}

void TOrvanRegistry::WriteSectionBool(const QString &section, const QString &name, bool value)
{
    switch (m_storage) {
    case arRegistry: {
        // When the section cannot be opened, the write throws instead of failing quietly.
        if (!OpenSection(section))
            throw SetDataFailed(name);
        SectionKey key(*this);
        WriteBool(name, value);
        break;
    }
    case arIniFile:
    case arDatabase:
        WriteSectionString(section, name, value ? QStringLiteral("1") : QStringLiteral("0"));
        break;
    }
}

qint32 TOrvanRegistry::GetDataSize(const QString &name)
{
    return Guarded<qint32>(-1, [&]() -> qint32 {
        // Only registry storage knows sizes; any other storage, no open key or a missing value
        // answers -1.
        if (m_storage != arRegistry || !m_registry || !m_keyOpen)
            return -1;
        const StoredValue value = ReadStored(*m_registry, m_keyGroup, name);
        switch (value.kind) {
        case ValueKind::Text:
            // Text counts its UTF-8 bytes plus a terminating zero: "Kasse" gives 6 and "Größe"
            // gives 8.
            return static_cast<qint32>(value.text.toUtf8().size() + 1);
        case ValueKind::Binary:
            return static_cast<qint32>(value.bytes.size());
        case ValueKind::Missing:
        case ValueKind::Other:
            break;
        }
        return -1;
    });
}

qint32 TOrvanRegistry::ReadBinaryData(const QString &name, void *buffer, qint32 bufSize)
{
    // This read is not guarded, so type and size errors throw to the caller, unlike the other
    // reads.
    if (m_storage != arRegistry || !m_registry || !m_keyOpen)
        return 0;
    const StoredValue value = ReadStored(*m_registry, m_keyGroup, name);
    if (value.kind == ValueKind::Missing)
        return 0;
    if (value.kind != ValueKind::Binary)
        throw ERegistryException("Invalid data type for '" + name.toStdString() + "'");
    // A negative bufSize counts as 0, so only an empty value fits.
    if (value.bytes.size() > std::max<qint32>(bufSize, 0))
        throw ERegistryException("Buffer too small for '" + name.toStdString() + "'");
    // An empty value copies nothing, so buffer may then be null.
    if (!value.bytes.isEmpty())
        std::memcpy(buffer, value.bytes.constData(), static_cast<size_t>(value.bytes.size()));
    return static_cast<qint32>(value.bytes.size());
}

void TOrvanRegistry::WriteBinaryData(const QString &name, const void *buffer, qint32 size)
{
    // Other storages drop binary data without a word.
    if (m_storage != arRegistry)
        return;
    TSettingsFile &settings = writableKey(name);
    // A null buffer is allowed only with size 0, which stores an empty value.
    if (size < 0 || (!buffer && size > 0))
        throw SetDataFailed(name);
    const QByteArray bytes(static_cast<const char *>(buffer), size);
    const QString key = FindChild(ChildKeys(settings, m_keyGroup), name);
    // Reuses the stored spelling of an existing name, so the value is replaced, not duplicated.
    settings.setBytes(SubPath(m_keyGroup, key.isEmpty() ? EncodeName(name) : key), bytes);
    DropMarker(settings, m_keyGroup);
}

QString TOrvanRegistry::ReadString(const QString &name, const QString &def, bool useDefaultIfEmpty)
{
    return Guarded(def, [&] {
        QString result;
        switch (m_storage) {
        case arRegistry: {
            if (!m_registry || !m_keyOpen)
                break;
            const StoredValue value = ReadStored(*m_registry, m_keyGroup, name);
            // A value that is not text answers def even with useDefaultIfEmpty off. A missing
            // value is empty text and then goes through ApplyDefault.
            if (value.kind == ValueKind::Binary || value.kind == ValueKind::Other)
                return def;
            result = value.text;
            break;
        }
        case arIniFile: {
            if (!m_ini)
                return def;
            syncIni();
            const auto group = IniGroup(*m_ini, m_regSubKey);
            const StoredValue value = group ? ReadStored(*m_ini, *group, name) : StoredValue{};
            // In an ini file a missing value always answers def, unlike in registry and database
            // storage.
            if (value.kind != ValueKind::Text)
                return def;
            result = value.text;
            break;
        }
        case arDatabase: {
            QStringList rows;
            // No row, or a failed query, reads as empty text before the default rule applies.
            if (ExecuteStatements({statement(Sql::ReadValue, m_regSubKey, name)}, &rows) &&
                !rows.isEmpty())
                result = rows.first();
            break;
        }
        }
        return ApplyDefault(result, def, useDefaultIfEmpty);
    });
}

QString TOrvanRegistry::ReadSectionString(const QString &section, const QString &name,
                                          bool useDefaultIfEmpty, const QString &def)
{
    // Here def comes after useDefaultIfEmpty, the other way round from ReadString.
    return Guarded(def, [&] {
        if (m_storage == arRegistry) {
            if (!OpenSection(section))
                return def;
            SectionKey key(*this);
            return ReadString(name, def, useDefaultIfEmpty);
        }
        // Leaves the subkey set to section afterwards, so later unsectioned calls go there too.
        OpenSection(section);
        return ReadString(name, def, useDefaultIfEmpty);
    });
}

void TOrvanRegistry::WriteString(const QString &name, const QString &value)
{
    if (m_storage != arRegistry) {
        WriteSectionString(m_regSubKey, name, value);
        return;
    }
    TSettingsFile &settings = writableKey(name);
    // Keeps the stored spelling, e.g. writing "port" over an existing "Port" keeps "Port".
    const QString key = FindChild(ChildKeys(settings, m_keyGroup), name);
    settings.setText(SubPath(m_keyGroup, key.isEmpty() ? EncodeName(name) : key), value);
    DropMarker(settings, m_keyGroup);
}

void TOrvanRegistry::WriteSectionString(const QString &section, const QString &name,
                                        const QString &value)
{
    switch (m_storage) {
    case arRegistry: {
        if (!OpenSection(section))
            throw SetDataFailed(name);
        SectionKey key(*this);
        WriteString(name, value);
        break;
    }
    case arIniFile:
        writeIni(section, name, value);
        break;
    case arDatabase: {
        // SQLite keeps any length in CHAR(50), PostgreSQL refuses more: a
        // setting that works on one engine must work on the other.
        for (const QString *text : {&section, &name})
            if (text->toUcs4().size() > SettingsNameMaxLength)
                throw ERegistryException(std::string(text == &section ? "Section" : "Value name") +
                                         " '" + text->toStdString() + "' is longer than " +
                                         std::to_string(SettingsNameMaxLength) + " characters");
        // The length check above counts code points via toUcs4, so a character outside the BMP
        // counts as one. The table is then created on first use, the old row is removed under any
        // case of section and name, and the new row is inserted in the given spelling.
        if (!ExecuteStatements({statement(Sql::CreateTable, {}),
                                statement(Sql::DeleteValue, section, name),
                                statement(Sql::InsertValue, section, name, value)},
                               nullptr))
            throw ERegistryException("Failed to write '" + name.toStdString() +
                                     "' to the settings table");
        break;
    }
    }
}

qint32 TOrvanRegistry::ReadInteger(const QString &name, qint32 def)
{
    return Guarded(def, [&] {
        switch (m_storage) {
        case arRegistry:
            if (m_registry && m_keyOpen) {
                const StoredValue value = ReadStored(*m_registry, m_keyGroup, name);
                // Only text values parse, e.g. "0x10" gives 16; binary values and unparsable text
                // give def.
                if (value.kind == ValueKind::Text)
                    return ParseInteger(value.text).value_or(def);
            }
            return def;
        case arIniFile:
            return ReadSectionInteger(m_regSubKey, name, def);
        case arDatabase:
            // Both storages use the current subkey as section.
            return ReadSectionInteger(m_regSubKey, name, def);
        }
        return def;
    });
}

qint32 TOrvanRegistry::ReadSectionInteger(const QString &section, const QString &name, qint32 def)
{
    return Guarded(def, [&] {
        switch (m_storage) {
        case arRegistry: {
            if (!OpenSection(section))
                return def;
            SectionKey key(*this);
            return ReadInteger(name, def);
        }
        case arIniFile: {
            if (!m_ini)
                return def;
            syncIni();
            const auto group = IniGroup(*m_ini, section);
            const StoredValue value = group ? ReadStored(*m_ini, *group, name) : StoredValue{};
            // A missing section, a missing value or text that is no integer all give def.
            return value.kind == ValueKind::Text ? ParseInteger(value.text).value_or(def) : def;
        }
        case arDatabase:
            // Reads with an empty default, so absence and empty text both end as def.
            return ParseInteger(ReadSectionString(section, name, true, {})).value_or(def);
        }
        return def;
    });
}

void TOrvanRegistry::WriteInteger(const QString &name, qint32 value)
{
    if (m_storage != arRegistry) {
        WriteSectionInteger(m_regSubKey, name, value);
        return;
    }
    TSettingsFile &settings = writableKey(name);
    const QString key = FindChild(ChildKeys(settings, m_keyGroup), name);
    // Integers are kept as decimal text, which ReadInteger parses back.
    settings.setText(SubPath(m_keyGroup, key.isEmpty() ? EncodeName(name) : key),
                     QString::number(value));
    DropMarker(settings, m_keyGroup);
}

void TOrvanRegistry::WriteSectionInteger(const QString &section, const QString &name, qint32 value)
{
    switch (m_storage) {
    case arRegistry: {
        if (!OpenSection(section))
            throw SetDataFailed(name);
        SectionKey key(*this);
        WriteInteger(name, value);
        break;
    }
    case arIniFile:
    case arDatabase:
        WriteSectionString(section, name, QString::number(value));
        break;
    }
}

// ---------------------------------------------------------------------------
// Ini storage

void TOrvanRegistry::syncIni()
{
    // Nothing is pending after a write, so this only rereads a file that
    // another program changed, as the ini functions did on every call.
    if (m_ini)
        m_ini->sync();
}

void TOrvanRegistry::writeIni(const QString &section, const QString &name, const QString &value)
{
    if (!m_ini)
        throw ERegistryException("No ini file name given");
    // Rereads the file first, so the lookup below sees sections and names that another program
    // wrote.
    m_ini->sync();
    const auto found = IniGroup(*m_ini, section);
    // A new section is created under its encoded name, and "General" always means the top-level
    // entries.
    const QString group = found ? *found : EncodeName(section);
    const QString key = FindChild(ChildKeys(*m_ini, group), name);
    m_ini->setText(SubPath(group, key.isEmpty() ? EncodeName(name) : key), value);
    m_ini->sync();
    // The status after the second sync tells whether the file was written; a failure throws with
    // the file's path.
    if (m_ini->status() != TSettingsFile::Status::NoError)
        throw ERegistryException("Unable to write to " + m_ini->fileName().toStdString());
}

// ---------------------------------------------------------------------------
// Database storage

// Every statement of the settings table is built here. Sections, names and
// values are quoted with doubled single quotes, so that no text can end its
// literal early and change the statement.
QString TOrvanRegistry::statement(Sql which, const QString &section, const QString &name,
                                  const QString &value) const
{
    const QString table = tableName();
    // Section and name are folded here and compared to LOWER() of the columns, so lookups ignore
    // case; only InsertValue keeps the given spelling.
    const QString s = Quoted(LowerCase(section));
    const QString n = Quoted(LowerCase(name));
    switch (which) {
    case Sql::DeleteSection:
        return "DELETE FROM " + table + " WHERE LOWER(section)=" + s + u';';
    case Sql::CountSection:
        return "SELECT COUNT(*) AS value FROM " + table + " WHERE LOWER(section)=" + s + u';';
    case Sql::DeleteValue:
        return "DELETE FROM " + table + " WHERE LOWER(section)=" + s + " AND LOWER(Name)=" + n +
               u';';
    case Sql::CountValue:
        return "SELECT COUNT(*) AS value FROM " + table + " WHERE LOWER(section)=" + s +
               " AND LOWER(Name)=" + n + u';';
    case Sql::ValueNames:
        return "SELECT name AS value FROM " + table + " WHERE LOWER(section)=" + s + u';';
    case Sql::Sections:
        // Groups by the stored spelling, so "Kasse" and "kasse" come back as two sections.
        return "SELECT section AS value FROM " + table + " GROUP BY section;";
    case Sql::ReadValue:
        return "SELECT value FROM " + table + " WHERE LOWER(section)=" + s +
               " AND LOWER(name)=" + n + u';';
    case Sql::CreateTable:
        return "CREATE TABLE IF NOT EXISTS " + table +
               " (section CHAR(50), name CHAR(50), value MEMO, PRIMARY KEY (section, name));";
    case Sql::InsertValue:
        return "INSERT INTO " + table + " (section, name, value) VALUES(" + Quoted(section) +
               " , " + Quoted(name) + " , " + Quoted(value) + ");";
    }
    return {};
}

QString TOrvanRegistry::LowerCase(const QString &text) const
{
    return text.toLower();
}

QString TOrvanRegistry::tableName() const
{
    // The table is named after the ini file name without its extension: "till.ini" gives "till",
    // while "a.d/set" stays whole because its dot comes before the last separator. Embedded double
    // quotes are doubled.
    QString name = m_iniFileName;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')))
        name.truncate(dot);
    return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

bool TOrvanRegistry::countIsZero(const QStringList &statements, bool noCountMeansZero)
{
    QStringList rows;
    // A failed statement is never success.
    if (!ExecuteStatements(statements, &rows))
        return false;
    if (rows.isEmpty())
        return noCountMeansZero;
    // A row that is not an integer is not zero, so "0" succeeds and "x" fails.
    return ParseInteger(rows.first()) == 0;
}

} // namespace orvan
