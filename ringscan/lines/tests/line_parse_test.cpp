// The line monitor's texts and parsers, without sockets or ports.

#include "line_parse.h"
#include "orvan_tapi_mon.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace orvan;

namespace {

TEST(LineErrorText, NamesAndUnknownValues)
{
    const std::vector<std::pair<uint32_t, const char *>> cases = {
        {0x80000001u, "LineErr_Allocated"},
        {0x80000002u, "LineErr_BadDeviceID"},
        {0x80000003u, "LineErr_BearerModeUnavail"},
        // The two values without a name, and their neighbours.
        {0x80000004u, "Unbekannter Fehler -2147483644"},
        {0x80000005u, "LineErr_CallUnavail"},
        {0x80000030u, "LineErr_InvalMessageID"},
        {0x80000031u, "Unbekannter Fehler -2147483599"},
        {0x80000032u, "LineErr_InvalParam"},
        {0x8000000Fu, "LineErr_InUse"},
        {0x80000042u, "LineErr_NoDevice"},
        {0x80000052u, "LineErr_ReInit"},
        {0x8000005Cu, "LineErr_DialVoiceDetect"},
        // Outside the range: signed decimal.
        {0x8000005Du, "Unbekannter Fehler -2147483555"},
        {0x80000000u, "Unbekannter Fehler -2147483648"},
        {0u, "Unbekannter Fehler 0"},
        {7u, "Unbekannter Fehler 7"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(LineErrorText(int32_t(value)).toStdString(), text) << std::hex << value;
}

struct SplitCase
{
    const char *name;
    std::vector<QByteArray> reads;
    std::vector<QByteArray> lines;
    qsizetype maxLine = TLineSplitter::DefaultMaxLine;
};

class LineSplitter : public ::testing::TestWithParam<SplitCase>
{};

TEST_P(LineSplitter, CutsLines)
{
    TLineSplitter splitter(GetParam().maxLine);
    std::vector<QByteArray> lines;
    for (const QByteArray &read : GetParam().reads) {
        for (const QByteArray &line : splitter.Append(read))
            lines.push_back(line);
    }
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitter,
    ::testing::Values(SplitCase{"Lf", {"a\nb\n"}, {"a", "b"}},
                      SplitCase{"CrLf", {"a\r\nb\r\n"}, {"a", "b"}},
                      SplitCase{"CrOnly", {"a\rb\r"}, {"a", "b"}},
                      // The LF of a CR LF that arrives in the next read is no empty line.
                      SplitCase{"CrLfSplitAcrossReads", {"a\r", "\nb\n"}, {"a", "b"}},
                      SplitCase{"BlankLinesKept", {"\r\nRING\r\n\r\n"}, {"", "RING", ""}},
                      SplitCase{"LineJoinedAcrossReads",
                                {"13.12.26 18:", "42:10;RING", ";0;\n"},
                                {"13.12.26 18:42:10;RING;0;"}},
                      SplitCase{"UnfinishedLineWaits", {"abc"}, {}},
                      // A line longer than the limit is dropped up to its end; the next
                      // line is whole again.
                      SplitCase{"OverlongLineDropped", {"0123456789", "abc\nok\n"}, {"ok"}, 8},
                      SplitCase{"LineAtTheLimitKept", {"01234567\n"}, {"01234567"}, 8}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RouterLine, RingCarriesCallerAndCalled)
{
    const auto ring = ParseRouterLine("13.12.26 18:42:10;RING;0;0891234567;41;SIP0;");
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->kind, TRouterLine::Kind::Ring);
    EXPECT_EQ(ring->callerId, QStringLiteral("0891234567"));
    EXPECT_EQ(ring->calledId, QStringLiteral("41"));

    // An empty caller field is a withheld number, still a call.
    const auto withheld = ParseRouterLine("13.12.26 18:42:10;RING;1;;41;SIP0;");
    ASSERT_TRUE(withheld);
    EXPECT_EQ(withheld->kind, TRouterLine::Kind::Ring);
    EXPECT_TRUE(withheld->callerId.isEmpty());
    EXPECT_EQ(withheld->connectionId, 1);

    // Text in the fields: UTF-8 as the routers write it, anything else as
    // Latin-1.
    EXPECT_EQ(ParseRouterLine("13.12.26 18:42:10;RING;0;Praxis M\xc3\xbcller;41;SIP0;")->callerId,
              QStringLiteral("Praxis Müller"));
    EXPECT_EQ(ParseRouterLine("13.12.26 18:42:10;RING;0;M\xfcller;41;SIP0;")->callerId,
              QStringLiteral("Müller"));
}

TEST(RouterLine, OtherKindsAndGarbage)
{
    const std::vector<std::pair<const char *, std::optional<TRouterLine::Kind>>> cases = {
        {"13.12.26 18:42:15;CALL;2;10;41;0891234567;SIP0;", TRouterLine::Kind::Call},
        {"13.12.26 18:42:20;CONNECT;0;10;0891234567;", TRouterLine::Kind::Connect},
        {"13.12.26 18:45:02;DISCONNECT;0;282;", TRouterLine::Kind::Disconnect},
        {"", std::nullopt},
        {"hello router", std::nullopt},
        {";RING;0;0891234567;41;", std::nullopt},                     // no date
        {"13.12.26 18:42:10;RING;0;0891234567", std::nullopt},        // no called field
        {"13.12.26 18:42:10;RINGING;0;0891234567;41;", std::nullopt}, // unknown kind
        {"13.12.26 18:42:10;RING;x;0891234567;41;", std::nullopt},    // no connection id
        {"13.12.26 18:42:10;RING;-1;0891234567;41;", std::nullopt},
    };
    for (const auto &[line, kind] : cases) {
        const auto parsed = ParseRouterLine(line);
        ASSERT_EQ(parsed.has_value(), kind.has_value()) << line;
        if (kind) {
            EXPECT_EQ(parsed->kind, *kind) << line;
        }
    }
}

TEST(ModemLine, Forms)
{
    using K = TModemLine::Kind;
    using F = TModemLine::Key;
    struct Case
    {
        const char *line;
        K kind;
        F key;
        const char *value;
    };
    const Case cases[] = {
        {"", K::Blank, F::None, ""},
        {"RING", K::Ring, F::None, ""},
        {"RING;0891234567", K::Ring, F::None, "0891234567"},
        {"RING 0891234567", K::Ring, F::None, "0891234567"},
        {"RING: 0891234567", K::Ring, F::None, "0891234567"},
        {"RINGING", K::Other, F::None, ""}, // a modem dialling out
        {"DATE = 1213", K::Field, F::Date, "1213"},
        {"TIME=1842", K::Field, F::Time, "1842"},
        {"NMBR = 0891234567", K::Field, F::Number, "0891234567"},
        {"nmbr=0891234567", K::Field, F::Number, "0891234567"},
        {"NMBR = P", K::Field, F::Number, "P"},
        {"NAME = MUSTERMANN", K::Field, F::Name, "MUSTERMANN"},
        {"DDN_NMBR = 41", K::Field, F::CalledNumber, "41"},
        {"FM:0891234567 TO:41", K::Caller, F::None, "0891234567"},
        {"OK", K::Ok, F::None, ""},
        {"ERROR", K::Error, F::None, ""},
        {"AT+VCID=1", K::Other, F::None, ""}, // the modem's echo
        {"NO CARRIER", K::Other, F::None, ""},
    };
    for (const Case &c : cases) {
        const TModemLine parsed = ParseModemLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << c.line;
        EXPECT_EQ(parsed.key, c.key) << c.line;
        EXPECT_EQ(parsed.value.toStdString(), c.value) << c.line;
    }
    EXPECT_EQ(ParseModemLine("FM:0891234567 TO:41").calledId, QStringLiteral("41"));
    EXPECT_FALSE(ParseModemLine("RING").hasNumber);
    EXPECT_TRUE(ParseModemLine("RING;0891234567").hasNumber);
}

// One line of a modem script: when it arrives (ms), and what; "<flush>" is
// the owner's flush after a quiet moment.
struct Step
{
    qint64 at;
    const char *line;
};

struct AssemblyCase
{
    const char *name;
    std::vector<Step> script;
    std::vector<std::pair<QString, QString>> calls; // caller, called
};

class ModemCalls : public ::testing::TestWithParam<AssemblyCase>
{};

TEST_P(ModemCalls, OneCallPerRingSequence)
{
    TModemCallAssembler assembler(8000);
    std::vector<std::pair<QString, QString>> calls;
    for (const Step &step : GetParam().script) {
        const QList<TModemCall> got = qstrcmp(step.line, "<flush>") == 0
                                          ? assembler.Flush()
                                          : assembler.Feed(ParseModemLine(step.line), step.at);
        for (const TModemCall &call : got)
            calls.emplace_back(call.callerId, call.calledId);
    }
    EXPECT_EQ(calls, GetParam().calls);
}

const QString Caller = QStringLiteral("0891234567");

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemCalls,
    ::testing::Values(
        AssemblyCase{"NumberAfterFirstRing",
                     {{0, "RING"},
                      {1200, ""},
                      {1200, "DATE = 1213"},
                      {1200, "TIME = 1842"},
                      {1201, "NMBR = 0891234567"},
                      {1201, "NAME = MUSTERMANN"},
                      {1202, ""},
                      {5000, "RING"},
                      {10000, "RING"}},
                     {{Caller, ""}}},
        AssemblyCase{"NumberBeforeFirstRing",
                     {{0, "NMBR=0891234567"}, {300, "RING"}, {5300, "RING"}},
                     {{Caller, ""}}},
        // Nothing ends the block but the quiet after it.
        AssemblyCase{"BlockEndedByFlush",
                     {{0, "RING"}, {1200, "NMBR = 0891234567"}, {1350, "<flush>"}},
                     {{Caller, ""}}},
        AssemblyCase{"NumberOnEveryRing",
                     {{0, "RING;0891234567"}, {5000, "RING;0891234567"}},
                     {{Caller, ""}}},
        AssemblyCase{"WithheldIsReportedEmpty",
                     {{0, "RING"}, {1200, "NMBR = P"}, {1201, ""}, {5000, "RING"}},
                     {{"", ""}}},
        AssemblyCase{
            "NoCallerIdAtSecondRing", {{0, "RING"}, {5000, "RING"}, {10000, "RING"}}, {{"", ""}}},
        AssemblyCase{"OneRingWithoutNumberIsNoCall", {{0, "RING"}}, {}},
        AssemblyCase{
            "CalledNumberWhenSent",
            {{0, "RING"}, {1200, "DDN_NMBR = 41"}, {1200, "NMBR = 0891234567"}, {1201, "RING"}},
            {{Caller, "41"}}},
        AssemblyCase{"TerminalAdapterLine",
                     {{0, "RING"}, {0, "FM:0891234567 TO:41"}, {5000, "RING"}},
                     {{Caller, "41"}}},
        // A message-waiting note comes without a call.
        AssemblyCase{"BlockWithoutNumberIsNoCall", {{0, "MESG = 060142"}, {1, ""}}, {}},
        // After a pause without RING the next RING is the next call.
        AssemblyCase{"PauseStartsNextCall",
                     {{0, "RING;0891234567"},
                      {5000, "RING;0891234567"},
                      {20000, "RING"},
                      {21000, "NMBR = 0301234"},
                      {21001, "RING"}},
                     {{Caller, ""}, {"0301234", ""}}},
        // A block nobody flushed still belongs to its own call, not the next.
        AssemblyCase{"StaleBlockEndsWithItsCall",
                     {{0, "RING"}, {1000, "NMBR = 0891234567"}, {30000, "RING;0301234"}},
                     {{Caller, ""}, {"0301234", ""}}},
        // The next caller rings in within the pause: another number is
        // another call, withheld or not; its own RINGs repeat nothing.
        AssemblyCase{"SecondCallerWithinThePause",
                     {{0, "RING"},
                      {1200, "NMBR = 0891234567"},
                      {1201, ""},
                      {3000, "RING"},
                      {4000, "NMBR = 0301234"},
                      {4001, ""},
                      {6000, "RING"},
                      {7000, "RING;0301234"},
                      {9000, "RING"},
                      {10000, "NMBR = P"},
                      {10001, "RING"}},
                     {{Caller, ""}, {"0301234", ""}, {"", ""}}},
        // Bare RINGs reported a call without number; the late block of that
        // same call, withheld, is not a second one.
        AssemblyCase{"WithheldBlockAfterBareRingsIsTheSameCall",
                     {{0, "RING"}, {5000, "RING"}, {5500, "NMBR = O"}, {5501, "RING"}},
                     {{"", ""}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
