// What a call becomes, the call list and the stored settings.

#include "orvan_registry.h"
#include "ringscan_calls.h"
#include "ringscan_settings.h"
#include "ringscan_test_support.h"

#include <QColor>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::test;

namespace {

// One LookupNumber case: the prefix table, the number as it came, and the expected result; name
// becomes the test's name.
struct LookupCase
{
    const char *name;
    QStringList prefixes;
    const char *calling;
    const char *lookup;
};

class Lookup : public ::testing::TestWithParam<LookupCase>
{};

TEST_P(Lookup, CutsPrefixesInListOrderThenKeepsDigits)
{
    const LookupCase &c = GetParam();
    // Compared as std::string so that a mismatch prints both numbers readably.
    EXPECT_EQ(LookupNumber(QString::fromUtf8(c.calling), c.prefixes).toStdString(), c.lookup);
}

// Traces: {"00","0"} on "001" cuts "00" to "1", and "0" no longer matches. {"0","00"} cuts "0" to
// "01", which "00" does not start. "+49" leaves " 89 1234", and dropping the non-digits gives
// "891234". "49" does not start "0049891234", so nothing is cut.
INSTANTIATE_TEST_SUITE_P(Cases, Lookup,
                         ::testing::Values(
                             // The second prefix is tested against the number already shortened.
                             LookupCase{"LongPrefixFirst", {"00", "0"}, "001", "1"},
                             LookupCase{"ShortPrefixFirst", {"0", "00"}, "001", "01"},
                             LookupCase{"PlusAndBlank", {}, "+1 2", "12"},
                             LookupCase{"PrefixOnlyAtTheFront", {"49"}, "0049891234", "0049891234"},
                             LookupCase{
                                 "PrefixCutBeforeDigitsAreKept", {"+49"}, "+49 89 1234", "891234"},
                             LookupCase{"Withheld", {"0"}, "", ""},
                             LookupCase{"NothingLeft", {"0891234"}, "0891234", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Calls, OnlyVoiceServicesCount)
{
    // Streaming cip names the failing value in the gtest message.
    for (uint16_t cip : {0, 1, 4, 16})
        EXPECT_TRUE(IsVoiceCall(cip)) << cip;
    // Fax group 2/3 and unrestricted data.
    for (uint16_t cip : {2, 17, 28})
        EXPECT_FALSE(IsVoiceCall(cip)) << cip;
}

// Builds one list entry; called defaults to "41" and local to false so most rows need only the
// varying fields.
TCallerItem item(const QDateTime &time, const char *calling, const char *lookup, bool sent,
                 int source, uint16_t port, bool local = false, const char *called = "41")
{
    TCallerItem i;
    i.Time = time;
    i.Calling = QString::fromLatin1(calling);
    i.Lookup = QString::fromLatin1(lookup);
    i.Called = QString::fromLatin1(called);
    i.Sent = sent;
    i.Source = source;
    i.Port = port;
    i.LocalOnly = local;
    return i;
}

TEST(Calls, ListShowsTheColumnsOfAnEntry)
{
    TCallListModel model;
    const QDateTime nine(QDate(2026, 12, 13), QTime(9, 5, 59));
    // Rows 2 and 3 differ only in the local flag, which adds the "L" to the port cell.
    model.Append(item(nine, "+1 2", "12", true, CallSourceCapi, 6716, true));
    model.Append(item(nine, "0891234", "0891234", false, CallSourceTapi, 6716));
    model.Append(item(nine, "070049381726", "070049381726", true, CallSourceTest, 6716));
    model.Append(item(nine, "070049381726", "070049381726", true, CallSourceTest, 6716, true));
    const auto text = [&](int row, int column) {
        return model.data(model.index(row, column)).toString().toStdString();
    };
    // 09:05:59 shows as "09:05": the seconds are dropped, not rounded.
    EXPECT_EQ(text(0, TCallListModel::ColZeit), "09:05");
    // Two lines when the looked-up number differs from the one that came.
    EXPECT_EQ(text(0, TCallListModel::ColAnrufer), "+1 2\n12");
    EXPECT_EQ(text(1, TCallListModel::ColAnrufer), "0891234");
    EXPECT_EQ(text(0, TCallListModel::ColNst), "41");
    EXPECT_EQ(text(0, TCallListModel::ColG), "Ja");
    EXPECT_EQ(text(1, TCallListModel::ColG), "Nein");
    EXPECT_EQ(text(0, TCallListModel::ColPort), "CAPI->6716L");
    EXPECT_EQ(text(1, TCallListModel::ColPort), "TAPI->6716");
    // The test call shows the port alone.
    EXPECT_EQ(text(2, TCallListModel::ColPort), "6716");
    EXPECT_EQ(text(3, TCallListModel::ColPort), "6716L");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString().toStdString(), "Anrufer");
}

// The list as the window sorts it: the callers from top to bottom.
QStringList sortedCallers(const TCallSortModel &sorted)
{
    // Reads through the proxy, so the order is the one the sort produced.
    QStringList out;
    for (int row = 0; row < sorted.rowCount(); ++row)
        out << sorted.data(sorted.index(row, TCallListModel::ColAnrufer)).toString();
    return out;
}

TEST(Calls, SortingFollowsTheColumnsRules)
{
    TCallListModel model;
    const QDate monday(2026, 12, 14), tuesday(2026, 12, 15);
    // Fixture rows: a-mon-18 with called "B", port 900, sent; b-tue-08 with called "a", port 6716,
    // unsent; C-mon-09 with called "c", port 10000, sent.
    model.Append(item(QDateTime(monday, QTime(18, 0)), "a-mon-18", "a-mon-18", true, CallSourceCapi,
                      900, false, "B"));
    model.Append(item(QDateTime(tuesday, QTime(8, 0)), "b-tue-08", "b-tue-08", false,
                      CallSourceCapi, 6716, false, "a"));
    model.Append(item(QDateTime(monday, QTime(9, 0)), "C-mon-09", "C-mon-09", true, CallSourceCapi,
                      10000, false, "c"));
    TCallSortModel sorted;
    sorted.setSourceModel(&model);

    // "Zeit" by date and time of day, whichever way round.
    sorted.sort(TCallListModel::ColZeit, Qt::AscendingOrder);
    EXPECT_EQ(sortedCallers(sorted), QStringList({"C-mon-09", "a-mon-18", "b-tue-08"}));
    sorted.sort(TCallListModel::ColZeit, Qt::DescendingOrder);
    EXPECT_EQ(sortedCallers(sorted), QStringList({"b-tue-08", "a-mon-18", "C-mon-09"}));

    // Texts without regard to case.
    sorted.sort(TCallListModel::ColAnrufer, Qt::AscendingOrder);
    EXPECT_EQ(sortedCallers(sorted), QStringList({"a-mon-18", "b-tue-08", "C-mon-09"}));
    sorted.sort(TCallListModel::ColNst, Qt::AscendingOrder);
    // Called numbers "a", "B", "c" sort case-insensitively, so b-tue-08 comes first.
    EXPECT_EQ(sortedCallers(sorted), QStringList({"b-tue-08", "a-mon-18", "C-mon-09"}));
    // Ports as numbers: 900 before 6716 before 10000.
    sorted.sort(TCallListModel::ColPort, Qt::AscendingOrder);
    // As plain text "10000" would sort before "6716" and "900"; the expected order shows numeric
    // comparison.
    EXPECT_EQ(sortedCallers(sorted), QStringList({"a-mon-18", "b-tue-08", "C-mon-09"}));
    sorted.sort(TCallListModel::ColG, Qt::AscendingOrder);
    // The unsent entry comes first, although its text "Nein" sorts after "Ja", so G is not ordered
    // by its shown text.
    EXPECT_EQ(sortedCallers(sorted).first(), QStringLiteral("b-tue-08"));

    // The stripes follow the rows as shown.
    EXPECT_FALSE(sorted.data(sorted.index(0, 0), Qt::BackgroundRole).isValid());
    // Only the second shown row carries the light grey; rows 0 and 2 have no background value at
    // all.
    EXPECT_EQ(sorted.data(sorted.index(1, 0), Qt::BackgroundRole).value<QColor>(),
              QColor(245, 245, 245));
    EXPECT_FALSE(sorted.data(sorted.index(2, 0), Qt::BackgroundRole).isValid());
}

// ---------------------------------------------------------------------------

class Settings : public TRingscanSettingsTest
{
protected:
    // Writes straight to the key, bypassing LoadRingscanSettings, to set up stored states. A
    // failed ASSERT here leaves only this helper, not the test.
    void writeRaw(const char *name, int value)
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegSubKey(QString::fromLatin1(RingscanSettingsKey));
        ASSERT_TRUE(store.OpenAppKey());
        store.WriteInteger(QString::fromLatin1(name), value);
        store.CloseKey();
    }
    int readRaw(const char *name)
    {
        TOrvanRegistry store;
        store.SetRegRootKey(Current_User);
        store.SetRegSubKey(QString::fromLatin1(RingscanSettingsKey));
        store.SetRegReadOnly(true);
        // -1 stands for both an unopenable key and a missing value.
        return store.OpenAppKey() ? store.ReadInteger(QString::fromLatin1(name), -1) : -1;
    }
};

// Runs on an empty store, so every value comes from the struct defaults.
TEST_F(Settings, DefaultsWhenNothingIsStored)
{
    const TRingscanSettings s = LoadRingscanSettings();
    EXPECT_EQ(s.ServerPort, 6716);
    EXPECT_EQ(s.StartInt, 30);
    EXPECT_TRUE(s.UseCapi);
    EXPECT_FALSE(s.UseTapi);
    EXPECT_FALSE(s.LocalBroadcast);
    EXPECT_EQ(s.BroadcastAddress, QStringLiteral("255.255.255.255"));
    EXPECT_TRUE(s.Prefixes.isEmpty());
    EXPECT_TRUE(s.CallMonitorRouters.isEmpty());
}

struct FirstRunCase
{
    const char *name;
    // useTapi has no missing case: it is always written before the load.
    int useCapi; // -1: missing
    int useTapi;
    int isNew1; // -1: missing
    bool tapiTicked;
};

class FirstRun : public Settings, public ::testing::WithParamInterface<FirstRunCase>
{};

TEST_P(FirstRun, TicksTheLineMonitorWhenCapiIsOff)
{
    const FirstRunCase &c = GetParam();
    if (c.useCapi >= 0)
        writeRaw("UseCapi", c.useCapi);
    writeRaw("UseTapi", c.useTapi);
    if (c.isNew1 >= 0)
        writeRaw("isNew1", c.isNew1);
    // CapiMissingTapiOff stays off because a missing UseCapi reads as 1; NotTheFirstRun stays off
    // because the stored marker skips the rule.
    EXPECT_EQ(LoadRingscanSettings().UseTapi, c.tapiTicked);
    // The marker is written at once: the rule applies to the first run only,
    // and what it switched on is stored, so that a box without a window
    // listens the same way at every start.
    EXPECT_EQ(readRaw("isNew1"), c.isNew1 > 0 ? c.isNew1 : 1);
    // For a ticked case the rule stored 1; otherwise the raw value written above is still there.
    EXPECT_EQ(readRaw("UseTapi"), c.tapiTicked ? 1 : c.useTapi);
    // The marker is set now, so this second load takes UseTapi from the stored value alone.
    EXPECT_EQ(LoadRingscanSettings().UseTapi, c.tapiTicked) << "the next start";
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstRun,
                         ::testing::Values(FirstRunCase{"CapiOffTapiOff", 0, 0, -1, true},
                                           FirstRunCase{"CapiOnTapiOff", 1, 0, -1, false},
                                           FirstRunCase{"CapiMissingTapiOff", -1, 0, -1, false},
                                           FirstRunCase{"CapiOnTapiOn", 1, 1, -1, true},
                                           FirstRunCase{"NotTheFirstRun", 0, 0, 1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Settings, WhatIsSavedIsWhatTheNextStartReads)
{
    TRingscanSettings s;
    s.TapiDeviceID = 2;
    s.InCommingMSN = QStringLiteral("41");
    s.StartInt = 0;
    s.ServerPort = 6800;
    s.LocalBroadcast = true;
    s.UseCapi = false;
    s.UseTapi = true;
    s.Prefixes = {QStringLiteral("0"), QStringLiteral("00"), QStringLiteral("0049")};
    s.BroadcastAddress = QStringLiteral("192.168.1.255");
    s.CallMonitorRouters = QStringLiteral("192.168.178.1, fritz.box:1012");
    s.ModemPorts = QStringLiteral("ttyUSB0");
    // Every field differs from its default, so a value that is not saved or not read shows up as a
    // mismatch.
    ASSERT_TRUE(SaveRingscanSettings(s));
    const TRingscanSettings back = LoadRingscanSettings();
    EXPECT_EQ(back.TapiDeviceID, 2u);
    EXPECT_EQ(back.InCommingMSN, s.InCommingMSN);
    EXPECT_EQ(back.StartInt, 0);
    // The port under the name read at start: it survives a restart.
    EXPECT_EQ(back.ServerPort, 6800);
    EXPECT_EQ(readRaw("ServerPortV2"), 6800);
    EXPECT_TRUE(back.LocalBroadcast);
    EXPECT_FALSE(back.UseCapi);
    EXPECT_TRUE(back.UseTapi);
    EXPECT_EQ(back.Prefixes, s.Prefixes);
    EXPECT_EQ(back.BroadcastAddress, s.BroadcastAddress);
    // The routers text is compared after splitting, so only its items have to survive.
    EXPECT_EQ(SplitSettingList(back.CallMonitorRouters),
              QStringList({"192.168.178.1", "fritz.box:1012"}));
    EXPECT_EQ(back.ModemPorts, s.ModemPorts);

    // A shorter list in another order replaces the old one.
    s.Prefixes = {QStringLiteral("00"), QStringLiteral("0")};
    ASSERT_TRUE(SaveRingscanSettings(s));
    // Passes only because saving erases the section before writing the list.
    EXPECT_EQ(LoadRingscanSettings().Prefixes, s.Prefixes);
}

TEST_F(Settings, APortThatIsNoPortFallsBackToTheDefault)
{
    // The marker makes this an ordinary start, so only the port handling is exercised.
    writeRaw("isNew1", 1);
    writeRaw("ServerPortV2", 70000);
    // 70000 is above 65535, so the load falls back to 6716.
    EXPECT_EQ(LoadRingscanSettings().ServerPort, 6716);
}

TEST_F(Settings, AFileThatCannotBeWrittenIsReportedNotSwallowed)
{
    // The user's settings folder is a file: nothing can go there, even for
    // root.
    QFile blocker(m_settingsDir.filePath(QStringLiteral("user")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TRingscanSettings s;
    s.ServerPort = 6800;
    QString why;
    EXPECT_FALSE(SaveRingscanSettings(s, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("Orvan Software.conf"))) << why.toStdString();
    // The failed save stored nothing, so the next load still gets the default port.
    EXPECT_EQ(LoadRingscanSettings().ServerPort, 6716);
}

} // namespace
