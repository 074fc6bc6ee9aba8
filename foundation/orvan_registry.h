#pragma once

#include "orvan_exception.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace orvan {

class TSettingsFile;

// The longest section and value name of the settings table (CHAR(50)), in
// characters, on every engine; a longer one is refused before writing.
inline constexpr qsizetype SettingsNameMaxLength = 50;

// The folder of the machine-wide settings file.
inline constexpr char MachineConfigDir[] = "/etc/xdg";

enum TARStorageType { arRegistry, arIniFile, arDatabase };
enum TARRootKeyType { Local_Machine, Current_User };

// Raised by writes that cannot be carried out (no key open, key opened
// read-only, file not writable, statements failed) and by ReadBinaryData for
// a value of another type or one larger than the buffer. Reads never raise.
class ERegistryException : public Exception
{
public:
    using Exception::Exception;
};

// The one settings component: the same calling code reads and writes named
// values in sections of the registry, an ini file or a settings table.
//
// Registry storage on Linux: each hive is one settings file (TSettingsFile,
// the suite's INI format), the organisation's file of that scope, and it
// stands for the key "\Software\Orvan Software\". Every key below it is a
// group of the same path ("\Software\Orvan Software\Orvan Ringscan\Main" is
// the group "Orvan Ringscan/Main"); values are keys of the group.
//   Local_Machine: /etc/xdg/Orvan Software.conf, read and written there
//                  only, whatever XDG_CONFIG_DIRS says
//   Current_User:  $XDG_CONFIG_HOME/Orvan Software.conf (~/.config)
// With ORVAN_SETTINGS_DIR set, the hives are <dir>/system/Orvan Software.conf
// and <dir>/user/Orvan Software.conf, and ini file names without a folder
// resolve to <dir>/<name> (else <user config dir>/Orvan Software/<name>).
// The variable is read whenever a storage object is made.
//
// Names of keys, sections and values match without regard to case, as they
// did in the registry and in ini files; a new name keeps the case it was
// written in. See docs/settings.md for the file layout.
class TOrvanRegistry : public QObject
{
    Q_OBJECT

public:
    explicit TOrvanRegistry(QObject *owner = nullptr);
    ~TOrvanRegistry() override;

    TARStorageType Storage() const { return m_storage; }
    void SetStorage(TARStorageType value);
    TARRootKeyType RegRootKey() const { return m_rootKey; }
    void SetRegRootKey(TARRootKeyType value);
    const QString &IniFileName() const { return m_iniFileName; }
    void SetIniFileName(const QString &value);
    // Registry storage: the application's key below the base path, always
    // ending in a backslash. Ini and database storage: the current section.
    const QString &RegSubKey() const { return m_regSubKey; }
    void SetRegSubKey(const QString &value);
    bool RegReadOnly() const { return m_regReadOnly; }
    void SetRegReadOnly(bool value) { m_regReadOnly = value; }

    // The database storage's only link to the database: runs the statements
    // in order and, with a result list, fills it with the column "value" of
    // every row of the last statement. This class has no database and answers
    // false; TOrvanDbRegistry runs them.
    virtual bool ExecuteStatements(const QStringList &statements, QStringList *result);

    virtual bool OpenAppKey();
    virtual bool OpenSection(const QString &section);
    virtual void CloseKey();
    virtual bool SectionExists(const QString &section);
    virtual bool EraseSection(const QString &section);
    virtual bool DeleteValue(const QString &name);
    virtual bool DeleteSectionValue(const QString &section, const QString &name);
    virtual void ReadValueNames(QStringList &list);
    virtual void ReadSectionValueNames(const QString &section, QStringList &list);
    virtual void ReadSections(QStringList &list);
    virtual bool ReadBool(const QString &name, bool def);
    virtual bool ReadSectionBool(const QString &section, const QString &name, bool def);
    virtual void WriteBool(const QString &name, bool value);
    virtual void WriteSectionBool(const QString &section, const QString &name, bool value);
    // Registry: bytes of a binary value, UTF-8 bytes plus one for any other
    // value (integers are kept as text on Linux); -1 for a missing value and
    // with the other storages, which hold no binary data.
    virtual qint32 GetDataSize(const QString &name);
    virtual qint32 ReadBinaryData(const QString &name, void *buffer, qint32 bufSize);
    virtual void WriteBinaryData(const QString &name, const void *buffer, qint32 size);
    virtual QString ReadString(const QString &name, const QString &def, bool useDefaultIfEmpty);
    virtual QString ReadSectionString(const QString &section, const QString &name,
                                      bool useDefaultIfEmpty, const QString &def);
    virtual void WriteString(const QString &name, const QString &value);
    virtual void WriteSectionString(const QString &section, const QString &name,
                                    const QString &value);
    virtual qint32 ReadInteger(const QString &name, qint32 def);
    virtual qint32 ReadSectionInteger(const QString &section, const QString &name, qint32 def);
    virtual void WriteInteger(const QString &name, qint32 value);
    virtual void WriteSectionInteger(const QString &section, const QString &name, qint32 value);

    // "\Software\Orvan Software\" joined with RegSubKey.
    QString AppKey() const;
    // The registry path of the open key; empty when none is open.
    QString CurrentKey() const { return m_keyOpen ? m_keyPath : QString(); }
    // The file that holds a hive.
    static QString HiveFileName(TARRootKeyType hive);
    // The file that the ini storage uses for an IniFileName.
    static QString IniFilePath(const QString &iniFileName);

protected:
    // The database storage compares LOWER() of the columns with sections and
    // names folded by this, so it must fold as the database's LOWER() does.
    // Here: every letter, as PostgreSQL does; SQLite folds only A to Z.
    virtual QString LowerCase(const QString &text) const;

private:
    void makeStorageObjects();
    void freeStorageObjects();
    QString defaultSubKey() const;
    bool openKey(const QString &section, bool useSection);

    void closeRegistryKey();

    // Registry storage.
    TSettingsFile &writableKey(const QString &name);
    void flushRegistry();

    // Ini storage.
    void syncIni();
    void writeIni(const QString &section, const QString &name, const QString &value);

    // Database storage.
    enum class Sql : int;
    QString tableName() const;
    QString statement(Sql which, const QString &section, const QString &name = {},
                      const QString &value = {}) const;
    bool countIsZero(const QStringList &statements, bool noCountMeansZero);

    TARStorageType m_storage = arRegistry;
    TARRootKeyType m_rootKey = Local_Machine;
    QString m_iniFileName;
    QString m_regSubKey;
    bool m_regReadOnly = false;

    std::unique_ptr<TSettingsFile> m_registry;
    std::unique_ptr<TSettingsFile> m_ini;
    bool m_keyOpen = false;
    bool m_keyReadOnly = false;
    QString m_keyPath;  // as opened, "\Software\Orvan Software\App\Section"
    QString m_keyGroup; // the group in the hive's file that holds it
};

} // namespace orvan
