/*
 * Tests TOrvanRegistry, a settings store with three storages: registry-like hive files, ini files
 * and a settings table in a database. Each RegistryTest points ORVAN_SETTINGS_DIR at its own
 * temporary folder. StoreTest's make() builds a fresh store for the parameter's storage, so a
 * value written through one store and read through another proves it reached the file or table.
 * The database storage runs either through SqliteRegistry, which executes the store's statement
 * lists on a SQLite file, or through TOrvanDbRegistry over an orvandb session, and Recording keeps
 * those lists for exact checks. Later tests cover how hand-edited files are read and kept.
 */
#include "orvan_db_registry.h"
#include "orvan_registry.h"
#include "orvandb.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>

using namespace orvan;

// Readable failures; QString lives in the global namespace.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Also set as the application name in SetUp; a store without a sub key falls back to it, so the
// expected AppKey and section headers are built from it.
const QString kTitle = QStringLiteral("Registry Test");

// Runs the statements on a real SQLite file, one statement per entry, as the
// store hands them over.
class SqliteRegistry : public TOrvanRegistry
{
public:
    // A fresh UUID as connection name keeps each instance's QSqlDatabase connection apart, so two
    // stores on one file never share or close each other's connection.
    explicit SqliteRegistry(const QString &file) : m_connection(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(file);
        db.open();
    }
    ~SqliteRegistry() override
    {
        QSqlDatabase::database(m_connection).close();
        QSqlDatabase::removeDatabase(m_connection);
    }

    // All statements of one call run in order on one QSqlQuery and stop at the first failure. Only
    // the rows of the last statement are read into result, from the column named "value", which is
    // why the store's queries alias their column AS value.
    bool ExecuteStatements(const QStringList &statements, QStringList *result) override
    {
        QSqlQuery query(QSqlDatabase::database(m_connection));
        for (const QString &statement : statements)
            if (!query.exec(statement))
                return false;
        if (result) {
            result->clear();
            while (query.next())
                result->append(query.value(QStringLiteral("value")).toString());
        }
        return true;
    }

protected:
    // Folds with the ASCII-only lower-casing of TOrvanDbRegistry, so this runner and the orvandb
    // storage treat non-ASCII names alike.
    QString LowerCase(const QString &text) const override
    {
        return TOrvanDbRegistry::AsciiLowerCase(text);
    }

private:
    QString m_connection;
};

// Keeps every statement list that the store hands over.
template <typename Base> class Recording : public Base
{
public:
    using Base::Base;

    // The list is appended before it runs, so even a failing list is recorded; callers clear
    // executed to see just one call's lists.
    bool ExecuteStatements(const QStringList &statements, QStringList *result) override
    {
        executed += statements;
        return Base::ExecuteStatements(statements, result);
    }

    QStringList executed;
};

// Rows of the settings table as "section|name|value", read past the store.
QStringList TableRows(const QString &file, const QString &table = QStringLiteral("settings"))
{
    QStringList rows;
    // A connection of its own, so this read never reuses the store's connection. The inner block
    // ends the QSqlDatabase and QSqlQuery before removeDatabase, as Qt needs to remove a
    // connection that is no longer in use.
    const QString connection = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        db.open();
        QSqlQuery query(db);
        QString quoted = table;
        // Doubling each '"' quotes the table name as an SQL identifier; the Statements test uses a
        // table named my"conf.
        quoted.replace(u'"', QStringLiteral("\"\""));
        // Ordering by section and then by name gives a fixed row order to compare against.
        query.exec(u"SELECT section, name, value FROM \"" + quoted + u"\" ORDER BY section, name");
        while (query.next())
            rows << query.value(0).toString() + u'|' + query.value(1).toString() + u'|' +
                        query.value(2).toString();
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

QString ReadFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as the empty text.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void WriteFile(const QString &path, const QByteArray &content)
{
    // Creates missing parent folders, so a hive file can be planted before any store has made its
    // folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT in a void helper ends only this helper, not the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Every test gets its own settings folder, so the machine's settings are
// never touched and no test sees another's.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // This must be set before any store is made: HiveFileName and bare ini names resolve
        // inside this folder.
        qputenv("ORVAN_SETTINGS_DIR", m_dir.path().toUtf8());
        // SubKeySetter clears the name to reach the other fallback; the next SetUp sets it again.
        QCoreApplication::setApplicationName(kTitle);
    }
    // Unset so that a later test can't reach this test's folder, which is deleted with m_dir.
    void TearDown() override { qunsetenv("ORVAN_SETTINGS_DIR"); }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QStringList filesInDir() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
};

// ---------------------------------------------------------------------------
// Behaviour that is the same on every storage

// Database and OrvanDb are both the database storage on a real SQLite file:
// once through the test's own statement runner, once through orvandb.
enum class Kind { Registry, Ini, Database, OrvanDb };

class StoreTest : public RegistryTest, public ::testing::WithParamInterface<Kind>
{
protected:
    // Releases the database before the session it was opened under, and both before the base
    // unsets the settings folder.
    void TearDown() override
    {
        m_database.reset();
        m_session.reset();
        RegistryTest::TearDown();
    }

    // A store on the test's settings; each call is another program's store.
    std::unique_ptr<TOrvanRegistry> make()
    {
        std::unique_ptr<TOrvanRegistry> store;
        // Registry and Ini return at once; both database kinds fall through to the common setup
        // after the switch.
        switch (GetParam()) {
        case Kind::Registry:
            store = std::make_unique<TOrvanRegistry>();
            // The sub key "App" keeps this test's values under a key of their own in the machine
            // hive.
            store->SetRegSubKey(QStringLiteral("App"));
            return store;
        case Kind::Ini:
            store = std::make_unique<TOrvanRegistry>();
            store->SetStorage(arIniFile);
            store->SetIniFileName(path(QStringLiteral("test.ini")));
            return store;
        case Kind::Database: {
            // Each call opens a new connection on the same test.sqlite, so the data outlives any
            // one store.
            auto sqlite = std::make_unique<Recording<SqliteRegistry>>(databaseFile());
            // m_executed always follows the newest database store, so only its statements are
            // seen.
            m_executed = &sqlite->executed;
            store = std::move(sqlite);
            break;
        }
        case Kind::OrvanDb: {
            // Made once per test and then reused, so a second make() reads the same database.
            if (!m_database) {
                // The folder must exist before CreateDatabase puts its local database file there,
                // which databaseFile() then finds as LocalDatabaseFileName.
                QDir().mkpath(path(QStringLiteral("db")));
                m_session = CreateSession(false, {}, 0, {}, {}, {}, {});
                m_database =
                    CreateDatabase(path(QStringLiteral("db")), false, m_session->SessionName());
                // EXPECT rather than ASSERT, because gtest's ASSERT can't be used in a function
                // that returns a value.
                EXPECT_TRUE(m_database->Connected());
            }
            auto db = std::make_unique<Recording<TOrvanDbRegistry>>(m_session->SessionName(),
                                                                    m_database->DatabaseName());
            m_executed = &db->executed;
            store = std::move(db);
            break;
        }
        }
        // On the database storage the ini file name without its extension is the table name:
        // "settings.ini" gives the table settings that TableRows reads by default.
        store->SetStorage(arDatabase);
        store->SetIniFileName(QStringLiteral("settings.ini"));
        return store;
    }

    QString databaseFile() const
    {
        // Where the rows of the two database kinds end up, for reading them past the store.
        return GetParam() == Kind::OrvanDb
                   ? path(QStringLiteral("db/") + QLatin1String(LocalDatabaseFileName))
                   : path(QStringLiteral("test.sqlite"));
    }

    // The statements of the last store made on the database storage.
    QStringList *m_executed = nullptr;

private:
    std::unique_ptr<TOrvanSession> m_session;
    std::unique_ptr<TOrvanDatabase> m_database;
};

class StorageTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Each test starts with one store; each further make() stands for another program.
        m_store = make();
    }
    void TearDown() override
    {
        m_store.reset();
        StoreTest::TearDown();
    }

    std::unique_ptr<TOrvanRegistry> m_store;
};

TEST_P(StorageTest, ValuesRoundTripThroughAnotherStore)
{
    TOrvanRegistry &s = *m_store;
    s.WriteSectionString(QStringLiteral("Main"), QStringLiteral("Text"), QStringLiteral("Grüße"));
    s.WriteSectionInteger(QStringLiteral("Main"), QStringLiteral("Count"), -42);
    s.WriteSectionBool(QStringLiteral("Main"), QStringLiteral("On"), true);
    s.WriteSectionBool(QStringLiteral("Main"), QStringLiteral("Off"), false);
    s.WriteSectionString(QStringLiteral("Other"), QStringLiteral("Text"), QStringLiteral("B"));

    // A second store proves the writes reached storage and were not only held in the first.
    auto other = make();
    EXPECT_EQ(other->ReadSectionString(QStringLiteral("Main"), QStringLiteral("Text"), false, {}),
              QStringLiteral("Grüße"));
    EXPECT_EQ(other->ReadSectionInteger(QStringLiteral("Main"), QStringLiteral("Count"), 0), -42);
    EXPECT_TRUE(other->ReadSectionBool(QStringLiteral("Main"), QStringLiteral("On"), false));
    EXPECT_FALSE(other->ReadSectionBool(QStringLiteral("Main"), QStringLiteral("Off"), true));
    EXPECT_EQ(other->ReadSectionString(QStringLiteral("Other"), QStringLiteral("Text"), false, {}),
              QStringLiteral("B"));

    // The same through the current section.
    ASSERT_TRUE(other->OpenSection(QStringLiteral("Main")));
    EXPECT_EQ(other->ReadString(QStringLiteral("Text"), {}, false), QStringLiteral("Grüße"));
    EXPECT_EQ(other->ReadInteger(QStringLiteral("Count"), 0), -42);
    EXPECT_TRUE(other->ReadBool(QStringLiteral("On"), false));
    // Written through the current section and made visible to a brand-new store only after
    // CloseKey.
    other->WriteInteger(QStringLiteral("Count"), 7);
    other->CloseKey();
    EXPECT_EQ(make()->ReadSectionInteger(QStringLiteral("Main"), QStringLiteral("Count"), 0), 7);
}

TEST_P(StorageTest, MissingOrForeignValuesGiveTheDefault)
{
    TOrvanRegistry &s = *m_store;
    const QString main = QStringLiteral("Main");
    s.WriteSectionString(main, QStringLiteral("Word"), QStringLiteral("zwölf"));
    // An empty value counts as missing for a number read.
    s.WriteSectionString(main, QStringLiteral("Empty"), QString());
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so it fits no int and the
    // default comes back.
    s.WriteSectionString(main, QStringLiteral("Huge"), QStringLiteral("4294967296"));

    EXPECT_EQ(s.ReadSectionInteger(main, QStringLiteral("Missing"), 15), 15);
    EXPECT_EQ(s.ReadSectionInteger(QStringLiteral("Nowhere"), QStringLiteral("X"), 15), 15);
    EXPECT_EQ(s.ReadSectionInteger(main, QStringLiteral("Word"), 15), 15);
    EXPECT_EQ(s.ReadSectionInteger(main, QStringLiteral("Empty"), 15), 15);
    EXPECT_EQ(s.ReadSectionInteger(main, QStringLiteral("Huge"), 15), 15);
    EXPECT_TRUE(s.ReadSectionBool(main, QStringLiteral("Missing"), true));
    // "zwölf" is no bool text either, so the default true stays.
    EXPECT_TRUE(s.ReadSectionBool(main, QStringLiteral("Word"), true));
    EXPECT_EQ(s.ReadSectionString(main, QStringLiteral("Missing"), true, QStringLiteral("d")),
              QStringLiteral("d"));
    // The bool argument decides the outcome: with true an empty value gives the default, with
    // false it comes back empty as stored.
    EXPECT_EQ(s.ReadSectionString(main, QStringLiteral("Empty"), true, QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(s.ReadSectionString(main, QStringLiteral("Empty"), false, QStringLiteral("d")),
              QString());
}

TEST_P(StorageTest, NamesMatchWithoutRegardToCase)
{
    TOrvanRegistry &s = *m_store;
    s.WriteSectionString(QStringLiteral("Main"), QStringLiteral("Port"), QStringLiteral("1"));
    // This write differs from the first only in case, so it must overwrite the same value and not
    // add one.
    s.WriteSectionString(QStringLiteral("MAIN"), QStringLiteral("port"), QStringLiteral("2"));

    EXPECT_EQ(s.ReadSectionString(QStringLiteral("main"), QStringLiteral("PORT"), false, {}),
              QStringLiteral("2"));
    QStringList names;
    s.ReadSectionValueNames(QStringLiteral("Main"), names);
    EXPECT_EQ(names.size(), 1) << names.join(u',').toStdString();
    QStringList sections;
    s.ReadSections(sections);
    // The first ReadSections already holds the count on the other storages; only the registry one
    // reads again with the app key open.
    if (GetParam() == Kind::Registry) {
        // Sections are the subkeys of the open key.
        ASSERT_TRUE(s.OpenAppKey());
        s.ReadSections(sections);
        s.CloseKey();
    }
    EXPECT_EQ(sections.size(), 1) << sections.join(u',').toStdString();
}

TEST_P(StorageTest, ListsDeletesAndErases)
{
    TOrvanRegistry &s = *m_store;
    s.WriteSectionString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1"));
    s.WriteSectionString(QStringLiteral("A"), QStringLiteral("y"), QStringLiteral("2"));
    s.WriteSectionString(QStringLiteral("B"), QStringLiteral("z"), QStringLiteral("3"));

    // The stale entry shows that ReadSectionValueNames replaces the list instead of appending to
    // it.
    QStringList names{QStringLiteral("stale")};
    s.ReadSectionValueNames(QStringLiteral("A"), names);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));

    EXPECT_TRUE(s.DeleteSectionValue(QStringLiteral("A"), QStringLiteral("x")));
    s.ReadSectionValueNames(QStringLiteral("A"), names);
    EXPECT_EQ(names, QStringList{QStringLiteral("y")});

    // On the registry storage EraseSection takes a key path, so the full path from AppKey() is
    // passed; the other storages take the bare section name.
    EXPECT_TRUE(
        s.EraseSection(GetParam() == Kind::Registry ? s.AppKey() + u"B" : QStringLiteral("B")));
    EXPECT_EQ(
        s.ReadSectionString(QStringLiteral("B"), QStringLiteral("z"), true, QStringLiteral("gone")),
        QStringLiteral("gone"));
    // A fresh store still finds A, so erasing B touched nothing else.
    EXPECT_EQ(make()->ReadSectionString(QStringLiteral("A"), QStringLiteral("y"), false, {}),
              QStringLiteral("2"));
}

// Texts that mean something to QSettings, ini files or SQL come back as they
// were written, as values and as names.
TEST_P(StorageTest, AwkwardTextsSurvive)
{
    // Each text means something to one of the formats: SQL quoting and comments, path separators
    // and percent escapes, QSettings lists and @ByteArray, quotes, dotted and bracketed names,
    // line breaks and blanks at the ends.
    const std::array texts{
        QStringLiteral("it's; DROP TABLE settings; --"),
        QStringLiteral("a/b\\c%41"),
        QStringLiteral("x, y ,z"),
        QStringLiteral("@ByteArray(not binary)"),
        QStringLiteral("\"quoted\""),
        QStringLiteral(".key"),
        QStringLiteral("=[Section]="),
        QStringLiteral("line\nbreak"),
        QStringLiteral(" padded "),
    };
    TOrvanRegistry &s = *m_store;
    for (const QString &text : texts) {
        // Each text is written both as a value and as a name.
        s.WriteSectionString(QStringLiteral("Main"), QStringLiteral("Value"), text);
        s.WriteSectionString(QStringLiteral("Main"), text, QStringLiteral("named"));
    }
    auto other = make();
    // "Value" was overwritten in every round, so only the last text is left.
    EXPECT_EQ(other->ReadSectionString(QStringLiteral("Main"), QStringLiteral("Value"), false, {}),
              texts.back());
    for (const QString &text : texts)
        EXPECT_EQ(other->ReadSectionString(QStringLiteral("Main"), text, false, {}),
                  QStringLiteral("named"))
            << text.toStdString();
    QStringList names;
    other->ReadSectionValueNames(QStringLiteral("Main"), names);
    // Every text as a name plus "Value" itself: texts.size() + 1 names.
    EXPECT_EQ(names.size(), qsizetype(texts.size() + 1)) << names.join(u'|').toStdString();
    for (const QString &text : texts)
        EXPECT_TRUE(names.contains(text)) << text.toStdString();
}

// Gives the test names; gtest accepts only letters, digits and underscores there.
std::string KindName(const ::testing::TestParamInfo<Kind> &info)
{
    switch (info.param) {
    case Kind::Registry:
        return "Registry";
    case Kind::Ini:
        return "IniFile";
    case Kind::Database:
        return "Database";
    case Kind::OrvanDb:
        return "OrvanDb";
    }
    // Not reached for a valid Kind; some compilers still want a return after the switch.
    return {};
}

INSTANTIATE_TEST_SUITE_P(Registry, StorageTest,
                         ::testing::Values(Kind::Registry, Kind::Ini, Kind::Database,
                                           Kind::OrvanDb),
                         KindName);

// ---------------------------------------------------------------------------
// Properties

TEST_F(RegistryTest, NewStoreUsesTheMachineKeyOfTheApplication)
{
    TOrvanRegistry store;
    // A default store uses the registry storage on the machine root and is writable.
    EXPECT_EQ(store.Storage(), arRegistry);
    EXPECT_EQ(store.RegRootKey(), Local_Machine);
    EXPECT_FALSE(store.RegReadOnly());
    EXPECT_EQ(store.RegSubKey(), kTitle + u'\\');
    // AppKey is the organisation's fixed path with the sub key after it, and the sub key ends in a
    // backslash.
    EXPECT_EQ(store.AppKey(), u"\\Software\\Orvan Software\\" + kTitle + u'\\');

    ASSERT_TRUE(store.OpenAppKey());
    EXPECT_EQ(store.CurrentKey(), store.AppKey());
    store.WriteInteger(QStringLiteral("Port"), 6716);
    store.CloseKey();
    // The machine hive is a file in the test folder's system directory, named after the
    // organisation.
    EXPECT_EQ(TOrvanRegistry::HiveFileName(Local_Machine),
              path(QStringLiteral("system/Orvan Software.conf")));
    const QString file = ReadFile(TOrvanRegistry::HiveFileName(Local_Machine));
    // The sub key without its trailing backslash becomes the section header in the file.
    EXPECT_TRUE(file.contains(u"[Registry Test]")) << file.toStdString();
    EXPECT_TRUE(file.contains(u"Port=6716")) << file.toStdString();
}

TEST_F(RegistryTest, SubKeySetter)
{
    struct Case
    {
        TARStorageType storage;
        QString set;
        QString expected;
    };
    // On the registry storage a sub key ends in exactly one backslash, added if it is missing; ini
    // and database keep it as given; an empty sub key falls back to the application name.
    const Case cases[] = {
        {arRegistry, QStringLiteral("Session Defaults"), QStringLiteral("Session Defaults\\")},
        {arRegistry, QStringLiteral("A\\B\\"), QStringLiteral("A\\B\\")},
        {arRegistry, {}, kTitle + u'\\'},
        {arIniFile, QStringLiteral("Session Defaults"), QStringLiteral("Session Defaults")},
        {arIniFile, {}, kTitle},
        {arDatabase, QStringLiteral("Main"), QStringLiteral("Main")},
    };
    for (const Case &c : cases) {
        TOrvanRegistry store;
        store.SetStorage(c.storage);
        store.SetRegSubKey(c.set);
        EXPECT_EQ(store.RegSubKey(), c.expected) << c.set.toStdString();
    }

    // With no application name either, the registry fallback is Orvan\.
    QCoreApplication::setApplicationName({});
    TOrvanRegistry untitled;
    EXPECT_EQ(untitled.RegSubKey(), QStringLiteral("Orvan\\"));
}

// ---------------------------------------------------------------------------
// Registry storage

TEST_F(RegistryTest, ReadOnlyNeverCreatesAKey)
{
    {
        TOrvanRegistry store;
        // Read-only and no hive file yet: opening fails, reads give defaults, writes throw, and
        // nothing may be created on disk.
        store.SetRegReadOnly(true);
        store.SetRegSubKey(QStringLiteral("Session Defaults"));
        EXPECT_FALSE(store.OpenAppKey());
        EXPECT_EQ(store.ReadInteger(QStringLiteral("LockRetryCount"), 15), 15);
        EXPECT_EQ(store.ReadSectionInteger(QStringLiteral("Sub"), QStringLiteral("X"), 3), 3);
        EXPECT_FALSE(store.SectionExists(QStringLiteral("Sub")));
        EXPECT_THROW(store.WriteInteger(QStringLiteral("LockRetryCount"), 1), ERegistryException);
        EXPECT_THROW(store.WriteSectionString(QStringLiteral("Sub"), QStringLiteral("X"), {}),
                     ERegistryException);
    }
    EXPECT_EQ(filesInDir(), QStringList());

    {
        TOrvanRegistry store;
        store.SetRegSubKey(QStringLiteral("Session Defaults"));
        // A writable open creates the key even when no value goes into it.
        EXPECT_TRUE(store.OpenAppKey());
    }
    // The empty key stays, and read-only opening finds it now.
    TOrvanRegistry store;
    store.SetRegReadOnly(true);
    // The lower-case sub key still finds the key, since names match regardless of case.
    store.SetRegSubKey(QStringLiteral("session defaults"));
    EXPECT_TRUE(store.OpenAppKey());
    EXPECT_THROW(store.WriteInteger(QStringLiteral("LockRetryCount"), 1), ERegistryException);
    // On a read-only store, deleting returns false rather than throwing.
    EXPECT_FALSE(store.DeleteValue(QStringLiteral("LockRetryCount")));
}

TEST_F(RegistryTest, HivesAreSeparateFiles)
{
    TOrvanRegistry machine;
    machine.WriteSectionString(QStringLiteral("Main"), QStringLiteral("Who"),
                               QStringLiteral("machine"));
    TOrvanRegistry user;
    // Changing the root key changes which hive file the same store reads and writes.
    user.SetRegRootKey(Current_User);
    EXPECT_EQ(user.ReadSectionString(QStringLiteral("Main"), QStringLiteral("Who"), true,
                                     QStringLiteral("none")),
              QStringLiteral("none"));
    user.WriteSectionString(QStringLiteral("Main"), QStringLiteral("Who"), QStringLiteral("user"));
    // Back on the machine root, the value there is untouched by the user write.
    user.SetRegRootKey(Local_Machine);
    EXPECT_EQ(user.ReadSectionString(QStringLiteral("Main"), QStringLiteral("Who"), false, {}),
              QStringLiteral("machine"));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("user/Orvan Software.conf"))));
}

TEST_F(RegistryTest, StringReadOfMissingValueIsEmptyUnlessAsked)
{
    TOrvanRegistry store;
    ASSERT_TRUE(store.OpenAppKey());
    // With the third argument false, a missing value reads as the empty text, not as the default.
    EXPECT_EQ(store.ReadString(QStringLiteral("Missing"), QStringLiteral("d"), false), QString());
    EXPECT_EQ(store.ReadString(QStringLiteral("Missing"), QStringLiteral("d"), true),
              QStringLiteral("d"));
    // A section that opens (and is made) gives the empty text too.
    EXPECT_EQ(store.ReadSectionString(QStringLiteral("Missing"), QStringLiteral("x"), false,
                                      QStringLiteral("d")),
              QString());
    // Read-only, the section can't be made, so the read fails and gives the default.
    store.SetRegReadOnly(true);
    EXPECT_EQ(store.ReadSectionString(QStringLiteral("Absent"), QStringLiteral("x"), false,
                                      QStringLiteral("d")),
              QStringLiteral("d"));
}

TEST_F(RegistryTest, BinaryData)
{
    TOrvanRegistry store;
    ASSERT_TRUE(store.OpenAppKey());
    const std::array<char, 4> data{'\0', '\x01', '\xff', 'A'};
    store.WriteBinaryData(QStringLiteral("Blob"), data.data(), 4);
    store.WriteString(QStringLiteral("Text"), QStringLiteral("äb"));
    store.CloseKey();

    TOrvanRegistry other;
    ASSERT_TRUE(other.OpenAppKey());
    EXPECT_EQ(other.GetDataSize(QStringLiteral("Blob")), 4);
    EXPECT_EQ(other.GetDataSize(QStringLiteral("Text")), 4);
    // A missing value reports -1 as its size, and 0 bytes read.
    EXPECT_EQ(other.GetDataSize(QStringLiteral("Missing")), -1);
    std::array<char, 8> buffer{};
    EXPECT_EQ(other.ReadBinaryData(QStringLiteral("Blob"), buffer.data(), 8), 4);
    EXPECT_EQ(QByteArray(buffer.data(), 4), QByteArray(data.data(), 4));
    EXPECT_EQ(other.ReadBinaryData(QStringLiteral("Missing"), buffer.data(), 8), 0);
    // A buffer smaller than the 4 stored bytes throws rather than cutting the data.
    EXPECT_THROW(other.ReadBinaryData(QStringLiteral("Blob"), buffer.data(), 3),
                 ERegistryException);
    // A text value read as binary throws, so the value's type is checked.
    EXPECT_THROW(other.ReadBinaryData(QStringLiteral("Text"), buffer.data(), 8),
                 ERegistryException);
    // Binary is another type for the text and number reads.
    EXPECT_EQ(other.ReadString(QStringLiteral("Blob"), QStringLiteral("d"), false),
              QStringLiteral("d"));
    EXPECT_EQ(other.ReadInteger(QStringLiteral("Blob"), 5), 5);

    // The other storages hold no binary data.
    other.SetStorage(arIniFile);
    // Ini and database storage accept the write without error but keep nothing, so the reads give
    // 0 and -1.
    other.SetIniFileName(QStringLiteral("test.ini"));
    other.WriteBinaryData(QStringLiteral("Blob"), data.data(), 4);
    EXPECT_EQ(other.ReadBinaryData(QStringLiteral("Blob"), buffer.data(), 8), 0);
    EXPECT_EQ(other.GetDataSize(QStringLiteral("Blob")), -1);
}

TEST_F(RegistryTest, KeysOutliveTheirValues)
{
    TOrvanRegistry store;
    // Section paths are split at backslashes, so the write creates Sub and Sub\Deep.
    store.WriteSectionInteger(QStringLiteral("Sub\\Deep"), QStringLiteral("X"), 1);
    EXPECT_TRUE(store.DeleteSectionValue(QStringLiteral("Sub\\Deep"), QStringLiteral("X")));
    EXPECT_TRUE(store.SectionExists(QStringLiteral("Sub\\Deep")));
    // The marker that keeps an empty key is no value.
    QStringList names{QStringLiteral("stale")};
    store.ReadSectionValueNames(QStringLiteral("Sub\\Deep"), names);
    EXPECT_EQ(names, QStringList());

    // Erasing relative to the open key; the parent stays.
    ASSERT_TRUE(store.OpenSection(QStringLiteral("Sub")));
    // With Sub open, "deep" names its child regardless of case; the second erase finds nothing and
    // returns false.
    EXPECT_TRUE(store.EraseSection(QStringLiteral("deep")));
    EXPECT_FALSE(store.EraseSection(QStringLiteral("deep")));
    store.CloseKey();
    EXPECT_FALSE(store.SectionExists(QStringLiteral("Sub\\Deep")));
    EXPECT_TRUE(store.SectionExists(QStringLiteral("Sub")));
    // Relative to the hive, and never outside the organisation or all of it.
    EXPECT_FALSE(store.EraseSection(QStringLiteral("Software\\Other")));
    EXPECT_FALSE(store.EraseSection(QStringLiteral("Software\\Orvan Software")));
    EXPECT_TRUE(store.EraseSection(QStringLiteral("Software\\Orvan Software\\") + kTitle));
    EXPECT_FALSE(store.SectionExists(QStringLiteral("Sub")));
}

// On Linux an administrator edits the files by hand: values are plain text
// there, names in any case.
TEST_F(RegistryTest, ReadsHandWrittenFiles)
{
    // A hand edit that no program would write: lower-case section and name, blanks around '=', a
    // hex number and a comma inside a value.
    WriteFile(TOrvanRegistry::HiveFileName(Local_Machine), "[session defaults]\n"
                                                           "lockretrycount = 20\n"
                                                           "RemotePing=0\n"
                                                           "LockWaitTime=0x40\n"
                                                           "Host=kasse, lager\n");
    TOrvanRegistry store;
    store.SetRegReadOnly(true);
    store.SetRegSubKey(QStringLiteral("Session Defaults"));
    ASSERT_TRUE(store.OpenAppKey());
    EXPECT_EQ(store.ReadInteger(QStringLiteral("LockRetryCount"), 15), 20);
    EXPECT_FALSE(store.ReadBool(QStringLiteral("RemotePing"), true));
    // 0x40 is read as hex, giving 64.
    EXPECT_EQ(store.ReadInteger(QStringLiteral("LockWaitTime"), 100), 64);
    // The comma is no list separator, so the whole text comes back.
    EXPECT_EQ(store.ReadString(QStringLiteral("Host"), {}, false), QStringLiteral("kasse, lager"));
    QStringList names;
    store.ReadValueNames(names);
    // The four values of the hand-written section.
    EXPECT_EQ(names.size(), 4);
}

TEST_F(RegistryTest, UnwritableHiveFailsToOpenForWriting)
{
    // A plain file where the hive's folder should be.
    WriteFile(path(QStringLiteral("system")), "not a folder");
    TOrvanRegistry store;
    // The hive's folder can't be made, so opening for writing fails, writes throw, and erasing
    // returns false.
    EXPECT_FALSE(store.OpenAppKey());
    EXPECT_THROW(store.WriteString(QStringLiteral("X"), QStringLiteral("1")), ERegistryException);
    EXPECT_THROW(store.WriteSectionBool(QStringLiteral("S"), QStringLiteral("X"), true),
                 ERegistryException);
    EXPECT_FALSE(store.EraseSection(QStringLiteral("S")));
}

// ---------------------------------------------------------------------------
// The files as an administrator edits them

// Desktop sessions set XDG_CONFIG_DIRS to folders of their own; the machine's
// settings must still be the ones the documentation names, for services and
// desktops alike.
TEST_F(RegistryTest, MachineFileIsAlwaysTheDocumentedOne)
{
    // Without the override the documented locations apply again; both XDG variables point into the
    // test folder, and the machine hive is only read, read-only.
    qunsetenv("ORVAN_SETTINGS_DIR");
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    const QByteArray oldHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_DIRS", (path(QStringLiteral("session")) + u":/etc/xdg").toUtf8());
    qputenv("XDG_CONFIG_HOME", path(QStringLiteral("home")).toUtf8());
    WriteFile(path(QStringLiteral("session/Orvan Software.conf")),
              "[Registry Test]\nProbe=from the session folder\n");

    // The machine file stays under /etc/xdg, whatever XDG_CONFIG_DIRS lists first, while the user
    // file follows XDG_CONFIG_HOME.
    EXPECT_EQ(TOrvanRegistry::HiveFileName(Local_Machine),
              QStringLiteral("/etc/xdg/Orvan Software.conf"));
    EXPECT_EQ(TOrvanRegistry::HiveFileName(Current_User),
              path(QStringLiteral("home/Orvan Software.conf")));
    TOrvanRegistry machine;
    machine.SetRegReadOnly(true);
    // Probe exists only in the session folder's file, so getting the default shows that file is
    // not read.
    EXPECT_EQ(machine.ReadSectionString({}, QStringLiteral("Probe"), true, QStringLiteral("none")),
              QStringLiteral("none"));

    // Restores both variables, unsetting those that were unset before, so later tests see the
    // environment as it was.
    for (const auto &[name, old] :
         {std::pair("XDG_CONFIG_DIRS", oldDirs), std::pair("XDG_CONFIG_HOME", oldHome)}) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }
}

// Everything after the "=" is the value, as it stands: no comments, lists,
// quotes or escapes inside it. Only the blanks around it and a leading "@@"
// (for a value that starts with "@@") are not part of it.
TEST_F(RegistryTest, HandWrittenValuesReadBackUnchanged)
{
    // Left is the text after '=', right what a read must give; only the blanks at the ends and one
    // '@' of a leading "@@" go.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("ab;cd"), QStringLiteral("ab;cd")},
        {QStringLiteral("C:\\Kasse\\Daten"), QStringLiteral("C:\\Kasse\\Daten")},
        {QStringLiteral("C:\\temp\\neu"), QStringLiteral("C:\\temp\\neu")},
        {QStringLiteral("\\\\kasse\\bons"), QStringLiteral("\\\\kasse\\bons")},
        {QStringLiteral("Bon,Küche"), QStringLiteral("Bon,Küche")},
        {QStringLiteral("x, y ,z"), QStringLiteral("x, y ,z")},
        {QStringLiteral("\"Theke 1\""), QStringLiteral("\"Theke 1\"")},
        {QStringLiteral("\"a, b\""), QStringLiteral("\"a, b\"")},
        {QStringLiteral("'Bar'"), QStringLiteral("'Bar'")},
        {QStringLiteral("a=b=c"), QStringLiteral("a=b=c")},
        {QStringLiteral("100 % # kein Kommentar ; auch nicht"),
         QStringLiteral("100 % # kein Kommentar ; auch nicht")},
        {QStringLiteral("@home"), QStringLiteral("@home")},
        {QStringLiteral("%41"), QStringLiteral("%41")},
        {QStringLiteral("  Rand  "), QStringLiteral("Rand")},
        {QStringLiteral("@@doppelt"), QStringLiteral("@doppelt")},
        {QString(), QString()},
    };
    QByteArray file = "# von Hand\n[Kasse]\n";
    // One line per row, named Wert0 upwards, with a blank before '=' and none after, so any blanks
    // at the row's own ends are part of the line.
    for (size_t i = 0; i < std::size(rows); ++i)
        file += "Wert" + QByteArray::number(qulonglong(i)) + " =" + rows[i].first.toUtf8() + "\n";
    // The same bytes serve as machine hive and as ini file, so both storages must read them alike.
    WriteFile(TOrvanRegistry::HiveFileName(Local_Machine), file);
    WriteFile(path(QStringLiteral("hand.ini")), file);

    TOrvanRegistry registry;
    registry.SetRegReadOnly(true);
    // The sub key in lower case still finds the [Kasse] section.
    registry.SetRegSubKey(QStringLiteral("kasse"));
    ASSERT_TRUE(registry.OpenAppKey());
    TOrvanRegistry ini;
    ini.SetStorage(arIniFile);
    ini.SetIniFileName(QStringLiteral("hand.ini"));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // arg() on the index gives the same decimal digits that QByteArray::number wrote into the
        // file.
        const QString name = QStringLiteral("Wert%1").arg(i);
        EXPECT_EQ(registry.ReadString(name, QStringLiteral("?"), false), rows[i].second)
            << rows[i].first.toStdString();
        EXPECT_EQ(ini.ReadSectionString(QStringLiteral("Kasse"), name, false, QStringLiteral("?")),
                  rows[i].second)
            << rows[i].first.toStdString();
    }
}

// A program's write changes its own line or adds one beside its group; the
// administrator's comments, order, spacing and other lines stay.
TEST_F(RegistryTest, ProgramWritesKeepTheRestOfTheFile)
{
    const QString file = TOrvanRegistry::HiveFileName(Local_Machine);
    WriteFile(file, "# Kassenrechner Theke\n"
                    "\n"
                    "\n"
                    "[Session Defaults]\n"
                    "; höher wegen WLAN\n"
                    "LockWaitTime=250\n"
                    "LockRetryCount = 20\n"
                    "\n"
                    "[Alt]\n"
                    "X=1\n"
                    "\n"
                    "[Orvan Ringscan]\n"
                    "Port=6716\n"
                    "Vorwahl=0049;030\n"
                    "eine Zeile ohne Gleichheitszeichen\n");
    {
        TOrvanRegistry defaults;
        defaults.SetRegSubKey(QStringLiteral("Session Defaults"));
        ASSERT_TRUE(defaults.OpenAppKey());
        // The lower-case name matches LockRetryCount, and only its value changes; the name's
        // spelling and the blanks around '=' stay.
        defaults.WriteInteger(QStringLiteral("lockretrycount"), 30);
        // A new value goes after the last value line of its section, before the blank line.
        defaults.WriteInteger(QStringLiteral("RemotePing"), 0);
    }
    {
        TOrvanRegistry ringscan;
        ringscan.SetRegSubKey(QStringLiteral("Orvan Ringscan"));
        ASSERT_TRUE(ringscan.OpenAppKey());
        // Host goes after the section's last value line, ahead of the line without '='.
        ringscan.WriteString(QStringLiteral("Host"), QStringLiteral("kasse;1"));
        EXPECT_TRUE(ringscan.DeleteValue(QStringLiteral("Port")));
        // Erasing [Alt] removes its header, its value and one of the blank lines around it.
        EXPECT_TRUE(ringscan.EraseSection(QStringLiteral("\\Software\\Orvan Software\\Alt")));
    }
    EXPECT_EQ(ReadFile(file), QStringLiteral("# Kassenrechner Theke\n"
                                             "\n"
                                             "\n"
                                             "[Session Defaults]\n"
                                             "; höher wegen WLAN\n"
                                             "LockWaitTime=250\n"
                                             "LockRetryCount = 30\n"
                                             "RemotePing=0\n"
                                             "\n"
                                             "[Orvan Ringscan]\n"
                                             "Vorwahl=0049;030\n"
                                             "Host=kasse;1\n"
                                             "eine Zeile ohne Gleichheitszeichen\n"));

    // Lines it does not touch go back byte for byte: another encoding, CR LF.
    WriteFile(file, "# K\xfc"
                    "che\r\n[Kasse]\r\nA=1\r\n");
    {
        TOrvanRegistry kasse;
        kasse.SetRegSubKey(QStringLiteral("Kasse"));
        kasse.WriteSectionInteger({}, QStringLiteral("B"), 2);
    }
    QFile bytes(file);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    // The untouched lines keep their CR LF and their non-UTF-8 byte; only the added line ends in a
    // plain LF.
    EXPECT_EQ(bytes.readAll(), QByteArray("# K\xfc"
                                          "che\r\n[Kasse]\r\nA=1\r\nB=2\n"));
}

// Writes reach the file when a key closes; two programs with keys open at the
// same time keep each other's values.
TEST_F(RegistryTest, TwoProgramsWritingOneFileLoseNothing)
{
    TOrvanRegistry bonomat;
    TOrvanRegistry ringscan;
    bonomat.SetRegSubKey(QStringLiteral("Orvan Bonomat"));
    ringscan.SetRegSubKey(QStringLiteral("Ringscan for Rapidix"));
    ASSERT_TRUE(bonomat.OpenAppKey());
    ASSERT_TRUE(ringscan.OpenAppKey());
    // Both keys are open at once, so the later close must merge into the file that the other close
    // wrote, not overwrite it.
    bonomat.WriteInteger(QStringLiteral("Left"), 10);
    ringscan.WriteInteger(QStringLiteral("ServerPortV2"), 6716);
    ringscan.CloseKey();
    bonomat.CloseKey();

    TOrvanRegistry reader;
    reader.SetRegReadOnly(true);
    reader.SetRegSubKey(QStringLiteral("Orvan Bonomat"));
    EXPECT_EQ(reader.ReadSectionInteger({}, QStringLiteral("Left"), 0), 10);
    // One reader can switch sub keys between reads.
    reader.SetRegSubKey(QStringLiteral("Ringscan for Rapidix"));
    EXPECT_EQ(reader.ReadSectionInteger({}, QStringLiteral("ServerPortV2"), 0), 6716);
}

// Lines that are no section and no value are kept and mean nothing; a key
// really named "General" is not the file's [General] section.
TEST_F(RegistryTest, OddLinesAreKeptAndIgnored)
{
    // Malformed headers and value lines come before a header with blanks inside and outside its
    // brackets, which must still open Kasse.
    const QByteArray odd = "[]\n[\n=ohne Namen\n\\=1\n[\\/]\nA\\=2\n  [ Kasse ]  \nB = 3\n";
    const QString file = TOrvanRegistry::HiveFileName(Local_Machine);
    WriteFile(file, odd);
    TOrvanRegistry kasse;
    kasse.SetRegSubKey(QStringLiteral("Kasse"));
    EXPECT_EQ(kasse.ReadSectionInteger({}, QStringLiteral("B"), 0), 3);
    TOrvanRegistry general;
    general.SetRegSubKey(QStringLiteral("General"));
    // A key named General is written as [%General], so it can't be taken for the file's own
    // general section.
    general.WriteSectionInteger({}, QStringLiteral("G"), 4);
    EXPECT_EQ(general.ReadSectionInteger({}, QStringLiteral("G"), 0), 4);
    EXPECT_EQ(kasse.ReadSectionInteger({}, QStringLiteral("G"), 0), 0);
    // The original bytes stay unchanged at the start of the file.
    EXPECT_TRUE(ReadFile(file).startsWith(QString::fromUtf8(odd))) << ReadFile(file).toStdString();
    EXPECT_TRUE(ReadFile(file).endsWith(u"[%General]\nG=4\n")) << ReadFile(file).toStdString();
}

// What only the program writes (line breaks, blanks at the ends, binary data)
// has a form of its own that a hand edit of other lines leaves alone.
TEST_F(RegistryTest, ProgramValuesSurviveAHandEditOfOtherLines)
{
    const std::array texts{
        QStringLiteral("zwei\nZeilen"),
        QStringLiteral(" Rand "),
        QStringLiteral("@x"),
        QStringLiteral("\"zitiert\" \\ und\tTab"),
        QStringLiteral("\"@ByteArray(kein)\""),
        QStringLiteral("\x01\x02"
                       "3"),
    };
    // Binary data with a zero byte and a backslash, stored beside the texts.
    const QByteArray bytes("\0\x01\xff\\)A0", 7);
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        ASSERT_TRUE(store.OpenSection(QStringLiteral("Werte")));
        for (size_t i = 0; i < texts.size(); ++i)
            store.WriteString(QStringLiteral("T%1").arg(i), texts[i]);
        store.WriteBinaryData(QStringLiteral("B"), bytes.constData(), qint32(bytes.size()));
    }
    const QString file = TOrvanRegistry::HiveFileName(Current_User);
    // The hand edit adds a comment before, and a value and a new section after, the program's
    // lines; the program's own forms must still read back.
    WriteFile(file, "# von Hand ergänzt\n" + ReadFile(file).toUtf8() +
                        "Neu=C:\\Kasse\n\n[Andere]\nX=1\n");

    TOrvanRegistry store;
    store.SetRegRootKey(Current_User);
    store.SetRegReadOnly(true);
    ASSERT_TRUE(store.OpenSection(QStringLiteral("Werte")));
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(store.ReadString(QStringLiteral("T%1").arg(i), {}, false), texts[i]) << i;
    std::array<char, 16> buffer{};
    ASSERT_EQ(store.ReadBinaryData(QStringLiteral("B"), buffer.data(), 16), bytes.size());
    EXPECT_EQ(QByteArray(buffer.data(), bytes.size()), bytes);
    // A value added by hand to the section reads as it stands.
    EXPECT_EQ(store.ReadString(QStringLiteral("Neu"), {}, false), QStringLiteral("C:\\Kasse"));
}

// The files that earlier versions wrote through QSettings: the names escaped
// its way, and the values the programs stored (numbers, six-bit texts, plain
// texts, binary data) read as before, and a write keeps them.
TEST_F(RegistryTest, FilesOfEarlierVersionsStillRead)
{
    const QString file = TOrvanRegistry::HiveFileName(Current_User);
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        // Written through QSettings' ini format, as earlier versions did, so names and values
        // carry its escaping.
        QSettings old(file, QSettings::IniFormat);
        old.setValue(QStringLiteral("Orvan Bonomat/.key"), QString());
        old.setValue(QStringLiteral("Orvan Bonomat/WinSettings/BonomatDialog/Database"),
                     QStringLiteral("OM9Z+/09az"));
        old.setValue(QStringLiteral("Orvan Bonomat/WinSettings/BonomatDialog/Left"), 100);
        old.setValue(QStringLiteral("Orvan Bonomat/WinSettings/BonomatDialog/Mail"),
                     QStringLiteral("@kasse"));
        old.setValue(QStringLiteral("Orvan Bonomat/Übersicht/Öffnungszeit"),
                     QStringLiteral("Grüße 9-17 Uhr"));
        // QSettings keeps a QByteArray in a form of its own; the store must read it as 6 bytes of
        // binary data.
        old.setValue(QStringLiteral("Orvan Bonomat/Blob"), QByteArray("\0\x01,;=\xff", 6));
        // Written as the name a%2Fb through QSettings; the store must find it under the name a/b.
        old.setValue(QStringLiteral("Orvan Bonomat/a%2Fb"), QStringLiteral("escaped name"));
    }
    // Run before and after a write by the store, so that write must keep every old entry readable.
    const auto check = [] {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegReadOnly(true);
        store.SetRegSubKey(QStringLiteral("Orvan Bonomat"));
        const QString dialog = QStringLiteral("WinSettings\\BonomatDialog");
        EXPECT_EQ(store.ReadSectionString(dialog, QStringLiteral("Database"), false, {}),
                  QStringLiteral("OM9Z+/09az"));
        EXPECT_EQ(store.ReadSectionInteger(dialog, QStringLiteral("Left"), 0), 100);
        EXPECT_EQ(store.ReadSectionString(dialog, QStringLiteral("Mail"), false, {}),
                  QStringLiteral("@kasse"));
        // Section and name in another case, umlauts included, still match here.
        EXPECT_EQ(store.ReadSectionString(QStringLiteral("übersicht"),
                                          QStringLiteral("ÖFFNUNGSZEIT"), false, {}),
                  QStringLiteral("Grüße 9-17 Uhr"));
        ASSERT_TRUE(store.OpenAppKey());
        EXPECT_EQ(store.ReadString(QStringLiteral("a/b"), {}, false),
                  QStringLiteral("escaped name"));
        std::array<char, 8> buffer{};
        ASSERT_EQ(store.ReadBinaryData(QStringLiteral("Blob"), buffer.data(), 8), 6);
        EXPECT_EQ(QByteArray(buffer.data(), 6), QByteArray("\0\x01,;=\xff", 6));
    };
    check();
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegSubKey(QStringLiteral("Orvan Bonomat"));
        store.WriteSectionInteger(QStringLiteral("WinSettings\\BonomatDialog"),
                                  QStringLiteral("Top"), 50);
    }
    check();
    // The new value is stored flattened, section path and name joined by backslashes in the
    // application's group.
    EXPECT_TRUE(ReadFile(file).contains(u"WinSettings\\BonomatDialog\\Top=50"))
        << ReadFile(file).toStdString();
}

// ---------------------------------------------------------------------------
// Ini and database storage

TEST_F(RegistryTest, WhichSectionReadsLeaveTheSectionCurrent)
{
    struct Case
    {
        TARStorageType storage;
        std::function<void(TOrvanRegistry &)> read;
        bool leavesSection;
    };
    const auto readString = [](TOrvanRegistry &s) {
        s.ReadSectionString(QStringLiteral("X"), QStringLiteral("n"), false, {});
    };
    const auto readInteger = [](TOrvanRegistry &s) {
        s.ReadSectionInteger(QStringLiteral("X"), QStringLiteral("n"), 0);
    };
    const auto readBool = [](TOrvanRegistry &s) {
        s.ReadSectionBool(QStringLiteral("X"), QStringLiteral("n"), false);
    };
    const auto write = [](TOrvanRegistry &s) {
        s.WriteSectionString(QStringLiteral("X"), QStringLiteral("n"), {});
    };
    // The ini storage moves the current section only on a string read, the database storage on
    // every read; writes leave it on both.
    const Case cases[] = {
        {arIniFile, readString, true},  {arIniFile, readInteger, false},
        {arIniFile, readBool, false},   {arIniFile, write, false},
        {arDatabase, readString, true}, {arDatabase, readInteger, true},
        {arDatabase, readBool, true},   {arDatabase, write, false},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A fresh store for each case, so each case starts with Main current.
        SqliteRegistry store(path(QStringLiteral("test.sqlite")));
        store.SetStorage(c.storage);
        store.SetIniFileName(QStringLiteral("settings.ini"));
        store.SetRegSubKey(QStringLiteral("Main"));
        c.read(store);
        EXPECT_EQ(store.RegSubKey(), c.leavesSection ? QStringLiteral("X") : QStringLiteral("Main"))
            << "case " << i;
        ++i;
    }
}

TEST_F(RegistryTest, IniFileIsWrittenAtOnceAndResolvedBesideTheSettings)
{
    TOrvanRegistry store;
    store.SetStorage(arIniFile);
    // A bare file name is resolved inside the settings folder.
    store.SetIniFileName(QStringLiteral("kasse.ini"));
    EXPECT_TRUE(store.OpenAppKey());
    // The ini storage writes to the file at once, unlike the registry storage, which waits for its
    // key to close.
    store.WriteSectionInteger(QStringLiteral("Drucker"), QStringLiteral("Port"), 9100);
    // No close, no destruction: another program sees it already.
    EXPECT_EQ(ReadFile(path(QStringLiteral("kasse.ini"))),
              QStringLiteral("[Drucker]\nPort=9100\n"));

    // A hand-written [General] section is a section like any other.
    WriteFile(path(QStringLiteral("hand.ini")), "[general]\nname=Theke\n[Drucker]\nPort = 0x10\n");
    store.SetIniFileName(path(QStringLiteral("hand.ini")));
    EXPECT_TRUE(store.SectionExists(QStringLiteral("General")));
    EXPECT_EQ(store.ReadSectionString(QStringLiteral("General"), QStringLiteral("Name"), false, {}),
              QStringLiteral("Theke"));
    // Section and name match regardless of case here too, and 0x10 reads as 16.
    EXPECT_EQ(store.ReadSectionInteger(QStringLiteral("drucker"), QStringLiteral("port"), 0), 16);
    QStringList sections;
    store.ReadSections(sections);
    // Sections are listed in the order of the file.
    EXPECT_EQ(sections, (QStringList{QStringLiteral("General"), QStringLiteral("Drucker")}));
    EXPECT_TRUE(store.EraseSection(QStringLiteral("General")));
    EXPECT_FALSE(store.SectionExists(QStringLiteral("General")));
    EXPECT_TRUE(store.SectionExists(QStringLiteral("Drucker")));
}

TEST_F(RegistryTest, IniWritesThatCannotReachTheDiskRaise)
{
    WriteFile(path(QStringLiteral("file")), "x");
    TOrvanRegistry store;
    store.SetStorage(arIniFile);
    // The path runs through a plain file, so the folder can't be made and the write must throw.
    store.SetIniFileName(path(QStringLiteral("file/sub.ini")));
    EXPECT_THROW(store.WriteSectionString(QStringLiteral("S"), QStringLiteral("N"), {}),
                 ERegistryException);
    // With no file name at all, writes throw and reads give the default.
    store.SetIniFileName({});
    EXPECT_THROW(store.WriteString(QStringLiteral("N"), {}), ERegistryException);
    EXPECT_EQ(store.ReadInteger(QStringLiteral("N"), 4), 4);
}

using DatabaseTest = StoreTest;

TEST_P(DatabaseTest, KeepsOneRowPerCaseInsensitiveKey)
{
    auto store = make();
    store->WriteSectionString(QStringLiteral("Main"), QStringLiteral("A"), QStringLiteral("1"));
    // The second write replaces the first row, because the DELETE matches lower-cased keys; the
    // row keeps the spelling of the newer write.
    store->WriteSectionString(QStringLiteral("MAIN"), QStringLiteral("a"), QStringLiteral("2"));
    EXPECT_EQ(TableRows(databaseFile()), QStringList{QStringLiteral("MAIN|a|2")});
    // The row is now stored as MAIN, and SectionExists does not find it as Main.
    EXPECT_FALSE(store->SectionExists(QStringLiteral("Main")));

    // Deleting and erasing do match regardless of case, and they leave the table empty.
    EXPECT_TRUE(store->DeleteSectionValue(QStringLiteral("main"), QStringLiteral("A")));
    EXPECT_TRUE(store->EraseSection(QStringLiteral("Main")));
    EXPECT_EQ(TableRows(databaseFile()), QStringList());
}

// PostgreSQL refuses more than the CHAR(50) of the table, SQLite would keep
// it: the store refuses it on both, before anything is written.
TEST_P(DatabaseTest, NamesLongerThanTheTableTakesAreRefused)
{
    auto store = make();
    // Fifty Ü are 100 bytes of UTF-8 but 50 characters, the most a name may have.
    const QString fifty = QString(50, QChar(u'Ü'));
    const QString longer = QString(51, QChar(u'a'));
    EXPECT_NO_THROW(store->WriteSectionString(fifty, fifty, QStringLiteral("ok")));
    // Each pair has one part 51 characters long, once as section and once as name.
    for (const auto &[section, name] : {std::pair(longer, fifty), std::pair(fifty, longer)}) {
        try {
            store->WriteSectionString(section, name, QStringLiteral("zu lang"));
            // Reached only when no exception came.
            ADD_FAILURE() << "no exception";
        } catch (const ERegistryException &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(u"longer than 50 characters"))
                << e.what();
        }
    }
    // Only the first row is in the table, so the refused writes wrote nothing.
    EXPECT_EQ(TableRows(databaseFile()), QStringList{fifty + u'|' + fifty + u"|ok"});
}

// SQLite folds only A to Z in LOWER(); a name with a capital umlaut must
// still be found again and rewritten, not run into the primary key.
TEST_P(DatabaseTest, NonAsciiNamesAreFoundAgain)
{
    auto store = make();
    const QString section = QStringLiteral("Übersicht");
    const QString name = QStringLiteral("Öffnungszeit");
    store->WriteSectionString(section, name, QStringLiteral("9"));
    EXPECT_NO_THROW(store->WriteSectionInteger(section, name, 10));
    EXPECT_EQ(store->ReadSectionInteger(section, name, 0), 10);
    // A new store given other case in the umlauts finds nothing, because lower-casing folds only A
    // to Z.
    EXPECT_EQ(
        make()->ReadSectionInteger(QStringLiteral("übersicht"), QStringLiteral("ÖFFNUNGSZEIT"), 0),
        0)
        << "only A to Z match without regard to case";
    // The rewrite replaced the row and did not add a second one.
    EXPECT_EQ(TableRows(databaseFile()).size(), 1);
}

// The statements, exactly as the settings table expects them, with every
// text quoted so that it cannot end its literal.
TEST_P(DatabaseTest, Statements)
{
    auto store = make();
    QStringList &executed = *m_executed;
    store->SetIniFileName(QStringLiteral("my\"conf.ini"));
    // The table name is the ini name without .ini, quoted, with its '"' doubled.
    const QString t = QStringLiteral("\"my\"\"conf\"");
    const QString s = QStringLiteral("O'Brien");
    const QString n = QStringLiteral("Na;Me");

    store->WriteSectionString(s, n, QStringLiteral("v'); --"));
    // A write runs three statements: create the table if needed, delete any row with the same
    // lower-cased keys, then insert. Every single quote is doubled, and the keys in the WHERE
    // parts are already lower-cased to compare with LOWER().
    EXPECT_EQ(
        executed,
        (QStringList{
            u"CREATE TABLE IF NOT EXISTS " + t +
                u" (section CHAR(50), name CHAR(50), value MEMO, PRIMARY KEY (section, "
                u"name));",
            u"DELETE FROM " + t + u" WHERE LOWER(section)='o''brien' AND LOWER(Name)='na;me';",
            u"INSERT INTO " + t +
                u" (section, name, value) VALUES('O''Brien' , 'Na;Me' , "
                u"'v''); --');",
        }));
    EXPECT_EQ(TableRows(databaseFile(), QStringLiteral("my\"conf")),
              QStringList{QStringLiteral("O'Brien|Na;Me|v'); --")});

    struct Case
    {
        std::function<void()> run;
        QStringList expected;
    };
    // Erase and delete each run a COUNT after their DELETE, and every read names its column AS
    // value for the runner.
    const Case cases[] = {
        {[&] { store->EraseSection(s); },
         {u"DELETE FROM " + t + u" WHERE LOWER(section)='o''brien';",
          u"SELECT COUNT(*) AS value FROM " + t + u" WHERE LOWER(section)='o''brien';"}},
        {[&] { store->DeleteSectionValue(s, n); },
         {u"DELETE FROM " + t + u" WHERE LOWER(section)='o''brien' AND LOWER(Name)='na;me';",
          u"SELECT COUNT(*) AS value FROM " + t +
              u" WHERE LOWER(section)='o''brien' AND LOWER(Name)='na;me';"}},
        {[&] {
             QStringList list;
             store->ReadSectionValueNames(s, list);
         },
         {u"SELECT name AS value FROM " + t + u" WHERE LOWER(section)='o''brien';"}},
        {[&] {
             QStringList list;
             store->ReadSections(list);
         },
         {u"SELECT section AS value FROM " + t + u" GROUP BY section;"}},
        {[&] { store->ReadSectionString(s, n, false, {}); },
         {u"SELECT value FROM " + t +
          u" WHERE LOWER(section)='o''brien' AND LOWER(name)='na;me';"}},
    };
    for (const Case &c : cases) {
        // Clearing first leaves only this case's statements.
        executed.clear();
        c.run();
        EXPECT_EQ(executed, c.expected);
    }
}

// Only the two database kinds; the other storages send no statements.
INSTANTIATE_TEST_SUITE_P(Registry, DatabaseTest, ::testing::Values(Kind::Database, Kind::OrvanDb),
                         KindName);

TEST_F(RegistryTest, DatabaseWithoutAStatementRunnerGivesDefaultsAndRefusesWrites)
{
    // A plain TOrvanRegistry has no statement runner behind the database storage: reads give
    // defaults, erasing fails, writes throw, and GetDataSize gives -1.
    TOrvanRegistry store;
    store.SetStorage(arDatabase);
    store.SetIniFileName(QStringLiteral("settings"));
    EXPECT_EQ(store.ReadSectionInteger(QStringLiteral("S"), QStringLiteral("N"), 9), 9);
    EXPECT_FALSE(store.EraseSection(QStringLiteral("S")));
    EXPECT_THROW(store.WriteSectionInteger(QStringLiteral("S"), QStringLiteral("N"), 1),
                 ERegistryException);
    EXPECT_EQ(store.GetDataSize(QStringLiteral("N")), -1);
}

} // namespace
