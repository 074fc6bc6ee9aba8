/*
 * Carries one document through a print and turns values into report text. PrintDocument asks the
 * catalogue callback for print data for the list id and hands it the clone or the foreign object.
 * It records that document as current while the virtual DoPrint runs, and clears it again on the
 * way out. Every definition goes through DefineTypedValue to the virtual DoDefine, which does
 * nothing in this base. The formatters round fixed-point amounts, keep floats from showing a
 * negative zero, and translate station date formats letter by letter into Qt patterns, with
 * separators and time formats from the settings.
 */
#include "print_engine.h"

#include "report_job.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cstring>

namespace orvan {

// ---------------------------------------------------------------------------
// Print data

TPrintData::TPrintData() = default;
TPrintData::~TPrintData() = default;

// Assigning to the unique_ptr frees an earlier owned document; clearing m_object keeps at most one
// of both set.
void TPrintData::SetDocument(std::unique_ptr<TPrintDaten> document)
{
    m_daten = std::move(document);
    m_object = nullptr;
}

// reset frees an owned print-data document, so it does not stay alive beside the foreign pointer.
void TPrintData::SetDocument(TObject *document)
{
    m_daten.reset();
    m_object = document;
}

// Afterwards Daten() answers nullptr; m_object is left as it is.
std::unique_ptr<TPrintDaten> TPrintData::TakeDaten()
{
    return std::move(m_daten);
}

TPrintListData::TPrintListData() = default;
TPrintListData::~TPrintListData() = default;

// ---------------------------------------------------------------------------
// Printing

TOrvanPrintEngine::TOrvanPrintEngine(TOrvanPrint *owner) : m_owner(owner) {}

TOrvanPrintEngine::~TOrvanPrintEngine() = default;

bool TOrvanPrintEngine::Print(QWidget *window, qint32 copies, const TPrintDaten &document,
                              qint32 listId, qint32 kind)
{
    // The clone is made here, so the engine and the definition routines work on a private copy.
    return PrintDocument(window, copies, document.Clone(), nullptr, listId, kind);
}

bool TOrvanPrintEngine::Print(QWidget *window, qint32 copies, TObject *document, qint32 listId,
                              qint32 kind)
{
    return PrintDocument(window, copies, nullptr, document, listId, kind);
}

bool TOrvanPrintEngine::PrintDocument(QWidget *window, qint32 copies,
                                      std::unique_ptr<TPrintDaten> clone, TObject *object,
                                      qint32 listId, qint32 kind)
{
    // No callback, and a callback that answers nullptr, both reach DoPrint with null data; the
    // current document is still recorded for the run.
    std::unique_ptr<TPrintData> data = m_printData ? m_printData(listId) : nullptr;
    // Moving the unique_ptr into data does not move the object, so this pointer stays valid for as
    // long as data or clone lives, which is until return.
    m_currentDaten = clone.get();
    m_currentObject = object;
    // The print data takes the clone, so that whoever keeps the print data
    // for the run also keeps the document the definitions read.
    if (data) {
        if (clone)
            data->SetDocument(std::move(clone));
        else
            data->SetDocument(object);
    }

    // Declared after data, so it is destroyed first: the current pointers are cleared on every way
    // out, exceptions included, before the clone is freed.
    struct ResetCurrent
    {
        TOrvanPrintEngine *engine;
        ~ResetCurrent()
        {
            engine->m_currentDaten = nullptr;
            engine->m_currentObject = nullptr;
        }
    } resetCurrent{this};

    // Leaving frees data with the clone it took, or the clone alone; object
    // is the caller's and stays.
    return DoPrint(window, copies, data.get(), kind);
}

// Without a report engine the base reports every print as failed.
bool TOrvanPrintEngine::DoPrint(QWidget *, qint32, TPrintData *, qint32)
{
    return false;
}

int TOrvanPrintEngine::DoDefine(bool, const QString &, quint32, const QString &)
{
    return 0;
}

// ---------------------------------------------------------------------------
// Definitions

int TOrvanPrintEngine::DefineValue(qint32 kind, const QString &name, const QString &text)
{
    return DefineTypedValue(kind, name, ReportType::Text, text);
}

int TOrvanPrintEngine::DefineTypedValue(qint32 kind, const QString &name, quint32 type,
                                        const QString &text)
{
    // Any other kind gives 0 without reaching DoDefine, the same result the base gives for a
    // definition.
    if (kind != DefineVariable && kind != DefineField)
        return 0;
    return DoDefine(kind == DefineField, name, type, text);
}

int TOrvanPrintEngine::DefineBoolean(qint32 kind, const QString &name, bool value)
{
    return DefineTypedValue(kind, name, ReportType::Boolean, BoolText(value));
}

int TOrvanPrintEngine::DefinePictureValues(qint32 kind, const QString &prefix, qint32 pictureId)
{
    // Prefix "Pic" gives "Pic.Thumb"; "Pic." and an empty prefix are used as they are, giving
    // "Pic.Thumb" and "Thumb".
    const QString base =
        prefix.isEmpty() || prefix.endsWith(u'.') ? prefix : QString(prefix + u'.');
    const QString id = QString::number(pictureId);
    int result = DefineTypedValue(kind, QString(base + u"Thumb"), ReportType::UserDrawn, id);
    // The first negative result stops the chain and is returned, and the later names stay
    // undefined.
    if (result >= 0)
        result = DefineTypedValue(kind, QString(base + u"CustomThumb"), ReportType::UserDrawn, id);
    if (result >= 0)
        result = DefineTypedValue(kind, QString(base + u"FullPict"), ReportType::UserDrawn, id);
    return result;
}

// ---------------------------------------------------------------------------
// Formatters

namespace {

// Digits of a money amount rounded half away from zero to the decimals.
QString fixedMoney(Money value, int decimals, QChar separator)
{
    // divisor holds 10 to the power (4 - decimals), e.g. 100 for 2 decimals. Units 12350 give
    // (12350 + 50) / 100 = 124, printed "1" + separator + "24"; units -12350 give "-1,24" with a
    // comma separator.
    qint64 divisor = 1;
    for (int i = decimals; i < 4; ++i)
        divisor *= 10;
    const bool negative = value.units() < 0;
    // Working on the magnitude in unsigned keeps the smallest amount from
    // overflowing.
    quint64 magnitude =
        negative ? 0 - static_cast<quint64>(value.units()) : static_cast<quint64>(value.units());
    magnitude = (magnitude + static_cast<quint64>(divisor) / 2) / static_cast<quint64>(divisor);
    quint64 scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    QString text = QString::number(magnitude / scale);
    if (decimals > 0) {
        text += separator;
        // Pads the fraction, so 5 hundredths become "05".
        text += QString::number(magnitude % scale).rightJustified(decimals, u'0');
    }
    // An amount that rounds to zero gets no sign: -40 units at 2 decimals give (40 + 50) / 100 =
    // 0, so "0,00".
    if (negative && magnitude != 0)
        text.prepend(u'-');
    return text;
}

QString fixedFloat(long double value, int decimals, QChar separator)
{
    QString text = QString::number(static_cast<double>(value), 'f', decimals);
    // A tiny negative amount rounds to "-0.00", which no receipt should show.
    const bool allZero =
        std::all_of(text.cbegin() + 1, text.cend(), [](QChar c) { return c == u'0' || c == u'.'; });
    if (text.startsWith(u'-') && allZero)
        text.remove(0, 1);
    // Done after the zero check, which looks for the '.' that QString::number writes.
    text.replace(u'.', separator);
    return text;
}

bool isFormatLetter(QChar c, char letter)
{
    // Case-insensitive, so "DD" and "dd" are the same run.
    return c.toLower() == QLatin1Char(letter);
}

qsizetype runLength(QStringView format, qsizetype at, char letter)
{
    qsizetype n = 0;
    while (at + n < format.size() && isFormatLetter(format[at + n], letter))
        ++n;
    return n;
}

bool startsWithCi(QStringView format, qsizetype at, QLatin1StringView word)
{
    return format.mid(at).startsWith(word, Qt::CaseInsensitive);
}

// Literal text for a Qt pattern, gathered until the next pattern letter and
// then written as one quoted run: Qt reads two quoted runs side by side
// ('a''m') as a run with a quote in it.
class LiteralRun
{
public:
    explicit LiteralRun(QString &out) : m_out(out) {}
    void add(QStringView text) { m_text += text; }
    void add(QChar c) { m_text += c; }
    // Quotes inside are doubled, so o'clock becomes 'o''clock'. An empty run writes nothing, so no
    // stray '' appears.
    void flush()
    {
        if (m_text.isEmpty())
            return;
        m_text.replace(u'\'', QStringLiteral("''"));
        m_out += u'\'';
        m_out += m_text;
        m_out += u'\'';
        m_text.clear();
    }

private:
    QString &m_out;
    QString m_text;
};

// The short time of the settings: the long time without its seconds.
QString shortTimeOf(const QString &longTime)
{
    QString result = longTime;
    // Only the first run of 's' is removed, together with the non-letters before it: "hh:nn:ss"
    // becomes "hh:nn".
    const qsizetype s = result.indexOf(u's');
    if (s < 0)
        return result;
    qsizetype start = s;
    // Walking back over the separators drops the ':' that leads into the seconds.
    while (start > 0 && !result[start - 1].isLetter())
        --start;
    qsizetype end = s;
    while (end < result.size() && result[end] == u's')
        ++end;
    result.remove(start, end - start);
    return result;
}

bool hasDayHalf(QStringView format)
{
    QChar quote;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // Text inside quotes is skipped, so a quoted 'am/pm' does not switch the hours to 12.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        if (startsWithCi(format, i, QLatin1StringView("am/pm")) ||
            startsWithCi(format, i, QLatin1StringView("a/p")) ||
            startsWithCi(format, i, QLatin1StringView("ampm")))
            return true;
    }
    return false;
}

} // namespace

QString DateFormatToQt(QStringView format, const FormatSettings &settings)
{
    // Decided for the whole format first, because the hour letters usually come before the am/pm
    // marker.
    const bool twelveHour = hasDayHalf(format);
    QString out;
    LiteralRun literal(out);
    // An "m" right after an hour, with only literals between, is the minute.
    bool afterHour = false;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == u'\'' || c == u'"') {
            // An unclosed quote runs to the end of the format; i then passes the size and the loop
            // ends.
            qsizetype end = format.indexOf(c, i + 1);
            if (end < 0)
                end = format.size();
            literal.add(format.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (c == u'/') {
            literal.add(settings.dateSeparator);
            ++i;
            continue;
        }
        if (c == u':') {
            literal.add(settings.timeSeparator);
            ++i;
            continue;
        }
        if (startsWithCi(format, i, QLatin1StringView("am/pm")) ||
            startsWithCi(format, i, QLatin1StringView("ampm")) ||
            startsWithCi(format, i, QLatin1StringView("a/p"))) {
            // The longest marker wins, and the whole marker is consumed.
            const qsizetype n = startsWithCi(format, i, QLatin1StringView("am/pm"))  ? 5
                                : startsWithCi(format, i, QLatin1StringView("ampm")) ? 4
                                                                                     : 3;
            // The case of the first letter chooses the case of the text.
            literal.flush();
            // Qt writes "AP" as AM/PM and "ap" as am/pm.
            out += c.isUpper() ? QStringLiteral("AP") : QStringLiteral("ap");
            i += n;
            continue;
        }
        // A character outside Latin-1 gives 0, and the letter != 0 test keeps strchr from matching
        // the string's terminating nul.
        const char letter = c.toLower().toLatin1();
        // Flushing only before pattern letters lets separators and other text gather into one
        // quoted run.
        if (letter != 0 && std::strchr("cdmyhnszt", letter))
            literal.flush();
        switch (letter) {
        case 'c':
            // The settings' formats are appended as they stand, without translation.
            out += settings.shortDateFormat;
            out += u' ';
            out += settings.longTimeFormat;
            afterHour = false;
            i += 1;
            continue;
        case 'd': {
            const qsizetype n = runLength(format, i, 'd');
            // Six or more d's give the system long date, five the settings' short date, and one to
            // four the same letters in Qt. With "ddddddd", six are consumed and the seventh
            // becomes "d" on the next round.
            if (n >= 6)
                out += QLocale::system().dateFormat(QLocale::LongFormat);
            else if (n == 5)
                out += settings.shortDateFormat;
            else
                out += QString(n, u'd');
            afterHour = false;
            i += std::min<qsizetype>(n, 6);
            continue;
        }
        case 'm': {
            const qsizetype n = runLength(format, i, 'm');
            // In "hh:mm", the ':' does not reset afterHour, so "mm" becomes minutes; "mmm" after
            // an hour is still a month.
            if (afterHour && n <= 2)
                out += QString(n, u'm');
            else
                out += QString(std::min<qsizetype>(n, 4), u'M');
            afterHour = false;
            // Runs longer than four are capped at MMMM, and the rest is read on the next round.
            i += std::min<qsizetype>(n, 4);
            continue;
        }
        case 'y': {
            const qsizetype n = runLength(format, i, 'y');
            // One or two y's give "yy"; three or more give "yyyy", and the whole run is consumed.
            out += n <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
            afterHour = false;
            i += n;
            continue;
        }
        case 'h': {
            const qsizetype n = std::min<qsizetype>(runLength(format, i, 'h'), 2);
            // 'h' counts 1 to 12 with a day half, 'H' counts 0 to 23 without one.
            out += QString(n, twelveHour ? u'h' : u'H');
            afterHour = true;
            i += n;
            continue;
        }
        case 'n': {
            const qsizetype n = std::min<qsizetype>(runLength(format, i, 'n'), 2);
            out += QString(n, u'm');
            afterHour = false;
            i += n;
            continue;
        }
        case 's': {
            const qsizetype n = std::min<qsizetype>(runLength(format, i, 's'), 2);
            out += QString(n, u's');
            afterHour = false;
            i += n;
            continue;
        }
        case 'z': {
            const qsizetype n = runLength(format, i, 'z');
            // "z" and "zz" both become "z"; three or more become "zzz", and at most three letters
            // are consumed.
            out += n >= 3 ? QStringLiteral("zzz") : QStringLiteral("z");
            afterHour = false;
            i += std::min<qsizetype>(n, 3);
            continue;
        }
        case 't': {
            const qsizetype n = std::min<qsizetype>(runLength(format, i, 't'), 2);
            // "t" gives the long time without its seconds; "tt" gives the long time.
            out += n == 2 ? settings.longTimeFormat : shortTimeOf(settings.longTimeFormat);
            afterHour = false;
            i += n;
            continue;
        }
        default:
            // Other characters, such as 'x' or a space, stay literal and are quoted at the next
            // flush.
            literal.add(c);
            ++i;
            continue;
        }
    }
    // Writes a literal that stands at the end of the format.
    literal.flush();
    return out;
}

const FormatSettings &TOrvanPrintEngine::SystemFormatSettings()
{
    // Built on the first call and kept; later changes to the machine's settings are not seen.
    static const FormatSettings settings = FormatSettings::system();
    return settings;
}

QString TOrvanPrintEngine::BoolText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString TOrvanPrintEngine::NumberText(qint64 value, bool asterisks)
{
    // Zero gives an empty text, so no barcode is drawn for a missing number.
    if (value == 0)
        return {};
    const QString number = QString::number(value);
    return asterisks ? QString(u'*' + number + u'*') : number;
}

QString TOrvanPrintEngine::DateText(const QString &format, TDateTime value,
                                    const FormatSettings &settings)
{
    // The negated test also turns away values for which neither > 0 nor <= 0 holds.
    if (!(value > 0))
        return {};
    const std::optional<DateTimeParts> parts = DecodeDateTime(value);
    if (!parts)
        return {};
    // UTC has no daylight-saving gaps, so every local time of a document
    // exists there.
    const QDateTime at(QDate(parts->year, parts->month, parts->day),
                       QTime(parts->hour, parts->minute, parts->second, parts->msec), Qt::UTC);
    // The system locale supplies the month and day names.
    return QLocale::system().toString(at, DateFormatToQt(format, settings));
}

QString TOrvanPrintEngine::AmountText(bool fourDecimals, const QString &defaultText, bool mask,
                                      Money value, const FormatSettings &settings)
{
    // The zero check comes first, so a masked zero still shows the default text.
    if (value.units() == 0)
        return defaultText;
    // The mask replaces any non-zero amount, whatever its value.
    if (mask)
        return fourDecimals ? QStringLiteral("x.xxxx") : QStringLiteral("x.xx");
    return fixedMoney(value, fourDecimals ? 4 : 2, settings.decimalSeparator);
}

QString TOrvanPrintEngine::AmountText(bool fourDecimals, const QString &defaultText, bool mask,
                                      long double value, const FormatSettings &settings)
{
    if (value == 0)
        return defaultText;
    if (mask)
        return fourDecimals ? QStringLiteral("x.xxxx") : QStringLiteral("x.xx");
    return fixedFloat(value, fourDecimals ? 4 : 2, settings.decimalSeparator);
}

QString TOrvanPrintEngine::Amount4Text(const QString &defaultText, Money value,
                                       const FormatSettings &settings)
{
    return AmountText(true, defaultText, false, value, settings);
}

QString TOrvanPrintEngine::Amount4Text(const QString &defaultText, long double value,
                                       const FormatSettings &settings)
{
    return AmountText(true, defaultText, false, value, settings);
}

QString TOrvanPrintEngine::FloatText(const QString &defaultText, long double value,
                                     const FormatSettings &settings)
{
    if (value == 0)
        return defaultText;
    return FloatToText(value, settings);
}

} // namespace orvan
