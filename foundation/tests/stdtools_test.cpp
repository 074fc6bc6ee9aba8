/*
 * Tests for the stdtools helpers: TIDColl id sets kept as merged ranges, path joining, temporary
 * files and folders under TMPDIR, recursive folder deletion, text helpers, comparisons, rounding
 * and fixed-point text, day-based times, and case-blind XML sibling search. Most tests are tables
 * whose rows run in a loop under SCOPED_TRACE, so a failure names its row. TempFolderTest points
 * TMPDIR at a private folder for each test and restores the old value afterwards. DeleteFolderTest
 * builds a tree with links leading out of it, so every deletion test can check that nothing
 * outside was touched.
 */
#include "stdtools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <sys/stat.h>

using namespace orvan;

// Lets gtest print QString values as quoted text in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvan {
// Placed in TIDRange's namespace so gtest finds it by argument lookup; a range prints as "5..7".
inline void PrintTo(const TIDRange &range, std::ostream *os)
{
    *os << range.low << ".." << range.high;
}
} // namespace orvan

namespace {

constexpr qint32 IntMax = std::numeric_limits<qint32>::max();
constexpr qint32 IntMin = std::numeric_limits<qint32>::min();

// True only if the file opens and every byte is written; the default is the single byte "x".
bool writeFile(const QString &path, const QByteArray &data = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Points TMPDIR (and so TempFolder) at a private folder for one test.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Whether the variable was set is kept apart from its value, so TearDown can unset it
        // rather than set it to empty.
        m_hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
        m_oldTmpDir = qgetenv("TMPDIR");
        useTempFolder(m_root.path());
    }
    void TearDown() override
    {
        if (m_hadTmpDir)
            qputenv("TMPDIR", m_oldTmpDir);
        else
            qunsetenv("TMPDIR");
    }
    void useTempFolder(const QString &path) { qputenv("TMPDIR", QFile::encodeName(path)); }
    // Canonical, as TempFolder answers it, in case /tmp is a link.
    QString root() const { return QDir(m_root.path()).canonicalPath(); }

private:
    QTemporaryDir m_root;
    bool m_hadTmpDir = false;
    QByteArray m_oldTmpDir;
};

} // namespace

// ---------------------------------------------------------------------------
// TIDColl

TEST(TIDCollTest, AddAndRemoveKeepMergedRanges)
{
    // One step of a row: add or remove one id, replayed in order on a fresh TIDColl.
    struct Step
    {
        bool add;
        qint32 id;
    };
    // An empty sql skips the condition check. The rows show that a single id is written as "col=5"
    // and a run as "col BETWEEN a AND b", joined by OR in ascending order.
    const struct
    {
        const char *name;
        std::vector<Step> steps;
        std::vector<TIDRange> ranges;
        QString sql;
    } rows[] = {
        {"gap filled merges both neighbours",
         {{true, 5}, {true, 7}, {true, 6}},
         {{5, 7}},
         "l.listtypid BETWEEN 5 AND 7"},
        {"removing the middle splits",
         {{true, 5}, {true, 7}, {true, 6}, {false, 6}},
         {{5, 5}, {7, 7}},
         "l.listtypid=5 OR l.listtypid=7"},
        {"range and single id",
         {{true, 1}, {true, 2}, {true, 3}, {true, 10}},
         {{1, 3}, {10, 10}},
         "l.listtypid BETWEEN 1 AND 3 OR l.listtypid=10"},
        {"added out of order stays ordered",
         {{true, 10}, {true, 1}, {true, 5}},
         {{1, 1}, {5, 5}, {10, 10}},
         "l.listtypid=1 OR l.listtypid=5 OR l.listtypid=10"},
        {"id just below extends downwards", {{true, 5}, {true, 4}}, {{4, 5}}, ""},
        {"id already held changes nothing", {{true, 4}, {true, 5}, {true, 4}}, {{4, 5}}, ""},
        {"removing the ends shrinks",
         {{true, 1}, {true, 2}, {true, 3}, {true, 4}, {false, 1}, {false, 4}},
         {{2, 3}},
         ""},
        {"removing the last id empties", {{true, 5}, {false, 5}}, {}, ""},
        {"removing an absent id changes nothing", {{true, 5}, {false, 6}}, {{5, 5}}, ""},
        {"extremes neither wrap nor merge",
         {{true, IntMax}, {true, IntMin}, {true, IntMax - 1}, {true, IntMin + 1}},
         {{IntMin, IntMin + 1}, {IntMax - 1, IntMax}},
         ""},
    };
    // In the extremes row, IntMax and IntMin would be neighbours only through overflow, so they
    // stay two separate ranges.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TIDColl ids;
        for (const Step &step : row.steps) {
            if (step.add)
                ids.AddID(step.id);
            else
                ids.RemoveID(step.id);
        }
        EXPECT_EQ(ids.Ranges(), row.ranges);
        if (!row.sql.isEmpty()) {
            EXPECT_EQ(ids.ToSqlCondition("l.listtypid"), row.sql);
        }
    }
}

TEST(TIDCollTest, QueriesAndEmptyConditions)
{
    TIDColl ids;
    // An empty collection gives an empty condition.
    EXPECT_EQ(ids.ToSqlCondition("id"), QString());
    EXPECT_FALSE(ids.RemoveID(1));

    ids.AddID(3);
    ids.AddID(4);
    ids.AddID(-2);
    // An empty column name also gives an empty condition, even when ids are held.
    EXPECT_EQ(ids.ToSqlCondition(""), QString());
    EXPECT_EQ(ids.ToSqlCondition("id"), "id=-2 OR id BETWEEN 3 AND 4");
    EXPECT_TRUE(ids.ContainsID(4));
    EXPECT_TRUE(ids.ContainsID(-2));
    EXPECT_FALSE(ids.ContainsID(5));
    EXPECT_TRUE(ids.RemoveID(3));
    EXPECT_FALSE(ids.ContainsID(3));
    // After removing 3, the ranges are {-2,-2} and {4,4}, so index 1 is {4,4}.
    EXPECT_EQ(ids.RangeAt(1), (TIDRange{4, 4}));
}

TEST(TIDCollTest, FullSetRefusesAndStaysAsItWas)
{
    // With this construction, ids 1 to 3 fit in one range. Adding 9 or removing 2 would each leave
    // two ranges; both throw CollException and leave the ranges unchanged.
    TIDColl ids(1, 0);
    ids.AddID(1);
    ids.AddID(2);
    ids.AddID(3);
    EXPECT_THROW(ids.AddID(9), CollException);
    EXPECT_THROW(ids.RemoveID(2), CollException);
    EXPECT_EQ(ids.Ranges(), (std::vector<TIDRange>{{1, 3}}));
}

// ---------------------------------------------------------------------------
// Files and folders

TEST(PathJoinTest, JoinsWithOneSeparator)
{
    // The rows show that backslashes stay part of a name unless the slash flag is set, which
    // converts both folder and file before joining. An empty folder still gives a leading slash.
    const struct
    {
        const char *name;
        QString folder, file;
        bool shortPath, slash;
        QString expected;
    } rows[] = {
        {"trailing separator", "/data/", "x", false, false, "/data/x"},
        {"no trailing separator", "/data", "x", false, false, "/data/x"},
        {"empty folder", "", "x", false, false, "/x"},
        {"short path changes nothing", "/data", "x", true, false, "/data/x"},
        {"backslashes are names without the flag", "C:\\Data\\", "x", false, false, "C:\\Data\\/x"},
        {"slash flag converts before joining", "C:\\Data\\", "x", false, true, "C:/Data/x"},
        {"slash flag converts the name too", "a\\b", "c\\d", false, true, "a/b/c/d"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PathJoin(row.folder, row.file, row.shortPath, row.slash), row.expected);
    }
}

TEST_F(TempFolderTest, TempFolderFollowsTmpDir)
{
    // TempFolder answers the canonical TMPDIR path, and TempFileName with a name only joins the
    // name to it.
    EXPECT_EQ(TempFolder(), root());
    EXPECT_EQ(TempFileName("bon.pdf"), root() + "/bon.pdf");
}

TEST_F(TempFolderTest, TempFileNameCreatesAPrivateFile)
{
    // Without a name, each call creates a new empty file whose name starts with "tmp" and which
    // others may neither read nor write.
    const QString first = TempFileName();
    const QString second = TempFileName();
    EXPECT_NE(first, second);
    for (const QString &path : {first, second}) {
        const QFileInfo info(path);
        EXPECT_TRUE(info.isFile()) << path.toStdString();
        EXPECT_EQ(info.absolutePath(), root());
        EXPECT_TRUE(info.fileName().startsWith("tmp"));
        EXPECT_EQ(info.size(), 0);
        EXPECT_FALSE(info.permissions() & (QFile::ReadOther | QFile::WriteOther));
    }

    // A file where the temporary folder should be: nothing can be made in it.
    const QString blocked = root() + "/file";
    ASSERT_TRUE(writeFile(blocked));
    useTempFolder(blocked);
    // When TMPDIR names a file, nothing can be created in it, and the bare name "temp.tmp" comes
    // back.
    EXPECT_EQ(TempFileName(), "temp.tmp");
}

TEST_F(TempFolderTest, MissingTmpDirFallsBackToTmp)
{
    useTempFolder(root() + "/missing");
    // A TMPDIR that does not exist is replaced by /tmp.
    EXPECT_EQ(TempFolder(), "/tmp");
}

TEST_F(TempFolderTest, TempFolderNameWithoutCreateOnlyNames)
{
    // Without the create flag, each call only invents a new name ending in the suffix; nothing is
    // made on disk.
    const QString first = TempFolderName(".bak");
    const QString second = TempFolderName(".bak");
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(root() + "/"));
    EXPECT_TRUE(first.endsWith(".bak"));
    EXPECT_FALSE(QFileInfo::exists(first));
}

TEST_F(TempFolderTest, TempFolderNameCreatesAPrivateFolder)
{
    // With the flag set, the folder is created with mode 0700, and every call makes a new one.
    const QString path = TempFolderName("_x", true);
    ASSERT_TRUE(path.startsWith(root() + "/"));
    EXPECT_TRUE(path.endsWith("_x"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The 0777 mask keeps only the permission bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(TempFolderName("_x", true), path);
}

TEST_F(TempFolderTest, TempFolderNameFallsBackToTheTempFolder)
{
    const QString blocked = root() + "/file";
    ASSERT_TRUE(writeFile(blocked));
    useTempFolder(blocked);
    // When no folder can be created, TempFolder itself comes back, which here is the blocked file.
    EXPECT_EQ(TempFolderName("", true), blocked);
}

class DeleteFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The victim folder is deleted; the outside folder holds what the links point to and must
        // survive.
        victim = m_dir.filePath("victim");
        outside = m_dir.filePath("outside");
        ASSERT_TRUE(QDir().mkpath(victim + "/sub/deeper"));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(writeFile(outside + "/keep.txt"));
        ASSERT_TRUE(writeFile(victim + "/a.txt"));
        ASSERT_TRUE(writeFile(victim + "/.hidden"));
        ASSERT_TRUE(writeFile(victim + "/sub/deeper/b.txt"));
        // Links out of the folder, to a folder, a file and nowhere.
        ASSERT_TRUE(QFile::link(outside, victim + "/sub/linkdir"));
        ASSERT_TRUE(QFile::link(outside + "/keep.txt", victim + "/linkfile"));
        ASSERT_TRUE(QFile::link(m_dir.filePath("nothing"), victim + "/dangling"));
    }

    // a.txt, .hidden, sub, deeper, b.txt, linkdir, linkfile, dangling.
    static constexpr qint64 EntriesBelowVictim = 8;

    QTemporaryDir m_dir;
    QString victim;
    QString outside;
};

TEST_F(DeleteFolderTest, RemovesEverythingButWhatLinksPointTo)
{
    // A trailing separator on the path is accepted.
    EXPECT_TRUE(DeleteFolder(victim + "/"));
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

TEST_F(DeleteFolderTest, ReportsProgressAndStopsOnCancel)
{
    std::vector<std::pair<qint64, qint64>> calls;
    // The callback returns false on its third call (calls.size() is then 3). Deletion stops there,
    // the result is false and the folder remains.
    EXPECT_FALSE(DeleteFolder(victim, [&](qint64 done, qint64 total) {
        calls.emplace_back(done, total);
        return calls.size() < 3;
    }));
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_TRUE(QFileInfo::exists(victim));

    calls.clear();
    // Two entries went before the cancel.
    const qint64 total = EntriesBelowVictim - 2 + 1;
    EXPECT_TRUE(DeleteFolder(victim, [&](qint64 done, qint64 all) {
        calls.emplace_back(done, all);
        return true;
    }));
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(total));
    for (qint64 i = 0; i < total; ++i)
        EXPECT_EQ(calls[static_cast<std::size_t>(i)], std::make_pair(i, total));
    EXPECT_FALSE(QFileInfo::exists(victim));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

TEST_F(DeleteFolderTest, LinkedFolderLosesOnlyTheLink)
{
    const QString link = m_dir.filePath("link");
    ASSERT_TRUE(QFile::link(outside, link));
    // Deleting a link to a folder removes only the link, not the folder's contents.
    EXPECT_TRUE(DeleteFolder(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

TEST_F(DeleteFolderTest, RefusesWhatIsNoFolder)
{
    // A missing path, a plain file and an empty path are all refused with false.
    EXPECT_FALSE(DeleteFolder(m_dir.filePath("missing")));
    EXPECT_FALSE(DeleteFolder(outside + "/keep.txt"));
    EXPECT_FALSE(DeleteFolder(""));
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
}

TEST_F(DeleteFolderTest, ReportsWhatCouldNotGo)
{
    // Root can delete from read-only folders, so the permission setup below would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may delete from read-only folders";
    const QString locked = victim + "/sub/deeper";
    // Without write permission on deeper, b.txt cannot be unlinked, so neither deeper, sub nor
    // victim can be removed.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    EXPECT_FALSE(DeleteFolder(victim));
    EXPECT_TRUE(QFileInfo::exists(locked + "/b.txt"));
    // Everything else went anyway.
    EXPECT_FALSE(QFileInfo::exists(victim + "/a.txt"));
    // Gives write permission back so QTemporaryDir can remove the tree when the fixture ends.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// ---------------------------------------------------------------------------
// Text

TEST(TextTest, ReplaceText)
{
    // Matching ignores case for ASCII letters only and scans left to right without overlaps.
    // Inserted text is never scanned again, and an empty or over-long pattern leaves the text as
    // it was.
    const struct
    {
        const char *name;
        QString text, pattern, replacement, expected;
    } rows[] = {
        {"ASCII case ignored", "AbcABC", "abc", "x", "xx"},
        {"inserted text not rescanned", "aaa", "a", "aA", "aAaAaA"},
        {"matches do not overlap", "ababa", "aba", "x", "xba"},
        {"other case folding not applied", "Äpfel", "äpfel", "x", "Äpfel"},
        {"empty pattern", "abc", "", "x", "abc"},
        {"pattern longer than text", "ab", "abc", "x", "ab"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReplaceText(row.text, row.pattern, row.replacement), row.expected);
    }
}

TEST(TextTest, FieldsOfSeparatedText)
{
    const struct
    {
        qsizetype index;
        QString expected;
    } rows[] = {{0, "a"}, {1, ""}, {2, "c"}, {3, ""}, {-1, ""}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.index);
        // Empty fields keep their place. An index past the end or below zero gives an empty
        // string.
        EXPECT_EQ(GetField(row.index, "a;;c", ';'), row.expected);
    }
    // The count is one more than the number of separators, except that empty text has no fields at
    // all.
    EXPECT_EQ(FieldCount("a;;c", ';'), 3);
    EXPECT_EQ(FieldCount("abc", ';'), 1);
    EXPECT_EQ(FieldCount("", ';'), 0);
}

TEST(TextTest, DigitsAndLastPos)
{
    EXPECT_EQ(DigitsOnly("+49 (0)30-123"), "49030123");
    // Only ASCII digits are kept; Arabic-Indic digits are dropped.
    EXPECT_EQ(DigitsOnly(QString::fromUtf8("١٢x")), "");

    // The position is 1-based. "ab" last starts at index 4 of "xabyab", giving 5; overlapping
    // matches count, so "aa" in "aaa" gives 2. No match, or an empty pattern, gives 0.
    EXPECT_EQ(LastPos("ab", "xabyab"), 5);
    EXPECT_EQ(LastPos("aa", "aaa"), 2);
    EXPECT_EQ(LastPos("q", "abc"), 0);
    EXPECT_EQ(LastPos("", "abc"), 0);
}

TEST(TextTest, IsIPv4Address)
{
    // The rows show that a valid address has exactly four dot-separated decimal parts from 0 to
    // 255, leading zeros allowed, and no sign or spaces.
    const struct
    {
        QString text;
        bool expected;
    } rows[] = {
        {"10.0.0.255", true}, {"0.0.0.0", true},    {"010.1.1.1", true},
        {"1.2.3", false},     {"1.2.3.4.5", false}, {"1.2.3.256", false},
        {"1..3.4", false},    {"a.b.c.d", false},   {"", false},
        {"1.2.3.4 ", false},  {"-1.2.3.4", false},  {"1.2.3.99999999999", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(IsIPv4Address(row.text), row.expected);
    }
}

TEST(TextTest, NewGuidText)
{
    // Uppercase hex in 8-4-4-4-12 groups inside braces; the compact form is 32 hex digits with no
    // braces or dashes.
    const QRegularExpression braced("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-"
                                    "[0-9A-F]{12}\\}$");
    const QString guid = NewGuidText();
    EXPECT_TRUE(braced.match(guid).hasMatch()) << guid.toStdString();
    EXPECT_NE(NewGuidText(), guid);

    const QString compact = NewGuidText(true);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(compact).hasMatch())
        << compact.toStdString();
}

// ---------------------------------------------------------------------------
// Comparisons

TEST(CompareTest, NumbersAndRanges)
{
    // Both ends of the range are included.
    EXPECT_TRUE(InRange(5, 5, 7));
    EXPECT_TRUE(InRange(7, 5, 7));
    EXPECT_FALSE(InRange(8, 5, 7));
    EXPECT_EQ(CompareIntegers(1, 2), -1);
    // The result is exactly -1, 0 or 1, even with qint64's minimum as an argument.
    EXPECT_EQ(CompareIntegers(std::numeric_limits<qint64>::min(), 0), -1);
    EXPECT_EQ(CompareIntegers(3, 3), 0);
    // Descending order: the larger value sorts first, so it compares as -1.
    EXPECT_EQ(CompareFloatsDescending(2.5, 1.0), -1);
    EXPECT_EQ(CompareFloatsDescending(1.0, 2.5), 1);
    EXPECT_EQ(CompareFloatsDescending(1.0, 1.0), 0);
}

TEST(CompareTest, CompareTextFolded)
{
    // The rows show that German umlauts and ß match their two-letter spellings, ignoring case.
    // Other accented letters are not folded: "é" sorts after "É".
    const struct
    {
        QString a, b;
        int sign;
    } rows[] = {
        {"Müller", "MUELLER", 0},
        {"Straße", "STRASSE", 0},
        {"Ärger", "aerger", 0},
        {"Öl", "oel", 0},
        {"abc", "ABD", -1},
        {"abc", "ab", 1},
        {"_", "a", 1},
        {"é", "É", 1},
        {"", "", 0},
        {"Mueller", "Müllerin", -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(QString(row.a + " / " + row.b).toStdString());
        const int result = CompareTextFolded(row.a, row.b);
        // Only the sign is compared: a result of 17 becomes 1, and -3 becomes -1.
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
    }
}

// ---------------------------------------------------------------------------
// Numbers and time

TEST(NumberTest, RoundToHalvesAwayFromZero)
{
    // Halves round away from zero. Negative decimals round to tens, so 25 becomes 30.
    const struct
    {
        int decimals;
        long double value;
        long double expected;
    } rows[] = {
        {1, 2.25L, 2.3L},   {1, -2.25L, -2.3L}, {0, 2.5L, 3.0L}, {0, -0.5L, -1.0L},
        {2, 1.234L, 1.23L}, {-1, 25.0L, 30.0L}, {3, 0.0L, 0.0L},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.decimals << ", " << double(row.value));
        EXPECT_DOUBLE_EQ(double(RoundTo(row.decimals, row.value)), double(row.expected));
    }
}

TEST(NumberTest, FixedText)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale c = QLocale::c();
    // Two or four decimals, the locale's decimal sign, no grouping, and halves rounded away from
    // zero. For the 18-digit row, 12345678901234567890 keeps 123456789012345678, and the next
    // digits 90 round it up to …679, giving 12345678901234567900. With 16 integer digits, only two
    // decimals survive: .789 becomes .79, padded to .7900.
    const struct
    {
        const char *name;
        long double value;
        bool four;
        QLocale locale;
        QString expected;
    } rows[] = {
        {"German separator, no grouping", 1234.5L, false, german, "1234,50"},
        {"four decimals", 1234.5L, true, c, "1234.5000"},
        {"decimal half rounds up", 0.125L, false, c, "0.13"},
        {"negative half rounds away", -0.125L, false, c, "-0.13"},
        {"carry into a new digit", 9.999L, false, c, "10.00"},
        {"small value rounds to the last place", 0.005L, false, c, "0.01"},
        {"negative that rounds to zero has no sign", -0.001L, false, c, "0.00"},
        {"below the last place", 0.00001L, true, c, "0.0000"},
        {"zero", 0.0L, false, german, "0,00"},
        {"at most 18 significant digits", 12345678901234567890.0L, false, c,
         "12345678901234567900.00"},
        {"eighteenth digit rounds the decimals away", 1234567890123456.789L, true, c,
         "1234567890123456.7900"},
        {"not a number", std::nanl(""), false, c, "NAN"},
        {"infinity", -std::numeric_limits<long double>::infinity(), false, c, "-INF"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FixedText(row.value, row.four, row.locale), row.expected);
    }
}

TEST(TimeTest, DateTimeToSeconds)
{
    constexpr double Hour = 1.0 / 24;
    // A value counts days, and its fraction is the time of day. For example, 1.5 gives 86400 +
    // 43200 = 129600. For -1.25, the quarter day counts forward from day -1, giving -86400 +
    // 21600. Not a number, infinity and dates outside years 1 to 9999 give 0.
    const struct
    {
        const char *name;
        double value;
        qint64 expected;
    } rows[] = {
        {"day zero", 0.0, 0},
        {"day and a half", 1.5, 129600},
        {"hours, minutes, seconds", 2 + (3725.0 / 86400), 2 * 86400 + 3725},
        {"today", 45000.0 + 6 * Hour, 45000LL * 86400 + 21600},
        {"almost midnight is midnight", 0.9999999999, 86400},
        {"before day zero the time counts forward", -1.25, -86400 + 21600},
        {"not a number", std::nan(""), 0},
        {"infinity", std::numeric_limits<double>::infinity(), 0},
        {"beyond the year 9999", 2958466.0, 0},
        {"before the year 1", -693594.0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DateTimeToSeconds(row.value), row.expected);
    }
}

TEST(TimeTest, FormatSecondsAndMinutes)
{
    // Hours do not wrap at 24: 3725 seconds is 1 h, 2 min, 5 s, giving "01:02:05". Negative input
    // gives an empty string.
    const struct
    {
        qint64 seconds;
        QString expected;
    } seconds[] = {{3725, "01:02:05"}, {90000, "25:00:00"},   {0, "00:00:00"},
                   {59, "00:00:59"},   {360000, "100:00:00"}, {-1, ""}};
    for (const auto &row : seconds) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(FormatSeconds(row.seconds), row.expected);
    }

    // The same holds for minutes. qint64's maximum also gives an empty string.
    const struct
    {
        qint64 minutes;
        QString expected;
    } minutes[] = {{62, "01:02"},
                   {1500, "25:00"},
                   {0, "00:00"},
                   {-1, ""},
                   {std::numeric_limits<qint64>::max(), ""}};
    for (const auto &row : minutes) {
        SCOPED_TRACE(row.minutes);
        EXPECT_EQ(FormatMinutes(row.minutes), row.expected);
    }
}

// ---------------------------------------------------------------------------
// XML

TEST(XmlTest, FindChildNodeWalksTheFollowingSiblings)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r><Head/><ITEM n='1'/><Item n='2'/></r>"));
    // first is the Head element; the two item elements follow it as siblings.
    const pugi::xml_node first = doc.child("r").first_child();

    // Names are compared ignoring case. The search starts at the given node and walks its
    // following siblings, so the first match is ITEM with n=1.
    EXPECT_EQ(FindChildNode(first, "item").attribute("n").as_int(), 1);
    EXPECT_EQ(FindChildNode(first, "HEAD"), first);
    // The walk starts at the given node, never before it.
    const pugi::xml_node second = first.next_sibling().next_sibling();
    EXPECT_EQ(FindChildNode(second, "item").attribute("n").as_int(), 2);
    EXPECT_FALSE(FindChildNode(second, "head"));
    // A name must match in full, and a null start node finds nothing.
    EXPECT_FALSE(FindChildNode(first, "ite"));
    EXPECT_FALSE(FindChildNode(pugi::xml_node(), "item"));
}
