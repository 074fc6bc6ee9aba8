/*
 * Builds FormatSettings from a QLocale, with fixed German and English sets next to it. fromLocale
 * rewrites the locale's short date and long time formats, changing only their unquoted parts. It
 * widens one- and two-letter year fields to four letters and removes time-zone letters. It then
 * takes the separators from the rewritten formats. A format with no separator between pattern
 * letters falls back to '/' for dates and ':' for times.
 */
#include "format_settings.h"

#include <QLocale>

namespace orvan {

namespace {

// 't' counts as a letter here, although dropTimeZone removes it from time formats.
bool isPatternLetter(QChar c)
{
    return c == u'd' || c == u'M' || c == u'y' || c == u'H' || c == u'h' || c == u'm' ||
           c == u's' || c == u'z' || c == u'A' || c == u'a' || c == u'P' || c == u'p' || c == u't';
}

// The first character between two pattern letters outside quotes.
QChar separatorOf(const QString &format, QChar fallback)
{
    // A doubled quote toggles twice, so it leaves the scan state as it was.
    bool quoted = false;
    bool seenLetter = false;
    for (QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        // Text before the first letter and spaces are skipped. For example, "dd.MM.yyyy" gives
        // '.', "h:mm:ss AP" gives ':', and "d MMMM yyyy" has only spaces, so it gives the
        // fallback.
        if (isPatternLetter(c))
            seenLetter = true;
        else if (seenLetter && !c.isSpace())
            return c;
    }
    return fallback;
}

// Rewrites the unquoted parts of a format; quoted literals stay untouched.
template <class Fn> QString rewriteUnquoted(const QString &format, Fn rewrite)
{
    // run collects unquoted characters until a quote opens or the text ends, and is then passed
    // through rewrite. Quoted characters and the quotes themselves go straight to result.
    QString result;
    QString run;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') {
            // A closing quote does not flush run, because run stays empty while inside quotes.
            if (!quoted) {
                result += rewrite(run);
                run.clear();
            }
            quoted = !quoted;
            result += c;
            continue;
        }
        if (quoted)
            result += c;
        else
            run += c;
    }
    result += rewrite(run);
    return result;
}

QString widenYear(const QString &run)
{
    QString out;
    // The text is walked one block of y letters at a time.
    for (qsizetype i = 0; i < run.size();) {
        qsizetype n = 0;
        while (i + n < run.size() && run[i + n] == u'y')
            ++n;
        if (n == 0) {
            out += run[i++];
            continue;
        }
        // For example, "d/M/yy" becomes "d/M/yyyy". Three or more y letters stay as they are.
        out += (n == 2 || n == 1) ? QStringLiteral("yyyy") : QString(n, u'y');
        i += n;
    }
    return out;
}

QString dropTimeZone(const QString &run)
{
    QString out;
    for (qsizetype i = 0; i < run.size(); ++i) {
        if (run[i] != u't') {
            out += run[i];
            continue;
        }
        // A run of t letters such as "tttt" is removed as one.
        while (i + 1 < run.size() && run[i + 1] == u't')
            ++i;
        // "(t)" goes with its brackets.
        if (out.endsWith(u'(') && i + 1 < run.size() && run[i + 1] == u')') {
            out.chop(1);
            ++i;
        }
        // The spaces that stood before the zone are removed, so "HH:mm:ss t" becomes "HH:mm:ss".
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
    }
    return out;
}

} // namespace

FormatSettings FormatSettings::fromLocale(const QLocale &locale)
{
    FormatSettings s;
    const QString point = locale.decimalPoint();
    // Only the first character of the decimal point is kept; an empty one gives '.'.
    s.decimalSeparator = point.isEmpty() ? u'.' : point.front();
    s.shortDateFormat = rewriteUnquoted(locale.dateFormat(QLocale::ShortFormat), widenYear);
    // The separators are read after the rewrite, from the formats that are actually used.
    s.dateSeparator = separatorOf(s.shortDateFormat, u'/');
    s.longTimeFormat = rewriteUnquoted(locale.timeFormat(QLocale::LongFormat), dropTimeZone);
    s.timeSeparator = separatorOf(s.longTimeFormat, u':');
    s.amText = locale.amText();
    s.pmText = locale.pmText();
    s.currencySymbol = locale.currencySymbol();
    return s;
}

FormatSettings FormatSettings::system()
{
    return fromLocale(QLocale::system());
}

FormatSettings FormatSettings::german()
{
    // amText and pmText keep their defaults "AM" and "PM".
    FormatSettings s;
    s.decimalSeparator = u',';
    s.shortDateFormat = QStringLiteral("dd.MM.yyyy");
    s.dateSeparator = u'.';
    s.longTimeFormat = QStringLiteral("HH:mm:ss");
    s.timeSeparator = u':';
    s.currencySymbol = QStringLiteral("€");
    return s;
}

FormatSettings FormatSettings::english()
{
    FormatSettings s;
    s.decimalSeparator = u'.';
    s.shortDateFormat = QStringLiteral("M/d/yyyy");
    s.dateSeparator = u'/';
    s.longTimeFormat = QStringLiteral("h:mm:ss AP");
    s.timeSeparator = u':';
    s.currencySymbol = QStringLiteral("$");
    return s;
}

} // namespace orvan
