// The parts of the queue that need neither a database nor a thread: the
// layout text a job carries, the list's order and look-ups, and the stored
// connection.

#include "bonomat_helper.h"
#include "bonomat_settings.h"
#include "bonomat_station.h"
#include "bonomat_test_support.h"
#include "orvan_registry.h"
#include "print_engine.h"
#include "sixbit.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvan;
using namespace orvan::testing;

namespace {

// ---------------------------------------------------------------------------
// Layout text

struct LayoutCase
{
    // Used as the suffix of the test name by the naming lambda of the instantiation.
    const char *name;
    QString text;
    bool parses;
    qint32 typ = 0;
    QString layoutName;
    // std::nullopt when the case expects no layout stream.
    std::optional<QByteArray> layout;
    std::optional<QByteArray> printer;
};

class BonomatLayoutTextTest : public ::testing::TestWithParam<LayoutCase>
{};

TEST_P(BonomatLayoutTextTest, GivesPrintDataOrNone)
{
    const LayoutCase &c = GetParam();
    QString why;
    const std::unique_ptr<TPrintListData> data = ParseLayoutText(c.text, &why);
    // Stops the case when the parse result disagrees with the expectation, and shows the parser's
    // reason.
    ASSERT_EQ(data != nullptr, c.parses) << why.toStdString();
    if (!data) {
        // A rejected text must always come with a reason.
        EXPECT_FALSE(why.isEmpty());
        return;
    }
    EXPECT_EQ(data->Typ, c.typ);
    EXPECT_EQ(data->LayoutName, c.layoutName);
    EXPECT_EQ(data->LayoutStream, c.layout);
    EXPECT_EQ(data->PrinterStream, c.printer);
}

// The explicit length 14 keeps every byte after the leading NUL, which a C-string constructor
// would cut off. Together with 0xff and CRLF, it shows that any bytes survive BuildLayoutText and
// ParseLayoutText.
const QByteArray Binary("\x00\x01\xff<layout/>\r\n", 14);

// Cases: an empty Printer attribute gives no printer stream, and a character outside the alphabet
// drops only that stream while the text still parses. Another root or cut-off XML fails.
INSTANTIATE_TEST_SUITE_P(
    Rows, BonomatLayoutTextTest,
    ::testing::Values(
        LayoutCase{"written_by_a_station",
                   BuildLayoutText(1, QStringLiteral("Etikett"), Binary, QByteArray("<printer/>")),
                   true, 1, QStringLiteral("Etikett"), Binary, QByteArray("<printer/>")},
        // The root's name is compared in lower case; "abc" is "OM9Z".
        LayoutCase{"root_in_other_case",
                   QStringLiteral("<LayoutDaten Typ=\"2\" Name=\"K\"><Layout Daten=\"OM9Z\" "
                                  "Printer=\"\"/></LayoutDaten>"),
                   true, 2, QStringLiteral("K"), QByteArray("abc"), std::nullopt},
        LayoutCase{"character_outside_the_alphabet_gives_no_stream",
                   QStringLiteral("<layoutdaten Typ=\"0\" Name=\"x\"><Layout Daten=\"OM9Z!\" "
                                  "Printer=\"OM9Z\"/></layoutdaten>"),
                   true, 0, QStringLiteral("x"), std::nullopt, QByteArray("abc")},
        LayoutCase{"no_layout_element", QStringLiteral("<layoutdaten Typ=\"7\" Name=\"n\"/>"), true,
                   7, QStringLiteral("n"), std::nullopt, std::nullopt},
        LayoutCase{"empty_text", QString(), false, 0, {}, {}, {}},
        LayoutCase{"not_xml", QStringLiteral("Tisch 4, 2 x Pils"), false, 0, {}, {}, {}},
        LayoutCase{"other_root",
                   QStringLiteral("<layout Typ=\"0\"><Layout Daten=\"OM9Z\"/></layout>"),
                   false,
                   0,
                   {},
                   {},
                   {}},
        LayoutCase{"cut_off",
                   QStringLiteral("<layoutdaten Typ=\"0\" Name=\"n\"><Layout Daten=\"OM9Z\""),
                   false,
                   0,
                   {},
                   {},
                   {}}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The list

std::unique_ptr<TPrintEntry> entry(qint32 iid, qint32 priority, const QString &zeit)
{
    auto e = std::make_unique<TPrintEntry>();
    e->iid = iid;
    e->priority = priority;
    // A time that does not parse would give a null QDateTime; these cases all use valid ISO times.
    e->zeit = QDateTime::fromString(zeit, Qt::ISODate);
    e->statusText = QString::fromLatin1(StatusWaiting);
    return e;
}

TEST(BonomatDatenTest, NextWaitingFollowsPriorityThenAgeThenListOrder)
{
    TBonomatDaten list;
    EXPECT_EQ(list.MaxIid(), 0);
    // 0 stands for "nothing waiting", which is also what ends the while loop below.
    EXPECT_EQ(list.NextWaiting(), 0);
    list.Append(entry(1, 5, QStringLiteral("2026-12-13T12:00:00")));
    list.Append(entry(2, 1, QStringLiteral("2026-12-13T12:00:05")));
    list.Append(entry(3, 1, QStringLiteral("2026-12-13T12:00:01")));
    // Same priority and time as 3: the one the poll found first wins.
    list.Append(entry(4, 1, QStringLiteral("2026-12-13T12:00:01")));
    EXPECT_EQ(list.MaxIid(), 4);

    QList<qint32> order;
    while (const qint32 iid = list.NextWaiting()) {
        order << iid;
        // State 1 no longer counts as waiting; without it NextWaiting would return the same iid
        // forever.
        list.Update(iid, [](TPrintEntry &e) { e.state = 1; });
    }
    // The lower priority number goes first, so priority 1 comes before 5. Among the priority 1
    // entries, 12:00:01 comes before 12:00:05, and the tie between 3 and 4 goes to list order.
    EXPECT_EQ(order, (QList<qint32>{3, 4, 2, 1}));

    EXPECT_TRUE(list.Remove(4));
    // Remove reports whether the iid was present, so a second removal gives false.
    EXPECT_FALSE(list.Remove(4));
    // MaxIid is taken from the entries that remain, so it drops from 4 to 3.
    EXPECT_EQ(list.MaxIid(), 3);
    EXPECT_EQ(list.Count(), 3);
}

TEST(BonomatDatenTest, GetListDataReadsTheLayoutOfTheEntryWithThatIid)
{
    TBonomatDaten list;
    auto a = entry(10, 0, QStringLiteral("2026-12-13T12:00:00"));
    a->layout = BuildLayoutText(0, QStringLiteral("bon"), QByteArray("layout"), std::nullopt);
    list.Append(std::move(a));
    auto b = entry(11, 0, QStringLiteral("2026-12-13T12:00:00"));
    b->layout = QStringLiteral("<anders/>");
    list.Append(std::move(b));

    const std::unique_ptr<TPrintData> data = list.GetListData(10);
    const auto *listData = dynamic_cast<const TPrintListData *>(data.get());
    ASSERT_NE(listData, nullptr);
    EXPECT_EQ(listData->LayoutStream, QByteArray("layout"));
    // A layout with another root and an iid that is not in the list both give nullptr.
    EXPECT_EQ(list.GetListData(11), nullptr);
    EXPECT_EQ(list.GetListData(12), nullptr);
}

// ---------------------------------------------------------------------------
// Stored connection

TBonomatSettings remoteSettings()
{
    TBonomatSettings s;
    s.DbId = 0;
    s.Name = QStringLiteral("Filiale Freiburg");
    s.Database.Remote = true;
    s.Database.Server = QStringLiteral("kasse.local");
    s.Database.Port = 5433;
    s.Database.UserName = QStringLiteral("bonomat");
    // XML special characters and a trailing space check that the password survives escaping and
    // whitespace handling.
    s.Database.Password = QStringLiteral("gehe im <\"&'> ");
    s.Database.DatabaseName = QStringLiteral("linde");
    return s;
}

TEST(BonomatSettingsTest, BuildAndParseGiveTheRecordBackWithoutPassword)
{
    const TBonomatSettings s = remoteSettings();
    const QString xml = BuildSettings(s);
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")));
    // The check is on the attribute name as well as the value: by default, BuildSettings writes no
    // password at all.
    EXPECT_FALSE(xml.contains(QStringLiteral("password")));
    const std::optional<TBonomatSettings> back = ParseSettings(xml);
    ASSERT_TRUE(back);
    TBonomatSettings expected = s;
    expected.Database.Password.clear();
    EXPECT_EQ(*back, expected);

    // With true as the second argument, the password is written and read back.
    const std::optional<TBonomatSettings> withPassword = ParseSettings(BuildSettings(s, true));
    ASSERT_TRUE(withPassword);
    EXPECT_EQ(*withPassword, s);
}

TEST(BonomatSettingsTest, ParseTakesWhatTheRecordCanHold)
{
    // A local entry keeps no server fields, a remote one no data folder.
    const auto local = ParseSettings(QStringLiteral(
        "<Database dbid=\"3\" name=\"n\" remote=\"false\" server=\"s\" datadir=\"/srv/kasse\"/>"));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->DbId, 3);
    EXPECT_FALSE(local->Database.Remote);
    EXPECT_EQ(local->Database.DataFolder, QStringLiteral("/srv/kasse"));
    EXPECT_TRUE(local->Database.Server.isEmpty());

    const auto remote = ParseSettings(QStringLiteral("<database remote=\"1\" server=\"%1\" "
                                                     "datadir=\"/x\" port=\"5432\"/>")
                                          .arg(QString(300, u'h')));
    ASSERT_TRUE(remote);
    EXPECT_TRUE(remote->Database.Remote);
    EXPECT_EQ(remote->Database.Server.size(), 255);
    EXPECT_TRUE(remote->Database.DataFolder.isEmpty());

    // Empty text and another root: the zero record (local, no folder).
    for (const QString &text : {QString(), QStringLiteral("<Verbindung remote=\"true\"/>")}) {
        const auto zero = ParseSettings(text);
        ASSERT_TRUE(zero);
        EXPECT_FALSE(zero->Database.Remote);
        EXPECT_TRUE(zero->Database.DataFolder.isEmpty());
    }
    QString why;
    // Broken XML is the only case that gives std::nullopt, together with a reason.
    EXPECT_FALSE(ParseSettings(QStringLiteral("<Database remote="), &why));
    EXPECT_FALSE(why.isEmpty());
}

class BonomatStoredSettingsTest : public ::testing::Test
{
protected:
    // Points the settings store at a fresh temporary directory and sets ORVAN_NO_KEYRING, so the
    // password goes to the file this test checks.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        qputenv("ORVAN_SETTINGS_DIR", QFile::encodeName(m_dir.path()));
        qputenv("ORVAN_NO_KEYRING", "1");
    }
    void TearDown() override
    {
        // Unset again, so that later tests do not inherit this store.
        qunsetenv("ORVAN_SETTINGS_DIR");
        qunsetenv("ORVAN_NO_KEYRING");
    }
    QString passwordFile() const
    {
        // The password file lies next to the hive file of the current user.
        return QFileInfo(TOrvanRegistry::HiveFileName(Current_User)).absolutePath() +
               QStringLiteral("/Orvan Bonomat.password");
    }
    QTemporaryDir m_dir;
};

TEST_F(BonomatStoredSettingsTest, PasswordStaysOutOfTheSettingsAndInAnOwnerOnlyFile)
{
    const TBonomatSettings s = remoteSettings();
    QString why;
    ASSERT_TRUE(SaveSettings(s, &why)) << why.toStdString();

    const QByteArray hive = readFile(TOrvanRegistry::HiveFileName(Current_User));
    EXPECT_FALSE(hive.isEmpty());
    // The hive must not contain the password in plain UTF-8.
    EXPECT_FALSE(hive.contains(s.Database.Password.toUtf8()));
    // The value is six-bit text of the XML, under the window's section.
    TOrvanRegistry store;
    store.SetRegRootKey(Current_User);
    store.SetRegSubKey(QStringLiteral("Orvan Bonomat\\WinSettings"));
    const QString value = store.ReadSectionString(QStringLiteral("BonomatDialog"),
                                                  QStringLiteral("Database"), false, {});
    // The stored value decodes to the settings XML, and DbId 0 is written as dbid="0".
    EXPECT_TRUE(DecodeSixBitString(value).contains(QStringLiteral("<Database dbid=\"0\"")));

    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(passwordFile()).constData(), &st), 0);
    // The mask drops the file-type bits and leaves only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::optional<TBonomatSettings> back = LoadSettings(&why);
    ASSERT_TRUE(back) << why.toStdString();
    EXPECT_EQ(*back, s);

    // A password for another server is not handed to this one.
    TBonomatSettings other = s;
    other.Database.Server = QStringLiteral("anderer");
    other.Database.Password.clear();
    store.WriteSectionString(QStringLiteral("BonomatDialog"), QStringLiteral("Database"),
                             EncodeSixBitString(BuildSettings(other)));
    // Settings that now name another server load with an empty password instead of the stored one.
    EXPECT_TRUE(LoadSettings()->Database.Password.isEmpty());
}

TEST_F(BonomatStoredSettingsTest, SwitchingToALocalFolderDropsServerFieldsAndPassword)
{
    ASSERT_TRUE(SaveSettings(remoteSettings()));
    TBonomatSettings local;
    local.Database.DataFolder = QStringLiteral("/srv/kasse");
    ASSERT_TRUE(SaveSettings(local));
    const std::optional<TBonomatSettings> back = LoadSettings();
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->Database.Remote);
    EXPECT_EQ(back->Database.DataFolder, QStringLiteral("/srv/kasse"));
    EXPECT_TRUE(back->Database.Server.isEmpty());
    EXPECT_TRUE(back->Database.UserName.isEmpty());
    // Saving a local folder deletes the password file along with the server fields.
    EXPECT_FALSE(QFile::exists(passwordFile()));
}

TEST_F(BonomatStoredSettingsTest, NothingStoredIsTheZeroRecordAndGarbageAnError)
{
    // When nothing is stored, LoadSettings gives the zero record, not std::nullopt.
    const std::optional<TBonomatSettings> none = LoadSettings();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Database.Remote);
    EXPECT_TRUE(none->Database.DataFolder.isEmpty());

    TOrvanRegistry store;
    store.SetRegRootKey(Current_User);
    store.SetRegSubKey(QStringLiteral("Orvan Bonomat\\WinSettings"));
    store.WriteSectionString(QStringLiteral("BonomatDialog"), QStringLiteral("Database"),
                             EncodeSixBitString(QStringLiteral("<Database remote=")));
    QString why;
    // Stored text that does not parse makes LoadSettings fail with a reason.
    EXPECT_FALSE(LoadSettings(&why));
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
