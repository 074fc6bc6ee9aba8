/*
 * Tests the text conversions for print values (money, floats, date-times, booleans, integers and
 * codes), each written and read under a FormatSettings that supplies separators and date formats.
 * Most tests run a table of rows through a writer and then through the matching reader, so each
 * row checks both directions. Two fixed settings come from FormatSettings::german() and english().
 * The last test derives settings from every locale Qt knows and requires each one to read back
 * what it writes.
 */
#include "format_settings.h"
#include "print_values.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvan;

namespace {

// Built once at namespace scope and shared read-only by every test. The rows show german writing a
// decimal comma and day.month.year dates, and english writing a decimal point and month/day/year.
const FormatSettings de = FormatSettings::german();
const FormatSettings en = FormatSettings::english();

// Lets rows build date-times inline. An invalid date records a failure that names the date and
// returns 0, which is the empty date-time, so the test goes on running.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    const std::optional<TDateTime> v = EncodeDateTime(y, mo, d, h, mi, s);
    EXPECT_TRUE(v.has_value()) << y << "-" << mo << "-" << d;
    return v.value_or(0);
}

} // namespace

// German and US English must map exactly onto the fixed settings. Swedish checks a locale whose
// date separator is '-' and whose short date still gets the four-digit year.
TEST(FormatSettings, LocalesGiveTheSettingsStationsWriteWith)
{
    // Qt's short dates have two-digit years; stations write four.
    EXPECT_EQ(FormatSettings::fromLocale(QLocale(QLocale::German, QLocale::Germany)), de);
    EXPECT_EQ(FormatSettings::fromLocale(QLocale(QLocale::English, QLocale::UnitedStates)), en);
    const FormatSettings sv =
        FormatSettings::fromLocale(QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_EQ(sv.shortDateFormat, QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(sv.dateSeparator, u'-');
    EXPECT_EQ(sv.decimalSeparator, u',');
}

TEST(PrintValues, MoneyIsWrittenWithoutTrailingZeros)
{
    // Money counts units of 0.0001, so 125000 units are 12.5. Trailing fractional zeros and a bare
    // separator are dropped, which makes 70000 write as "7".
    struct Row
    {
        qint64 units;
        const char *german;
        const char *english;
    };
    // The qint64 limits check that splitting off the fraction overflows at neither end. This
    // includes the minimum, whose magnitude is not a positive qint64.
    const Row rows[] = {
        {125000, "12,5", "12.5"},
        {70000, "7", "7"},
        {0, "0", "0"},
        {-1, "-0,0001", "-0.0001"},
        {123456789, "12345,6789", "12345.6789"},
        {-343800, "-34,38", "-34.38"},
        {std::numeric_limits<qint64>::max(), "922337203685477,5807", "922337203685477.5807"},
        {std::numeric_limits<qint64>::min(), "-922337203685477,5808", "-922337203685477.5808"},
    };
    // Each amount is written under both settings and each text is read back, so the writer may
    // only produce text the reader takes.
    for (const Row &r : rows) {
        const Money m = Money::fromUnits(r.units);
        EXPECT_EQ(MoneyToText(m, de), QString::fromUtf8(r.german));
        EXPECT_EQ(MoneyToText(m, en), QString::fromUtf8(r.english));
        EXPECT_EQ(TextToMoney(QString::fromUtf8(r.german), de), m) << r.german;
        EXPECT_EQ(TextToMoney(QString::fromUtf8(r.english), en), m) << r.english;
    }
}

TEST(PrintValues, MoneyIsReadExactly)
{
    struct Row
    {
        const char *text;
        std::optional<qint64> units;
    };
    // Spaces around the text and a leading '+' are accepted, and either the integer part or the
    // fraction part may be missing. Group separators, currency signs, exponents and a second
    // separator are refused. "12,34565" is 12.3456 plus half a unit, so it reads as 123457, while
    // "12,345649" stays 123456. "922337203685477,5808" is one unit above the qint64 maximum and is
    // refused rather than wrapped.
    const Row rows[] = {
        {" 7 ", 70000},
        {"+3", 30000},
        {",5", 5000},
        {"12,", 120000},
        {"0,1", 1000},        // exact: no binary fraction on the way
        {"12,34565", 123457}, // a fifth decimal rounds half away from zero
        {"-12,34565", -123457},
        {"12,345649", 123456},
        {"", std::nullopt},
        {"12.5", std::nullopt}, // English separator under German settings
        {"1.234,5", std::nullopt},
        {"922337203685477,5808", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12,5 €", std::nullopt},
        {"1E3", std::nullopt},
        {"-", std::nullopt},
        {",", std::nullopt},
        {"1,2,3", std::nullopt},
    };
    for (const Row &r : rows) {
        const std::optional<Money> m = TextToMoney(QString::fromUtf8(r.text), de);
        // If presence differs, the ASSERT ends the test, so *r.units is never taken from an empty
        // optional.
        ASSERT_EQ(m.has_value(), r.units.has_value()) << r.text;
        if (m) {
            EXPECT_EQ(m->units(), *r.units) << r.text;
        }
    }
}

TEST(PrintValues, FloatsUseTheGeneralFormat)
{
    struct Row
    {
        long double value;
        const char *german;
    };
    // Up to 15 significant digits are written. Plain notation is used from 0.00001 up to fifteen
    // integer digits and exponent form outside that range, written with 'E', no '+' and no padded
    // exponent. 1e15 has sixteen integer digits and so becomes "1E15". Infinities are written as
    // "INF" and "-INF".
    const Row rows[] = {
        {19, "19"},
        {7.5L, "7,5"},
        {-2.25L, "-2,25"},
        {1.95583L, "1,95583"},
        {0.00001L, "0,00001"}, // exponent form only below this
        {0.000001L, "1E-6"},
        {0.0000123L, "0,0000123"},
        {123456789012345.0L, "123456789012345"},
        {1e15L, "1E15"}, // sixteen integer digits
        {1.5e20L, "1,5E20"},
        {0, "0"},
        {std::numeric_limits<long double>::infinity(), "INF"},
        {-std::numeric_limits<long double>::infinity(), "-INF"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(FloatToText(r.value, de), QString::fromUtf8(r.german));
        const std::optional<long double> back = TextToFloat(QString::fromUtf8(r.german), de);
        ASSERT_TRUE(back) << r.german;
        // The values are compared after conversion to double, so only the double-precision value
        // has to survive the text.
        EXPECT_EQ(static_cast<double>(*back), static_cast<double>(r.value)) << r.german;
    }
    EXPECT_EQ(FloatToText(7.5L, en), QStringLiteral("7.5"));
    // Written at double precision with 15 digits, so not every value returns.
    EXPECT_EQ(FloatToText(1.0L / 3, de), QStringLiteral("0,333333333333333"));
    EXPECT_EQ(FloatToText(std::numeric_limits<long double>::quiet_NaN(), de),
              QStringLiteral("NAN"));
    // The reader takes lowercase "nan". isnan is used because NaN never compares equal, not even
    // to itself.
    EXPECT_TRUE(std::isnan(*TextToFloat(u"nan", de)));
    // Read at extended precision, as the station meant it.
    EXPECT_EQ(TextToFloat(u"2,4", de), 2.4L);
    EXPECT_EQ(TextToFloat(u" -1,5e3 ", de), -1500.0L);
    // Refused here: the English separator, a second separator, empty text, an exponent with no
    // mantissa, an exponent with no digits, trailing letters and a doubled sign.
    for (const char *bad : {"7.5", "1,2,3", "", "E5", "1E", "1,5x", "--1"})
        EXPECT_FALSE(TextToFloat(QString::fromUtf8(bad), de)) << bad;
}

TEST(PrintValues, DateTimesFollowTheShortDateAndLongTime)
{
    struct Row
    {
        TDateTime value;
        const char *german;
        const char *english;
    };
    // A date-time is written as the short date, a space and the long time. The time is left out at
    // exactly midnight and the date is left out on day zero (30.12.1899), so 0 writes as empty
    // text. English uses a twelve-hour clock with AM/PM and does not pad hour, month or day.
    const Row rows[] = {
        {at(2026, 12, 12, 18, 42, 10), "12.12.2026 18:42:10", "12/12/2026 6:42:10 PM"},
        {at(1985, 4, 3), "03.04.1985", "4/3/1985"}, // midnight: no time
        {0.5, "12:00:00", "12:00:00 PM"},           // day zero: no date
        {at(1899, 12, 30, 0, 0, 1), "00:00:01", "12:00:01 AM"},
        {0, "", ""}, // both left out
        {at(1899, 12, 29, 6), "29.12.1899 06:00:00", "12/29/1899 6:00:00 AM"},
        {at(1, 1, 1), "01.01.0001", "1/1/0001"},
        {at(9999, 12, 31, 23, 59, 59), "31.12.9999 23:59:59", "12/31/9999 11:59:59 PM"},
    };
    // For day −1 at 06:00 the whole part picks the day and the fraction's magnitude is the time,
    // so the value is −1.25 and not −0.75; both writers and readers must keep this.
    for (const Row &r : rows) {
        EXPECT_EQ(DateTimeToText(r.value, de), QString::fromUtf8(r.german));
        EXPECT_EQ(DateTimeToText(r.value, en), QString::fromUtf8(r.english));
        EXPECT_EQ(TextToDateTime(QString::fromUtf8(r.german), de), r.value) << r.german;
        EXPECT_EQ(TextToDateTime(QString::fromUtf8(r.english), en), r.value) << r.english;
    }
    // Before day zero the time still counts forward from midnight.
    EXPECT_EQ(at(1899, 12, 29, 6), -1.25);
}

TEST(PrintValues, DateTimesAreReadLeniently)
{
    struct Row
    {
        const char *text;
        std::optional<TDateTime> value;
    };
    // Accepted: single-digit day and month, a time without seconds, extra spaces, a time alone
    // (day zero) and a twelve-hour time with PM. Two-digit years 26 and 85 become 2026 and 1985.
    // Refused: impossible dates and times, the other locale's separator, trailing words, a date
    // without year, a bare number, hour 13 with PM, and day 0.
    const Row rows[] = {
        {"3.4.1985", at(1985, 4, 3)},
        {"12.12.2026 18:42", at(2026, 12, 12, 18, 42)},
        {" 12.12.2026   18:42:10 ", at(2026, 12, 12, 18, 42, 10)},
        {"18:42:10", at(1899, 12, 30, 18, 42, 10)},
        {"12.12.26", at(2026, 12, 12)},
        {"12.12.85", at(1985, 12, 12)},
        {"6:42:10 PM", at(1899, 12, 30, 18, 42, 10)},
        {"31.02.2026", std::nullopt},
        {"12.12.2026 25:00:00", std::nullopt},
        {"12.12.2026 18:60", std::nullopt},
        {"12/12/2026", std::nullopt}, // English date under German settings
        {"12.12.2026 abends", std::nullopt},
        {"12.12", std::nullopt},
        {"18", std::nullopt},
        {"13:00 PM", std::nullopt},
        {"00.01.2026", std::nullopt},
    };
    // Comparing optionals also checks presence, so a refused text must match a std::nullopt row.
    for (const Row &r : rows)
        EXPECT_EQ(TextToDateTime(QString::fromUtf8(r.text), de), r.value) << r.text;
}

TEST(PrintValues, DecodeRoundsToTheMillisecondAcrossMidnight)
{
    // A day is 86400000 ms, and this value lies 0.4 ms before the next midnight. Decoding rounds
    // to the millisecond first and carries into the date, which gives 13 December 00:00:00.000.
    const TDateTime justBefore = at(2026, 12, 12) + (86400000 - 0.4) / 86400000.0;
    const std::optional<DateTimeParts> p = DecodeDateTime(justBefore);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (DateTimeParts{2026, 12, 13, 0, 0, 0, 0}));
    // NaN and 1e9 days, far past year 9999, decode to no parts.
    EXPECT_FALSE(DecodeDateTime(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(DecodeDateTime(1e9));
    // Unwritable values become the empty text, which reads as 0, rather than
    // a text that no reader takes.
    EXPECT_EQ(DateTimeToText(1e9, de), QString());
}

TEST(PrintValues, BooleansIntegersAndCodes)
{
    // "True" and "False" are read in any case. An integer also reads as a boolean, zero as false
    // and any other value as true, with spaces trimmed. "yes", empty text and "1.0" are refused.
    const std::pair<const char *, std::optional<bool>> bools[] = {
        {"True", true},        {"false", false},   {"TRUE", true},        {"0", false},
        {"00", false},         {"1", true},        {"-5", true},          {" 7 ", true},
        {"yes", std::nullopt}, {"", std::nullopt}, {"1.0", std::nullopt},
    };
    for (const auto &[text, value] : bools)
        EXPECT_EQ(TextToBool(QString::fromUtf8(text)), value) << text;
    EXPECT_EQ(BoolToText(true), QStringLiteral("True"));
    EXPECT_EQ(BoolToText(false), QStringLiteral("False"));

    // Integers are read in decimal within the exact qint32 range, with an optional sign and
    // surrounding spaces. 2147483648 overflows and hexadecimal is refused.
    const std::pair<const char *, std::optional<qint32>> ints[] = {
        {"-2147483648", std::numeric_limits<qint32>::min()},
        {"2147483647", std::numeric_limits<qint32>::max()},
        {" 42 ", 42},
        {"+7", 7},
        {"2147483648", std::nullopt},
        {"4x", std::nullopt},
        {"", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto &[text, value] : ints)
        EXPECT_EQ(TextToInteger(QString::fromUtf8(text)), value) << text;

    // The result is a quint8, so 255 fits, while 256 and −1 are out of range and give no value
    // instead of wrapping.
    EXPECT_EQ(TextToCode(u"255"), quint8(255));
    EXPECT_FALSE(TextToCode(u"256")); // not silently 0
    EXPECT_FALSE(TextToCode(u"-1"));
}

// Stations may run under any regional settings; whatever the writer makes of
// a value under them, the reader must take back.
TEST(PrintValues, EveryLocaleReadsWhatItWrites)
{
    // The times include day −1 and both ends of the year range, where sign handling and four-digit
    // years matter. The amounts include a large negative with four decimals and a single unit.
    const TDateTime times[] = {at(2026, 12, 12, 18, 42, 10), at(1985, 4, 3),
                               at(1899, 12, 30, 0, 0, 1),    at(1899, 12, 29, 6),
                               at(9999, 12, 31, 23, 59, 59), at(2000, 1, 1, 12)};
    const Money amounts[] = {Money::fromUnits(-12345678901), Money::fromUnits(5)};
    const long double floats[] = {1.5e-7L, 7.5L, -123456.25L};
    // With all three wildcards, matchingLocales lists every locale Qt has. The size check stops an
    // empty list from letting the loop pass without testing anything.
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    ASSERT_GT(locales.size(), 100);
    for (const QLocale &locale : locales) {
        const FormatSettings s = FormatSettings::fromLocale(locale);
        const std::string name = locale.name().toStdString();
        for (TDateTime v : times) {
            const QString text = DateTimeToText(v, s);
            EXPECT_EQ(TextToDateTime(text, s), v) << name << " " << text.toStdString();
        }
        for (Money m : amounts) {
            const QString text = MoneyToText(m, s);
            EXPECT_EQ(TextToMoney(text, s), m) << name << " " << text.toStdString();
        }
        for (long double f : floats) {
            const QString text = FloatToText(f, s);
            // The float values are exact in their 15-digit text, so here they must come back equal
            // at long double precision.
            EXPECT_EQ(TextToFloat(text, s), f) << name << " " << text.toStdString();
        }
    }
}
