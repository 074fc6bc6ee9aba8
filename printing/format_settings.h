#pragma once

#include <QChar>
#include <QString>

class QLocale;

namespace orvan {

// The regional settings that the text forms of numbers and dates follow.
// Stations and the print server must share them: a print-data text carries no
// locale mark. Every function that formats or parses takes one of these, so
// that a test can use German settings on any machine.
//
// Date and time formats use the numeric pattern letters of QLocale formats:
// d dd M MM yy yyyy H HH h hh m mm s ss, AP/ap for the day half (h and hh are
// then 12-hour), 'quoted' literals; any other character is written as is.
struct FormatSettings
{
    QChar decimalSeparator = u'.';
    QString shortDateFormat = QStringLiteral("yyyy-MM-dd");
    QChar dateSeparator = u'-';
    QString longTimeFormat = QStringLiteral("HH:mm:ss");
    QChar timeSeparator = u':';
    QString amText = QStringLiteral("AM");
    QString pmText = QStringLiteral("PM");
    QString currencySymbol;

    // The settings of the machine, as the stations on it see them.
    static FormatSettings system();
    // A two-digit year in the locale's short date is widened to four digits:
    // birthdays and first-order dates go back further than any century window
    // reaches. Time zone names are dropped from the time format; the values
    // are local times without a zone.
    static FormatSettings fromLocale(const QLocale &locale);
    // de_DE as stations write it: 12,5 and 12.12.2026 18:42:10.
    static FormatSettings german();
    // en_US: 12.5 and 12/12/2026 6:42:10 PM.
    static FormatSettings english();

    friend bool operator==(const FormatSettings &, const FormatSettings &) = default;
};

} // namespace orvan
