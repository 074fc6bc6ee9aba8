#pragma once

#include "format_settings.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvan {

// ---------------------------------------------------------------------------
// Value types of the print data

// Money: 64-bit signed fixed point with four decimals, the amount times
// 10,000. Kept exact from the station's text to the layout; nothing converts
// it to a binary float on the way.
class Money
{
public:
    static constexpr qint64 Scale = 10000;

    constexpr Money() = default;
    // units are ten-thousandths: fromUnits(125000) is 12.50.
    static constexpr Money fromUnits(qint64 units)
    {
        Money m;
        m.m_units = units;
        return m;
    }
    constexpr qint64 units() const { return m_units; }
    // For layouts and sums that are printed, not stored.
    long double toLongDouble() const { return static_cast<long double>(m_units) / Scale; }

    friend constexpr auto operator<=>(Money, Money) = default;

private:
    qint64 m_units = 0;
};

// Points in time: days since 30 December 1899, the time of day as fraction.
// Before that day the fraction still counts forward from midnight, so -1.25
// is 29 December 1899, 06:00.
using TDateTime = double;

// The date-time value of a calendar date and time (year 1 to 9999); none for
// a date or time that does not exist.
std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                        int second = 0, int msec = 0);

struct DateTimeParts
{
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;

    friend bool operator==(const DateTimeParts &, const DateTimeParts &) = default;
};

// Rounded to the millisecond; none for values outside year 1 to 9999, NaN and
// infinities.
std::optional<DateTimeParts> DecodeDateTime(TDateTime value);

// ---------------------------------------------------------------------------
// Text forms
//
// Money: decimal separator of the settings, no grouping, at most four
// decimals, trailing zeros dropped (12,5 and 7 under German settings). Read
// exactly; a fifth decimal and beyond rounds half away from zero.
// Float: the value at double precision, at most 15 significant digits,
// exponent form ("1E-6", "1,5E20") only below 0.00001 or with more than 15
// integer digits; NaN and infinities as "NAN", "INF", "-INF" and read back so.
// Date-time: short date and long time of the settings; the time is left out
// at midnight, the date on 30 December 1899 (so 0 is the empty text, which
// reads back as 0). Read: date alone, time alone, or date and time, with the
// day, month and year in the order of the short date format.
// Boolean: "True"/"False"; read in any letter case, or an integer text that
// is false when 0.
// Integer: 32-bit decimal. Code: 0 to 255.
// Numbers may carry spaces around them; nothing else is accepted.

// Prepared form of one FormatSettings value for many conversions in a row
// (a document's worth); texts are UTF-8, as they stand in the XML.
class ValueCodec
{
public:
    explicit ValueCodec(const FormatSettings &settings);
    ~ValueCodec();
    ValueCodec(const ValueCodec &) = delete;
    ValueCodec &operator=(const ValueCodec &) = delete;

    const FormatSettings &settings() const;

    void appendMoney(std::string &out, Money value) const;
    void appendFloat(std::string &out, long double value) const;
    void appendDateTime(std::string &out, TDateTime value) const;
    static void appendInteger(std::string &out, qint64 value);
    static const char *boolText(bool value) { return value ? "True" : "False"; }

    std::optional<Money> parseMoney(std::string_view text) const;
    std::optional<long double> parseFloat(std::string_view text) const;
    std::optional<TDateTime> parseDateTime(std::string_view text) const;
    static std::optional<qint32> parseInteger(std::string_view text);
    static std::optional<quint8> parseCode(std::string_view text);
    static std::optional<bool> parseBool(std::string_view text);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

QString MoneyToText(Money value, const FormatSettings &settings);
std::optional<Money> TextToMoney(QStringView text, const FormatSettings &settings);
QString FloatToText(long double value, const FormatSettings &settings);
std::optional<long double> TextToFloat(QStringView text, const FormatSettings &settings);
QString DateTimeToText(TDateTime value, const FormatSettings &settings);
std::optional<TDateTime> TextToDateTime(QStringView text, const FormatSettings &settings);
QString BoolToText(bool value);
std::optional<bool> TextToBool(QStringView text);
QString IntegerToText(qint32 value);
std::optional<qint32> TextToInteger(QStringView text);
std::optional<quint8> TextToCode(QStringView text);

} // namespace orvan
