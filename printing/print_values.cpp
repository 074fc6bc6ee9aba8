/*
 * Converts money, floating-point numbers, date-times, integers, booleans and byte codes to and
 * from text under regional FormatSettings. A date-time is a day count from 1899-12-30 plus the
 * fraction of a day, and the two calendar routines map that count to and from year, month and day.
 * ValueCodec compiles the short date and long time formats into token lists once, in its
 * constructor, and every append and parse call reuses them. Writing renders those tokens; reading
 * first scans with the same tokens and then falls back to looser separator-based forms. The
 * QString functions at the end build a new codec for each call and pass text through UTF-8.
 */
#include "print_values.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace orvan {

namespace {

// ---------------------------------------------------------------------------
// Calendar

constexpr qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    // Counts days from 1970-01-01 using a year that starts in March, so the leap day falls at the
    // end of the year. For example, 1970-01-01 gives y=1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4·146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// Day zero of TDateTime; all day counts below are measured from this date rather than from 1970.
constexpr qint64 DayZero = daysFromCivil(1899, 12, 30);
// Bounds of the day counts that validDate accepts, used to reject decoded values that no text
// could produce.
constexpr qint64 MinDays = daysFromCivil(1, 1, 1) - DayZero;
constexpr qint64 MaxDays = daysFromCivil(9999, 12, 31) - DayZero;
constexpr qint64 MsPerDay = 86400000;

// Inverse of daysFromCivil: z counts days from 1970-01-01, and the month comes out March-based (mp
// 0 is March) before being shifted to 1–12.
void civilFromDays(qint64 z, int &year, int &month, int &day)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<qint64>(yoe) + era * 400 + (month <= 2));
}

bool isLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, or the table index goes out of bounds.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool validDate(int y, int m, int d)
{
    // The month is range-checked before daysInMonth runs, and the && short-circuit keeps
    // daysInMonth from seeing a bad month.
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

// Before day zero, the time fraction is subtracted so that the fraction still counts forward from
// midnight. Day −1 at 06:00 gives −1.25, and DecodeDateTime reads that back as −1 and 0.25 of a
// day.
TDateTime compose(qint64 days, qint64 msOfDay)
{
    const double time = static_cast<double>(msOfDay) / MsPerDay;
    const auto date = static_cast<double>(days);
    return days < 0 ? date - time : date + time;
}

// ---------------------------------------------------------------------------
// Small text helpers over UTF-8

bool isSpace(char c)
{
    // Only ASCII space, tab, LF and CR count; other whitespace is kept as text.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    // An empty prefix never matches, so an empty AM/PM text never matches, and equalsNoCase of two
    // empty strings is false.
    if (prefix.empty() || s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(s[i]) != asciiLower(prefix[i]))
            return false;
    }
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

std::string utf8(const QString &s)
{
    const QByteArray b = s.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

std::string utf8(QChar c)
{
    return utf8(QString(c));
}

// Left-pads with zeros to at least width digits and never truncates: 7 at width 2 gives "07", and
// 2024 at width 2 stays "2024". Callers pass non-negative values.
void appendPadded(std::string &out, qint64 value, int width)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = static_cast<int>(r.ptr - buf); n < width; ++n)
        out += '0';
    out.append(buf, r.ptr);
}

// Reads 1 to maxDigits decimal digits at pos.
bool readNumber(std::string_view s, size_t &pos, int maxDigits, int &value, int *digits = nullptr)
{
    int n = 0;
    int v = 0;
    while (pos < s.size() && isDigit(s[pos]) && n < maxDigits) {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    // A digit right after the limit fails the read instead of splitting the number, so "123" with
    // maxDigits 2 is rejected. pos is left advanced on failure, and callers reset it themselves.
    if (n == 0 || (pos < s.size() && isDigit(s[pos])))
        return false;
    value = v;
    if (digits)
        *digits = n;
    return true;
}

bool skip(std::string_view s, size_t &pos, std::string_view what)
{
    // An empty separator never matches, so settings with an empty separator cannot take the
    // lenient parse paths below.
    if (what.empty() || s.substr(pos, what.size()) != what)
        return false;
    pos += what.size();
    return true;
}

void skipSpaces(std::string_view s, size_t &pos)
{
    while (pos < s.size() && isSpace(s[pos]))
        ++pos;
}

} // namespace

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second, int msec)
{
    // Every field is range-checked, so the result is always a date from year 1 to 9999. For
    // example, 1899-12-31 12:00 encodes as 1.5.
    if (!validDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || msec < 0 || msec > 999)
        return std::nullopt;
    const qint64 days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DayZero;
    return compose(days, ((hour * 60 + minute) * 60 + second) * 1000LL + msec);
}

std::optional<DateTimeParts> DecodeDateTime(TDateTime value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // The day is taken by truncation toward zero, and the fraction's magnitude is the time,
    // matching how compose builds negative values.
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(MinDays) || whole > static_cast<double>(MaxDays))
        return std::nullopt;
    auto days = static_cast<qint64>(whole);
    auto ms = static_cast<qint64>(std::llround(std::fabs(value - whole) * MsPerDay));
    // 23:59:59.9996 belongs to the next day once rounded to the millisecond;
    // the fraction counts forward from midnight on both sides of day zero.
    if (ms >= MsPerDay) {
        ms -= MsPerDay;
        ++days;
        if (days > MaxDays)
            return std::nullopt;
    }
    DateTimeParts p;
    // civilFromDays counts from 1970, so the TDateTime day count is shifted back by DayZero.
    civilFromDays(days + DayZero, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

// ---------------------------------------------------------------------------
// ValueCodec

namespace {

// Kinds of compiled format pieces. Each kind except Literal stands for one value field, or for the
// AM/PM marker, and its padded variant.
enum class Tok {
    Literal,
    Day,
    Day2,
    Month,
    Month2,
    Year2,
    Year4,
    Hour24,
    Hour24Pad,
    Hour,
    HourPad,
    Minute,
    Minute2,
    Second,
    Second2,
    Msec,
    AmPm,
    AmPmLower,
};

// literal holds UTF-8 text and is used only when kind is Literal.
struct Token
{
    Tok kind;
    std::string literal;
};

// Splits the format into runs of one repeated character and maps each known letter to a token.
// Unknown characters become literals, and adjacent literals are merged into one. twelveHour is set
// when an AM/PM marker appears.
std::vector<Token> compileFormat(const QString &format, bool &twelveHour)
{
    std::vector<Token> tokens;
    auto literal = [&](const QString &text) {
        if (text.isEmpty())
            return;
        if (!tokens.empty() && tokens.back().kind == Tok::Literal)
            tokens.back().literal += utf8(text);
        else
            tokens.push_back({Tok::Literal, utf8(text)});
    };
    twelveHour = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == u'\'') {
            // 'text' is literal, '' a quote of its own, inside or outside.
            if (i + 1 < format.size() && format[i + 1] == u'\'') {
                literal(QStringLiteral("'"));
                i += 2;
                continue;
            }
            // An unterminated quote takes the rest of the format as literal text.
            QString text;
            ++i;
            while (i < format.size()) {
                if (format[i] == u'\'') {
                    if (i + 1 < format.size() && format[i + 1] == u'\'') {
                        text += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += format[i++];
            }
            literal(text);
            continue;
        }
        qsizetype n = 1;
        while (i + n < format.size() && format[i + n] == c)
            ++n;
        // toLatin1 gives 0 for characters outside Latin-1, so they fall to the literal case.
        const char l = c.toLatin1();
        switch (l) {
        case 'd':
            // Any run longer than one letter is padded, so "ddd" behaves like "dd".
            tokens.push_back({n == 1 ? Tok::Day : Tok::Day2, {}});
            break;
        case 'M':
            tokens.push_back({n == 1 ? Tok::Month : Tok::Month2, {}});
            break;
        case 'y':
            // Only exactly two y's give a two-digit year; "y" and "yyy" write four digits.
            tokens.push_back({n == 2 ? Tok::Year2 : Tok::Year4, {}});
            break;
        case 'H':
            tokens.push_back({n == 1 ? Tok::Hour24 : Tok::Hour24Pad, {}});
            break;
        case 'h':
            tokens.push_back({n == 1 ? Tok::Hour : Tok::HourPad, {}});
            break;
        case 'm':
            tokens.push_back({n == 1 ? Tok::Minute : Tok::Minute2, {}});
            break;
        case 's':
            tokens.push_back({n == 1 ? Tok::Second : Tok::Second2, {}});
            break;
        // A run of z's of any length gives one three-digit millisecond field.
        case 'z':
            tokens.push_back({Tok::Msec, {}});
            break;
        case 't':
            break; // a time zone has no meaning for these values
        case 'A':
        case 'a': {
            const bool lower = l == 'a';
            // The marker spans "AP" or "ap" when present, otherwise just the one letter, whatever
            // the run length was.
            n = 1;
            if (i + 1 < format.size() && (format[i + 1] == u'P' || format[i + 1] == u'p'))
                n = 2;
            tokens.push_back({lower ? Tok::AmPmLower : Tok::AmPm, {}});
            twelveHour = true;
            break;
        }
        default:
            literal(QString(n, c));
            break;
        }
        i += n;
    }
    return tokens;
}

} // namespace

// Per-codec state built once by the constructor from FormatSettings and then only read, so every
// append and parse call sees the same compiled formats.
struct ValueCodec::Private
{
    FormatSettings settings;
    std::string decimalSeparator;
    std::string dateSeparator;
    std::string timeSeparator;
    // UTF-8 forms of the settings' AM/PM texts; the lower-case pair serves the "ap" marker.
    std::string am, pm, amLower, pmLower;
    std::vector<Token> dateTokens;
    std::vector<Token> timeTokens;
    bool twelveHour = false;
    // Positions of day, month and year in a written date: 'd', 'm', 'y'.
    char order[3] = {'d', 'm', 'y'};
};

ValueCodec::ValueCodec(const FormatSettings &settings) : d(std::make_unique<Private>())
{
    d->settings = settings;
    d->decimalSeparator = utf8(settings.decimalSeparator);
    d->dateSeparator = utf8(settings.dateSeparator);
    d->timeSeparator = utf8(settings.timeSeparator);
    d->am = utf8(settings.amText);
    d->pm = utf8(settings.pmText);
    d->amLower = utf8(settings.amText.toLower());
    d->pmLower = utf8(settings.pmText.toLower());
    // Only the time format decides whether hours are written in 12-hour form, so the date format's
    // flag is dropped.
    bool unused = false;
    d->dateTokens = compileFormat(settings.shortDateFormat, unused);
    d->timeTokens = compileFormat(settings.longTimeFormat, d->twelveHour);

    // Records the order in which day, month and year first appear in the date format. For example,
    // "yyyy-MM-dd" gives y, m, d, which the lenient date reader then follows.
    int found = 0;
    for (const Token &t : d->dateTokens) {
        char part = 0;
        if (t.kind == Tok::Day || t.kind == Tok::Day2)
            part = 'd';
        else if (t.kind == Tok::Month || t.kind == Tok::Month2)
            part = 'm';
        else if (t.kind == Tok::Year2 || t.kind == Tok::Year4)
            part = 'y';
        if (part == 0 || found == 3)
            continue;
        bool seen = false;
        for (int i = 0; i < found; ++i)
            seen = seen || d->order[i] == part;
        if (!seen)
            d->order[found++] = part;
    }
    // If any of the three fields is missing from the date format, the order falls back to day,
    // month, year.
    if (found != 3) {
        d->order[0] = 'd';
        d->order[1] = 'm';
        d->order[2] = 'y';
    }
}

ValueCodec::~ValueCodec() = default;

const FormatSettings &ValueCodec::settings() const
{
    return d->settings;
}

// Writes plain ASCII digits with a leading '-' only for negatives, with no grouping or regional
// signs.
void ValueCodec::appendInteger(std::string &out, qint64 value)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Writes the whole part, then the fraction only when it is nonzero, with trailing zeros dropped.
void ValueCodec::appendMoney(std::string &out, Money value) const
{
    const qint64 units = value.units();
    // Unsigned, so that the most negative amount has a magnitude too.
    const quint64 magnitude =
        units < 0 ? 0 - static_cast<quint64>(units) : static_cast<quint64>(units);
    if (units < 0)
        out += '-';
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, magnitude / Money::Scale);
    out.append(buf, r.ptr);
    auto fraction = static_cast<unsigned>(magnitude % Money::Scale);
    if (fraction == 0)
        return;
    out += d->decimalSeparator;
    // The fraction is handled as four digits, the same four that parseMoney keeps. A fraction of
    // 500 shrinks to 5 with digits 2, which is padded to "05", so the amount ends in ".05" with a
    // '.' separator.
    int digits = 4;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    appendPadded(out, fraction, digits);
}

void ValueCodec::appendFloat(std::string &out, long double value) const
{
    // A long double is narrowed to double first, so only double's range and 15 significant digits
    // are written.
    const auto v = static_cast<double>(value);
    if (std::isnan(v)) {
        out += "NAN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "INF" : "-INF";
        return;
    }
    // Negative zero compares equal to zero and is written as "0" too.
    if (v == 0) {
        out += '0';
        return;
    }
    // d.dddddddddddddde+XX: the 15 significant digits and the exponent, then
    // laid out by the rules of the general format.
    char buf[40];
    // Precision 14 after the point gives 15 significant digits in the form d.dddddddddddddde±XX.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative)
        sci.remove_prefix(1);
    const size_t e = sci.find('e');
    std::string digits;
    digits += sci[0];
    // Drops the decimal point from the mantissa and then strips trailing zeros, so
    // 1.20000000000000e+03 leaves the digits "12".
    digits.append(sci.substr(2, e - 2));
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    // The '+' of a positive exponent is skipped before from_chars, which accepts a leading '-' but
    // not '+'.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);

    if (negative)
        out += '-';
    // Exponents from −5 to 14 are written in fixed form; others use E. For example, 1.5e20 gives
    // "1.5E20" and 1e-7 gives "1E-7".
    if (exponent < -5 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += d->decimalSeparator;
            out.append(digits, 1);
        }
        out += 'E';
        appendInteger(out, exponent);
    } else if (exponent >= 0) {
        // Fixed form with the point after exponent+1 digits: 123.45 has digits "12345" and
        // exponent 2, giving "123" + separator + "45". 1200 has digits "12" and exponent 3, which
        // are padded to "1200".
        const auto intDigits = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += d->decimalSeparator;
            out.append(digits, intDigits);
        }
    } else {
        // Negative exponents need exponent+1 zeros after the point: 0.00123 has exponent −3 and
        // gives "0" + separator + "00123".
        out += '0';
        out += d->decimalSeparator;
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
}

void ValueCodec::appendDateTime(std::string &out, TDateTime value) const
{
    // Values outside year 1 to 9999 cannot come from a text; written as the
    // empty text they read back as 0 instead of breaking the document.
    const std::optional<DateTimeParts> p = DecodeDateTime(value);
    if (!p)
        return;
    // The date is left out on day zero, and the time at midnight. Midnight checks hours, minutes
    // and seconds only, so the milliseconds alone do not force a time to be written. A value of 0
    // therefore writes nothing.
    const bool dayZero = p->year == 1899 && p->month == 12 && p->day == 30;
    const bool midnight = p->hour == 0 && p->minute == 0 && p->second == 0;
    auto render = [&](const std::vector<Token> &tokens) {
        for (const Token &t : tokens) {
            // The 12-hour clock maps 0 to 12 and 13 to 1. It applies only to the h tokens; the H
            // tokens always write 0 to 23.
            const int hour12 = p->hour % 12 == 0 ? 12 : p->hour % 12;
            const int hour = d->twelveHour ? hour12 : p->hour;
            switch (t.kind) {
            case Tok::Literal:
                out += t.literal;
                break;
            case Tok::Day:
                appendPadded(out, p->day, 1);
                break;
            case Tok::Day2:
                appendPadded(out, p->day, 2);
                break;
            case Tok::Month:
                appendPadded(out, p->month, 1);
                break;
            case Tok::Month2:
                appendPadded(out, p->month, 2);
                break;
            case Tok::Year2:
                appendPadded(out, p->year % 100, 2);
                break;
            case Tok::Year4:
                appendPadded(out, p->year, 4);
                break;
            case Tok::Hour24:
                appendPadded(out, p->hour, 1);
                break;
            case Tok::Hour24Pad:
                appendPadded(out, p->hour, 2);
                break;
            case Tok::Hour:
                appendPadded(out, hour, 1);
                break;
            case Tok::HourPad:
                appendPadded(out, hour, 2);
                break;
            case Tok::Minute:
                appendPadded(out, p->minute, 1);
                break;
            case Tok::Minute2:
                appendPadded(out, p->minute, 2);
                break;
            case Tok::Second:
                appendPadded(out, p->second, 1);
                break;
            case Tok::Second2:
                appendPadded(out, p->second, 2);
                break;
            case Tok::Msec:
                appendPadded(out, p->msec, 3);
                break;
            case Tok::AmPm:
                out += p->hour < 12 ? d->am : d->pm;
                break;
            case Tok::AmPmLower:
                out += p->hour < 12 ? d->amLower : d->pmLower;
                break;
            }
        }
    };
    if (!dayZero)
        render(d->dateTokens);
    // The space between date and time is written only when both parts are written.
    if (!midnight) {
        if (!dayZero)
            out += ' ';
        render(d->timeTokens);
    }
}

std::optional<qint32> ValueCodec::parseInteger(std::string_view text)
{
    // Accepts optional surrounding whitespace and one sign, then ASCII digits only. The
    // accumulator stops one past qint32's maximum so the loop cannot overflow, and "-2147483648"
    // still parses.
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    qint64 v = 0;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    // A positive value one past the maximum gets through the loop, and this check rejects it.
    if (v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(v);
}

std::optional<quint8> ValueCodec::parseCode(std::string_view text)
{
    // Truncating 300 to 44 would print another payment kind; out of range is
    // as wrong as not a number.
    const std::optional<qint32> v = parseInteger(text);
    // Range is checked on the parsed integer, so " +7 " is accepted as code 7.
    if (!v || *v < 0 || *v > 255)
        return std::nullopt;
    return static_cast<quint8>(*v);
}

std::optional<bool> ValueCodec::parseBool(std::string_view text)
{
    text = trimmed(text);
    // "true" and "false" match in any letter case; otherwise a signed digit string is read. Any
    // nonzero digit makes it true, so "-0" and "000" are false and "x" fails.
    if (equalsNoCase(text, "true"))
        return true;
    if (equalsNoCase(text, "false"))
        return false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    bool nonZero = false;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

std::optional<Money> ValueCodec::parseMoney(std::string_view text) const
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // digits counts whole and fraction digits together, so "5." and ".5" are accepted, and a
    // separator alone is rejected at the check below.
    quint64 whole = 0;
    size_t pos = 0;
    int digits = 0;
    for (; pos < text.size() && isDigit(text[pos]); ++pos, ++digits) {
        if (__builtin_mul_overflow(whole, 10u, &whole) ||
            __builtin_add_overflow(whole, static_cast<unsigned>(text[pos] - '0'), &whole))
            return std::nullopt;
    }
    quint64 fraction = 0;
    int fractionDigits = 0;
    bool roundUp = false;
    if (pos < text.size()) {
        // Anything after the whole digits other than the regional separator, such as a grouping
        // mark or an exponent, rejects the text.
        if (text.substr(pos, d->decimalSeparator.size()) != d->decimalSeparator)
            return std::nullopt;
        pos += d->decimalSeparator.size();
        for (; pos < text.size(); ++pos, ++digits) {
            const char c = text[pos];
            if (!isDigit(c))
                return std::nullopt;
            // Four fraction digits are kept, and the fifth rounds half up. Later digits are only
            // checked to be digits. With a '.' separator, "1.23456" gives fraction 2345, rounded
            // up to 2346.
            if (fractionDigits < 4) {
                fraction = fraction * 10 + static_cast<unsigned>(c - '0');
                ++fractionDigits;
            } else if (fractionDigits == 4) {
                roundUp = c >= '5';
                ++fractionDigits;
            }
        }
    }
    if (digits == 0)
        return std::nullopt;
    // Scales a short fraction up to four digits, so ".5" becomes 5000.
    for (; fractionDigits < 4; ++fractionDigits)
        fraction *= 10;
    quint64 magnitude = 0;
    // The GCC/Clang overflow builtins reject amounts whose scaled magnitude does not fit in 64
    // bits.
    if (__builtin_mul_overflow(whole, quint64(Money::Scale), &magnitude) ||
        __builtin_add_overflow(magnitude, fraction + (roundUp ? 1 : 0), &magnitude))
        return std::nullopt;
    constexpr auto maxPositive = static_cast<quint64>(std::numeric_limits<qint64>::max());
    // A negative amount may be one larger in magnitude, which lets it reach the most negative
    // qint64.
    if (magnitude > maxPositive + (negative ? 1 : 0))
        return std::nullopt;
    const qint64 units =
        negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
    return Money::fromUnits(units);
}

std::optional<long double> ValueCodec::parseFloat(std::string_view text) const
{
    text = trimmed(text);
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // "nan" and "inf" match in any letter case after the sign. The sign is ignored for NaN.
    if (equalsNoCase(rest, "nan"))
        return std::numeric_limits<long double>::quiet_NaN();
    if (equalsNoCase(rest, "inf"))
        return negative ? -std::numeric_limits<long double>::infinity()
                        : std::numeric_limits<long double>::infinity();

    // Checked here against the regional form, then handed over in the C form.
    std::string c;
    // Copies the digits into C form ('.' as the point, 'e' for the exponent) so that from_chars
    // does not depend on the regional separator.
    c.reserve(rest.size() + 2);
    if (negative)
        c += '-';
    size_t pos = 0;
    int mantissaDigits = 0;
    for (; pos < rest.size() && isDigit(rest[pos]); ++pos, ++mantissaDigits)
        c += rest[pos];
    if (skip(rest, pos, d->decimalSeparator)) {
        c += '.';
        for (; pos < rest.size() && isDigit(rest[pos]); ++pos, ++mantissaDigits)
            c += rest[pos];
    }
    // At least one mantissa digit is needed on either side of the separator, so "." and "e5" fail.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (pos < rest.size() && (rest[pos] == 'e' || rest[pos] == 'E')) {
        c += 'e';
        ++pos;
        if (pos < rest.size() && (rest[pos] == '-' || rest[pos] == '+'))
            c += rest[pos++];
        int expDigits = 0;
        for (; pos < rest.size() && isDigit(rest[pos]); ++pos, ++expDigits)
            c += rest[pos];
        if (expDigits == 0)
            return std::nullopt;
    }
    // Nothing may follow the number, so grouping marks or trailing text reject it.
    if (pos != rest.size())
        return std::nullopt;
    long double v = 0;
    const auto r = std::from_chars(c.data(), c.data() + c.size(), v);
    // from_chars reports out-of-range results as an error, so values too large for long double are
    // rejected instead of becoming infinity.
    if (r.ec != std::errc() || r.ptr != c.data() + c.size())
        return std::nullopt;
    return v;
}

std::optional<TDateTime> ValueCodec::parseDateTime(std::string_view text) const
{
    text = trimmed(text);
    // A date-time of 0 is written as the empty text (no date on day zero, no
    // time at midnight); it has to read back.
    if (text.empty())
        return 0.0;

    // First the shapes the writer produces, token by token, so that every
    // regional format reads back whatever literals it carries (Korean hour
    // marks, right-to-left marks, a trailing "г."); then the lenient forms
    // people and other writers use.
    struct Scanned
    {
        // half stays −1 unless an AM/PM marker is read, in which case it is 0 for AM and 1 for PM.
        int day = 0, month = 0, year = 0, yearDigits = 0;
        int hour = 0, minute = 0, second = 0, msec = 0;
        int half = -1;
    };
    // Picks the longest marker that matches at pos, in any letter case, from the regional texts
    // and English AM/PM. pos moves only on a match.
    auto matchHalf = [&](size_t &pos, int &half) {
        const std::string_view rest = text.substr(pos);
        const std::pair<std::string_view, int> candidates[] = {
            {d->am, 0}, {d->pm, 1}, {"AM", 0}, {"PM", 1}};
        size_t best = 0;
        for (const auto &[word, h] : candidates) {
            if (word.size() > best && startsWithNoCase(rest, word)) {
                best = word.size();
                half = h;
            }
        }
        pos += best;
        return best > 0;
    };
    auto scan = [&](size_t &pos, const std::vector<Token> &tokens, Scanned &v) {
        for (const Token &t : tokens) {
            bool ok = true;
            switch (t.kind) {
            case Tok::Literal:
                for (char c : t.literal) {
                    // A space in a format literal matches any run of whitespace, including none;
                    // other literal bytes must match exactly, byte by byte in UTF-8.
                    if (isSpace(c)) {
                        skipSpaces(text, pos);
                    } else if (pos < text.size() && text[pos] == c) {
                        ++pos;
                    } else {
                        return false;
                    }
                }
                break;
            case Tok::Day:
            case Tok::Day2:
                // Padded and unpadded fields read the same way, so "5" and "05" both fit either
                // form.
                ok = readNumber(text, pos, 2, v.day);
                break;
            case Tok::Month:
            case Tok::Month2:
                ok = readNumber(text, pos, 2, v.month);
                break;
            case Tok::Year2:
            case Tok::Year4:
                ok = readNumber(text, pos, 4, v.year, &v.yearDigits);
                break;
            case Tok::Hour24:
            case Tok::Hour24Pad:
            case Tok::Hour:
            case Tok::HourPad:
                ok = readNumber(text, pos, 2, v.hour);
                break;
            case Tok::Minute:
            case Tok::Minute2:
                ok = readNumber(text, pos, 2, v.minute);
                break;
            case Tok::Second:
            case Tok::Second2:
                ok = readNumber(text, pos, 2, v.second);
                break;
            // One to three fraction digits are read as the leading digits, so "5" means 500 ms and
            // "05" means 50 ms.
            case Tok::Msec: {
                int digits = 0;
                ok = readNumber(text, pos, 3, v.msec, &digits);
                for (; ok && digits < 3; ++digits)
                    v.msec *= 10;
                break;
            }
            case Tok::AmPm:
            case Tok::AmPmLower:
                ok = matchHalf(pos, v.half);
                break;
            }
            if (!ok)
                return false;
        }
        return true;
    };
    auto dateOf = [&](const Scanned &v) -> std::optional<qint64> {
        int year = v.year;
        // Two-digit years from other writers: 00-49 this century, 50-99 the last.
        if (v.yearDigits <= 2)
            year += year < 50 ? 2000 : 1900;
        // A date format without a year leaves year 0 with no digits read, so such text falls in
        // year 2000.
        if (!validDate(year, v.month, v.day))
            return std::nullopt;
        return daysFromCivil(year, static_cast<unsigned>(v.month), static_cast<unsigned>(v.day)) -
               DayZero;
    };
    auto timeOf = [&](const Scanned &v) -> std::optional<qint64> {
        int hour = v.hour;
        // With a marker, hours run from 0 to 12: 12 AM gives 0, 12 PM gives 12 and 3 PM gives 15.
        if (v.half >= 0) {
            if (hour > 12)
                return std::nullopt;
            hour = hour % 12 + (v.half == 1 ? 12 : 0);
        }
        if (hour > 23 || v.minute > 59 || v.second > 59)
            return std::nullopt;
        return ((hour * 60LL + v.minute) * 60 + v.second) * 1000 + v.msec;
    };
    {
        size_t pos = 0;
        Scanned v;
        // The date alone, or the date and then the time, must take the whole text. The time fields
        // are scanned into the same Scanned as the date.
        if (scan(pos, d->dateTokens, v)) {
            const std::optional<qint64> days = dateOf(v);
            skipSpaces(text, pos);
            if (days && pos == text.size())
                return compose(*days, 0);
            if (days && scan(pos, d->timeTokens, v) && pos == text.size()) {
                if (const std::optional<qint64> ms = timeOf(v))
                    return compose(*days, *ms);
            }
        }
        // If the date form fails, the whole text is tried as the time format alone, placed on day
        // zero.
        pos = 0;
        v = Scanned();
        if (scan(pos, d->timeTokens, v) && pos == text.size()) {
            if (const std::optional<qint64> ms = timeOf(v))
                return compose(0, *ms);
        }
    }

    // Reads three numbers in the order derived from the date format, with the regional separator
    // between them and spaces allowed after it. With order d, m, y and separator ".", "5.3.24"
    // reads as 5 March 2024.
    auto parseDate = [&](size_t &pos, qint64 &days) {
        int parts[3] = {0, 0, 0};
        int yearDigits = 0;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (!skip(text, pos, d->dateSeparator))
                    return false;
                skipSpaces(text, pos);
            }
            const bool year = d->order[i] == 'y';
            // The year takes up to four digits and day or month up to two; yearDigits tells the
            // two-digit century rule whether the year was short.
            if (!readNumber(text, pos, year ? 4 : 2, parts[i], year ? &yearDigits : nullptr))
                return false;
        }
        // Formats such as "yyyy. MM. dd." end with the separator.
        skip(text, pos, d->dateSeparator);
        int day = 0, month = 0, year = 0;
        for (int i = 0; i < 3; ++i) {
            if (d->order[i] == 'd')
                day = parts[i];
            else if (d->order[i] == 'm')
                month = parts[i];
            else
                year = parts[i];
        }
        // Two-digit years from other writers: 00-49 this century, 50-99 the last.
        if (yearDigits <= 2)
            year += year < 50 ? 2000 : 1900;
        if (!validDate(year, month, day))
            return false;
        days =
            daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DayZero;
        return true;
    };

    // Reads hour and minute with the regional time separator. Seconds and a '.' or ',' fraction of
    // 1 to 3 digits are optional. An AM/PM marker may come before or after, so "3:07 pm" gives
    // 15:07.
    auto parseTime = [&](size_t &pos, qint64 &ms) {
        int half = -1;
        if (matchHalf(pos, half))
            skipSpaces(text, pos);
        int hour = 0, minute = 0, second = 0, msec = 0;
        if (!readNumber(text, pos, 2, hour) || !skip(text, pos, d->timeSeparator) ||
            !readNumber(text, pos, 2, minute))
            return false;
        if (skip(text, pos, d->timeSeparator)) {
            if (!readNumber(text, pos, 2, second))
                return false;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                ++pos;
                int digits = 0;
                if (!readNumber(text, pos, 3, msec, &digits))
                    return false;
                for (; digits < 3; ++digits)
                    msec *= 10;
            }
        }
        skipSpaces(text, pos);
        if (half < 0)
            matchHalf(pos, half);
        if (half >= 0) {
            if (hour > 12)
                return false;
            hour = hour % 12 + (half == 1 ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
        return true;
    };

    size_t pos = 0;
    qint64 days = 0;
    qint64 ms = 0;
    // Once a lenient date has been read, a time that fails or leaves text over rejects the whole
    // input; there is no time-only retry.
    if (parseDate(pos, days)) {
        skipSpaces(text, pos);
        if (pos == text.size())
            return compose(days, 0);
        if (!parseTime(pos, ms) || pos != text.size())
            return std::nullopt;
        return compose(days, ms);
    }
    pos = 0;
    if (!parseTime(pos, ms) || pos != text.size())
        return std::nullopt;
    return compose(0, ms);
}

// ---------------------------------------------------------------------------
// QString forms

namespace {

// Goes through a QString copy to get the UTF-8 bytes that ValueCodec works on.
std::string utf8View(QStringView text)
{
    return utf8(text.toString());
}

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// Each of these QString wrappers builds a new ValueCodec, and so compiles both formats again, on
// every call.
QString MoneyToText(Money value, const FormatSettings &settings)
{
    std::string s;
    ValueCodec(settings).appendMoney(s, value);
    return fromStd(s);
}

std::optional<Money> TextToMoney(QStringView text, const FormatSettings &settings)
{
    return ValueCodec(settings).parseMoney(utf8View(text));
}

QString FloatToText(long double value, const FormatSettings &settings)
{
    std::string s;
    ValueCodec(settings).appendFloat(s, value);
    return fromStd(s);
}

std::optional<long double> TextToFloat(QStringView text, const FormatSettings &settings)
{
    return ValueCodec(settings).parseFloat(utf8View(text));
}

QString DateTimeToText(TDateTime value, const FormatSettings &settings)
{
    std::string s;
    ValueCodec(settings).appendDateTime(s, value);
    return fromStd(s);
}

std::optional<TDateTime> TextToDateTime(QStringView text, const FormatSettings &settings)
{
    return ValueCodec(settings).parseDateTime(utf8View(text));
}

// The text comes from ValueCodec::boolText, and no regional settings are involved.
QString BoolToText(bool value)
{
    return QString::fromLatin1(ValueCodec::boolText(value));
}

std::optional<bool> TextToBool(QStringView text)
{
    return ValueCodec::parseBool(utf8View(text));
}

// Written with QString::number, with no regional settings, and read back by TextToInteger.
QString IntegerToText(qint32 value)
{
    return QString::number(value);
}

std::optional<qint32> TextToInteger(QStringView text)
{
    return ValueCodec::parseInteger(utf8View(text));
}

std::optional<quint8> TextToCode(QStringView text)
{
    return ValueCodec::parseCode(utf8View(text));
}

} // namespace orvan
