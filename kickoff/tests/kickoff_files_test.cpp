/*
 * Tests the loading and saving of the kickoff lists and the settings file against byte layouts
 * built here by hand. The helpers build records from fixed fields: one length byte, then room for
 * the text, with any bytes after the text kept as given. The tests load such records and check the
 * decoded text, then save them and expect the same bytes back. They also check field limits and
 * Windows-1252 encoding, the bounds of the start delay, the compressed settings container, a save
 * that cannot be written, and the folder taken from the environment.
 */
#include "kickoff_files.h"
#include "kickoff_test_support.h"
#include "lzrw1.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::kickofftest;

namespace {

// A field of room + 1 bytes: for example, field(254, "ab") is 255 bytes, with 2 at index 0, the
// text at 1 and 2, and zeros after it.
QByteArray field(qsizetype room, const QByteArray &text, const QByteArray &leftover = {})
{
    QByteArray f(room + 1, '\0');
    // Holds the text length; every caller here passes text that fits in room, so the length fits
    // in one byte.
    f[0] = char(text.size());
    // replace with a length equal to the inserted size overwrites in place, so the field keeps its
    // room + 1 bytes.
    f.replace(1, text.size(), text);
    // Unused bytes after the text, as a program that reuses its buffers
    // leaves them; they must survive a save.
    f.replace(1 + text.size(), leftover.size(), leftover);
    return f;
}

// Records as another installation writes them: Windows-1252 text
// ("Küche" with 0xFC, the euro sign 0x80), leftovers after the text.
QByteArray foreignUpdateRecord()
{
    // A 512-byte record: the installed file in 255 bytes, one flag byte (1 is read back as
    // ViaInternet), then the update folder in 256 bytes.
    return field(254,
                 "C:\\Kasse\\K\xFC"
                 "che.exe",
                 "alt") +
           QByteArray(1, '\1') +
           field(255, "\\\\server\\updates\\k\xFC"
                      "che");
}

QByteArray foreignStartRecord(quint16 state)
{
    // Two 256-byte fields make 512 bytes; the two appended bytes at offsets 512 and 513 take the
    // window state in little-endian order, 514 bytes in all.
    QByteArray r = field(255, "C:\\Kasse\\kasse.exe") + field(255, "/preis \x80 5", "xy");
    r.append(2, '\0');
    qToLittleEndian<quint16>(state, r.data() + 512);
    return r;
}

class KickoffFilesTest : public ::testing::Test
{
protected:
    // Every file lives in this test's own temporary folder, which is removed with the fixture.
    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir m_dir;
};

TEST_F(KickoffFilesTest, ListsFromAnotherInstallationRoundTripByteForByte)
{
    const QByteArray updates = foreignUpdateRecord() + foreignUpdateRecord();
    const QByteArray starts = foreignStartRecord(2) + foreignStartRecord(7);
    // a cut record at the end is no entry
    ASSERT_TRUE(writeFile(path("updates.info"), updates + QByteArray(100, 'x')));
    ASSERT_TRUE(writeFile(path("autostart.info"), starts));

    const auto u = LoadUpdateList(path("updates.info"));
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].InstalledFile, QString::fromUtf8("C:\\Kasse\\Küche.exe"));
    EXPECT_EQ(u[0].UpdateFolder, QString::fromUtf8("\\\\server\\updates\\küche"));
    EXPECT_TRUE(u[0].ViaInternet);
    const auto s = LoadStartList(path("autostart.info"));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].Parameters, QString::fromUtf8("/preis € 5"));
    EXPECT_EQ(s[0].WindowState, 2);
    EXPECT_EQ(WindowStateText(s[0].WindowState), "maximiert");
    // A state outside the known values, such as 7, has no text.
    EXPECT_EQ(WindowStateText(s[1].WindowState), "");

    QString error;
    ASSERT_TRUE(SaveUpdateList(path("u2"), u, &error)) << qPrintable(error);
    ASSERT_TRUE(SaveStartList(path("s2"), s, &error)) << qPrintable(error);
    // The expected bytes lack the 100 trailing bytes, so the cut record is not written back, while
    // the leftovers "alt" and "xy" are.
    EXPECT_EQ(readFile(path("u2")), updates);
    EXPECT_EQ(readFile(path("s2")), starts);
}

TEST_F(KickoffFilesTest, NewEntriesAreZeroedRecordsInWindows1252)
{
    QString error;
    const auto u =
        TUpdateEntry::Make(QString::fromUtf8("/opt/kasse/küche"), false, "/mnt/update", &error);
    ASSERT_TRUE(u) << qPrintable(error);
    const auto s =
        TStartEntry::Make("/opt/kasse/kasse", QString::fromUtf8("'Kasse 1' -p 5€"), 1, &error);
    ASSERT_TRUE(s) << qPrintable(error);

    // With no leftovers, the bytes after each text stay zero, and false gives a zero flag byte.
    const QByteArray expectedUpdate = field(254, "/opt/kasse/k\xFC"
                                                 "che") +
                                      QByteArray(1, '\0') + field(255, "/mnt/update");
    EXPECT_EQ(u->Record, expectedUpdate);
    QByteArray expectedStart = field(255, "/opt/kasse/kasse") + field(255, "'Kasse 1' -p 5\x80");
    // Window state 1 as two little-endian bytes.
    expectedStart.append("\x01\x00", 2);
    EXPECT_EQ(s->Record, expectedStart);

    // a new folder: the first save of a new account makes it
    ASSERT_TRUE(SaveUpdateList(path("neu/kickoff/updates.info"), {*u}, &error));
    ASSERT_TRUE(SaveStartList(path("neu/kickoff/autostart.info"), {*s}, &error));
    const auto back = LoadUpdateList(path("neu/kickoff/updates.info"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].InstalledFile, u->InstalledFile);
    EXPECT_EQ(LoadStartList(path("neu/kickoff/autostart.info")).at(0).Parameters, s->Parameters);
}

TEST_F(KickoffFilesTest, FieldsThatDoNotFitAreRefused)
{
    const QString umlauts(255, QChar(0xFC)); // one byte each
    const struct
    {
        const char *name;
        bool made;
        std::optional<TUpdateEntry> update;
        std::optional<TStartEntry> start;
    } rows[] = {
        {"installed file of 254 bytes",
         true,
         TUpdateEntry::Make(QString(254, 'a'), false, "/u", nullptr),
         {}},
        {"installed file of 255 bytes",
         false,
         TUpdateEntry::Make(QString(255, 'a'), false, "/u", nullptr),
         {}},
        {"update folder of 256 bytes",
         false,
         TUpdateEntry::Make("/a", false, QString(256, 'a'), nullptr),
         {}},
        {"program of 255 bytes", true, {}, TStartEntry::Make(QString(255, 'a'), "", 0, nullptr)},
        {"255 umlauts fit", true, {}, TStartEntry::Make("/p", umlauts, 0, nullptr)},
        {"256 umlauts do not", false, {}, TStartEntry::Make("/p", umlauts + u'a', 0, nullptr)},
    };
    // made says whether Make returned an entry; the rows show the installed file holds at most 254
    // bytes and the other fields at most 255.
    for (const auto &row : rows)
        EXPECT_EQ(row.update.has_value() || row.start.has_value(), row.made) << row.name;

    QString error;
    EXPECT_FALSE(TStartEntry::Make("/p", umlauts + u'a', 0, &error));
    EXPECT_TRUE(error.startsWith(QString::fromUtf8("Die Parameterzeile ist zu lang: 256 Zeichen, "
                                                   "erlaubt sind höchstens 255")))
        << qPrintable(error);
    // what Windows-1252 cannot hold is named, not stored as something else
    for (const char *text : {"/opt/Łódź", "/opt/kasse-→", "/opt/\xF0\x9F\x8D\x95"}) {
        EXPECT_FALSE(TUpdateEntry::Make(QString::fromUtf8(text), false, "/u", &error)) << text;
        EXPECT_TRUE(error.startsWith(QString::fromUtf8("Der Dateiname enthält das Zeichen")))
            << qPrintable(error);
    }
    // error still holds the message for the last text of the loop, so this checks that its
    // character is quoted together with its code point.
    EXPECT_TRUE(error.contains(QString::fromUtf8("\"\xF0\x9F\x8D\x95\" (U+1F355)")))
        << qPrintable(error);
}

TEST_F(KickoffFilesTest, StartDelayAsStoredAndWithinItsBounds)
{
    const struct
    {
        qint32 stored;
        int loaded;
    } rows[] = {{5, 10}, {10, 10}, {60, 60}, {120, 120}, {121, 10}, {200, 10}, {-1, 10}};
    for (const auto &row : rows) {
        QString error;
        ASSERT_TRUE(SaveStartDelay(path("kickoff.settings"), row.stored, &error));
        EXPECT_EQ(LoadStartDelay(path("kickoff.settings")), row.loaded) << row.stored;
    }
    // The file is the LZHUF container of the 455-byte record.
    QByteArray data = readFile(path("kickoff.settings"));
    EXPECT_TRUE(data.startsWith("!HZL"));
    // After the four-byte tag, bytes 4 to 7 give the unpacked size.
    EXPECT_EQ(qFromLittleEndian<quint32>(data.constData() + 4), 455u);
    // Unpacks in place, so data then holds the record itself.
    ASSERT_TRUE(DecompressStream(data));
    EXPECT_EQ(data.size(), 455);
}

TEST_F(KickoffFilesTest, MissingOrDamagedSettingsGiveNoDelay)
{
    QByteArray shortRecord(100, '\0');
    ASSERT_TRUE(CompressStream(shortRecord));
    QByteArray cut(455, '\0');
    cut[200] = 30;
    ASSERT_TRUE(CompressStream(cut));
    // Dropping the last four bytes leaves a container whose data ends before the full record can
    // be unpacked.
    cut.chop(4);
    const struct
    {
        const char *name;
        QByteArray data;
    } rows[] = {
        {"no container", "Startverzoegerung=30"},
        {"record too short", shortRecord},
        {"container cut short", cut},
    };
    // A missing file gives no delay at all, not a default.
    EXPECT_FALSE(LoadStartDelay(path("fehlt")));
    for (const auto &row : rows) {
        ASSERT_TRUE(writeFile(path("kickoff.settings"), row.data));
        EXPECT_FALSE(LoadStartDelay(path("kickoff.settings"))) << row.name;
    }
}

TEST_F(KickoffFilesTest, FailedSaveSaysWhyAndKeepsTheOldList)
{
    // A plain file where the target folder should be means that folder can never be made.
    ASSERT_TRUE(writeFile(path("kein-ordner"), "eine Datei"));
    QString error;
    const auto e = TStartEntry::Make("/p", "", 0, nullptr);
    EXPECT_FALSE(SaveStartList(path("kein-ordner/autostart.info"), {*e}, &error));
    EXPECT_TRUE(error.contains("kein-ordner/autostart.info")) << qPrintable(error);
    // The failed save did not touch the file that blocked it.
    EXPECT_EQ(readFile(path("kein-ordner")), "eine Datei");
}

TEST_F(KickoffFilesTest, FolderFromTheEnvironment)
{
    // The trailing slash in the variable is not part of the folder that is returned.
    qputenv("ORVAN_KICKOFF_DIR", QFile::encodeName(m_dir.path() + "/listen/"));
    EXPECT_EQ(KickoffFolder(), m_dir.path() + "/listen");
    qunsetenv("ORVAN_KICKOFF_DIR");
    EXPECT_TRUE(KickoffFolder().endsWith("/Orvan Software/kickoff"));
}

} // namespace
