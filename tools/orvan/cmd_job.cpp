/*
 * Implements the job subcommand: job vars goes to runJobVars, otherwise parseOptions expects show
 * with a file or -, readInput fetches the print-data text and loadJob reads it as the document
 * class of its receipt kind. With --xml the document is written back as XML, with the company data
 * appended when the text had them; otherwise a Listing collects indented lines, dispatched on the
 * document's dynamic type to listOrder, listWaiter or listKitchen, followed by the company data.
 * Every field value goes through visible, and pictures are described from their file headers
 * without decoding them.
 */
#include "cli.h"
#include "job_input.h"
#include "ovgastro_print_helper.h"
#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "print_daten_kitchen.h"

#include <QtEndian>

#include <optional>

namespace orvan::cli {

namespace {

const QString Name = QStringLiteral("job");

// The tool's German texts, in one place.
namespace text {
const QString Help = QStringLiteral(
    "Aufruf: orvan job show [--kind N] [--locale NAME] [--xml] DATEI|-\n"
    "       orvan job vars [--kind N] [--locale NAME] --data DATEI|-\n\n"
    "Liest den Druckdaten-Text eines Auftrags (die Spalte daten, wie die Kasse sie\n"
    "schreibt) aus der Datei oder mit - von der Standardeingabe, liest ihn mit der\n"
    "Klasse seiner Belegart und zeigt, was der Drucker daraus macht: Kopfdaten,\n"
    "Positionen, Bilder mit ihren Größen und die Firmendaten.\n\n"
    "  --kind N       Belegart des Auftrags (3 Rechnung, 11 Kellnerumsatz,\n"
    "                 28 Kücheninformation); ohne sie entscheidet der \"Typ\" des\n"
    "                 Wurzelelements\n"
    "  --locale NAME  Regionaleinstellungen, unter denen die Kasse geschrieben hat,\n"
    "                 z. B. de_DE (Vorgabe: die dieses Rechners)\n"
    "  --xml          den gelesenen Beleg neu geschrieben ausgeben (SaveToXML, dazu\n"
    "                 die Firmendaten, wenn der Text welche hatte)\n\n"
    "vars druckt den Auftrag wie der Druckserver und listet jede Variable und jedes\n"
    "Feld, das ein Layout dabei erhält, in der Reihenfolge der Definition: eine\n"
    "Zeile je Definition mit Datensatz, var oder field, Name, Typ (text, boolean,\n"
    "number, code39, code93, picture) und Wert, durch Tabulatoren getrennt;\n"
    "Tabulatoren und Zeilenumbrüche im Wert stehen als \\t und \\n.\n\n"
    "Exit-Code 0: gelesen; 1: Text abgelehnt, der Grund steht auf der\n"
    "Standardfehlerausgabe; 2: falscher Aufruf.\n");
const QString Summary =
    QStringLiteral("Druckdaten eines Auftrags lesen und zeigen, oder was ein Layout erhält");
const QString Expected = QStringLiteral("erwartet 'show' und eine Datei oder - (siehe orvan job "
                                        "--help)");
QString title(qint32 kind, QStringView name, const char *className)
{
    return QStringLiteral("Belegart %1 (%2), Klasse %3\n")
        .arg(kind)
        .arg(name)
        .arg(QLatin1String(className));
}
const QString Header = QStringLiteral("Kopfdaten");
QString count(const QString &what, qint64 n)
{
    return QStringLiteral("%1: %2").arg(what).arg(n);
}
const QString Articles = QStringLiteral("Artikel");
const QString Messages = QStringLiteral("Meldungen");
const QString Lines = QStringLiteral("Werte");
const QString Pictures = QStringLiteral("Bilder");
const QString Courses = QStringLiteral("Gänge");
const QString NoCourses = QStringLiteral("Gänge: keine");
const QString Package = QStringLiteral("Pauschale");
const QString NoPackage = QStringLiteral("Pauschale: keine");
const QString Customer = QStringLiteral("Kunde");
const QString NoCustomer = QStringLiteral("kein Kunde");
const QString Taxes = QStringLiteral("Steuerdaten");
const QString Rates = QStringLiteral("MwSt");
const QString Payments = QStringLiteral("Zahlarten");
const QString Currencies = QStringLiteral("Währungen");
const QString CostCentre = QStringLiteral("Kostenstelle");
const QString NoCostCentre = QStringLiteral("Kostenstelle: keine");
const QString Tse = QStringLiteral("TSE");
const QString QrFromStation = QStringLiteral("QR-Text (vom Kassenprogramm)");
const QString QrBuilt = QStringLiteral("QR-Text (aus den Feldern gebaut)");
const QString QrNoneFailed = QStringLiteral("QR-Text: keiner, TSE ausgefallen");
const QString Company = QStringLiteral("Firmendaten");
const QString NoCompany = QStringLiteral("Firmendaten: keine im Text (gedruckt wird mit denen des "
                                         "vorigen Auftrags)");
const QString Empty = QStringLiteral("(leer)");
const QString Missing = QStringLiteral("fehlt");
QString bytes(qsizetype n)
{
    return QStringLiteral("%1 Bytes").arg(n);
}
QString pixels(int w, int h)
{
    return QStringLiteral("%1 x %2 Pixel").arg(w).arg(h);
}
const QString UnknownFormat = QStringLiteral("Format unbekannt");
QString picture(qint32 number, qint32 id)
{
    return QStringLiteral("Bild %1: ID %2").arg(number).arg(id);
}
QString receipt(qint32 reNr)
{
    // Positive numbers are receipts, zero is an interim receipt, negatives are cancellations;
    // widening to qint64 keeps -2147483648 printable as 2147483648 instead of overflowing.
    if (reNr > 0)
        return QStringLiteral("Rechnung Nr. %1").arg(reNr);
    if (reNr == 0)
        return QStringLiteral("Zwischenrechnung");
    return QStringLiteral("Storno der Rechnung Nr. %1").arg(-qint64(reNr));
}
} // namespace text

// ---------------------------------------------------------------------------
// Pictures: format and size from the file header, without decoding it.

quint32 be32(const QByteArray &b, qsizetype at)
{
    // These helpers read at a fixed offset; each caller checks b.size() before reading.
    return qFromBigEndian<quint32>(b.constData() + at);
}
quint16 be16(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint16>(b.constData() + at);
}
quint16 le16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}
qint32 le32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

QString describeImage(const QByteArray &b)
{
    // The PNG IHDR chunk holds width and height big-endian at offsets 16 and 20, hence the 24-byte
    // minimum; GIF keeps them little-endian at 6 and 8.
    if (b.startsWith("\x89PNG\r\n\x1a\n") && b.size() >= 24)
        return QStringLiteral("PNG, ") + text::pixels(int(be32(b, 16)), int(be32(b, 20)));
    if ((b.startsWith("GIF87a") || b.startsWith("GIF89a")) && b.size() >= 10)
        return QStringLiteral("GIF, ") + text::pixels(le16(b, 6), le16(b, 8));
    if (b.startsWith("BM") && b.size() >= 26) {
        // A 12-byte header is the old BMP form with 16-bit sizes at 18 and 20; longer headers hold
        // 32-bit sizes, and a negative height (rows stored top-down) is shown as its absolute
        // value, e.g. -600 gives 600.
        const qint32 header = le32(b, 14);
        if (header == 12)
            return QStringLiteral("BMP, ") + text::pixels(le16(b, 18), le16(b, 20));
        const qint32 height = le32(b, 22);
        return QStringLiteral("BMP, ") +
               text::pixels(le32(b, 18), height < 0 && height != INT32_MIN ? -height : height);
    }
    if (b.startsWith("\xff\xd8")) {
        // Walk the markers up to the frame header that carries the size.
        qsizetype pos = 2;
        // Each step needs four bytes, a marker and its 16-bit length; a byte other than 0xff means
        // the stream is not where a marker should be, so the walk stops.
        while (pos + 4 <= b.size()) {
            if (static_cast<unsigned char>(b[pos]) != 0xff)
                break;
            const auto marker = static_cast<unsigned char>(b[pos + 1]);
            // 0xff fill bytes before a marker are skipped one at a time.
            if (marker == 0xff) {
                ++pos;
                continue;
            }
            // Marker 0x01 and 0xd0 to 0xd8 carry no length field, so only the two marker bytes are
            // passed.
            if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
                pos += 2;
                continue;
            }
            const quint16 length = be16(b, pos + 2);
            // Start-of-frame markers are 0xc0 to 0xcf except 0xc4, 0xc8 and 0xcc; their header has
            // height at pos+5 and width at pos+7, so pos+9 bytes must exist.
            const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 &&
                               marker != 0xc8 && marker != 0xcc;
            if (frame && pos + 9 <= b.size())
                return QStringLiteral("JPEG, ") + text::pixels(be16(b, pos + 7), be16(b, pos + 5));
            // A length below 2 would not move pos past the marker, so the walk stops instead of
            // looping.
            if (length < 2)
                break;
            // Skips the marker and its segment, e.g. an APP0 at pos 2 with length 16 moves pos to
            // 20.
            pos += 2 + length;
        }
        // Reached when no frame header was found in the bytes present; the format is still named,
        // without a size.
        return QStringLiteral("JPEG");
    }
    // TIFF is recognised by its two byte-order headers only; its size is not read.
    if (b.startsWith(QByteArray("II*\0", 4)) || b.startsWith(QByteArray("MM\0*", 4)))
        return QStringLiteral("TIFF");
    return text::UnknownFormat;
}

QString describePart(const std::optional<QByteArray> &part)
{
    // An absent part reads "fehlt"; a present one gives its byte count and format, e.g. "1234
    // Bytes (PNG, 64 x 64 Pixel)".
    if (!part)
        return text::Missing;
    return QStringLiteral("%1 (%2)").arg(text::bytes(part->size()), describeImage(*part));
}

// ---------------------------------------------------------------------------
// Listing

// Control characters in a station's text would move the terminal's cursor or
// switch its colours instead of showing up.
QString visible(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Collects the listing as one string that run prints at the end; it keeps a reference to the
// codec, which must outlive it, as in run where the codec is declared first.
class Listing
{
public:
    explicit Listing(const ValueCodec &codec) : m_codec(codec) {}

    // indent counts levels, each two spaces wide.
    void line(const QString &s, int indent = 0) { m_out += QString(indent * 2, u' ') + s + u'\n'; }

    // The attributes under their XML names, in the text forms of the
    // settings, so that a person can hold them against the station's text.
    void fields(const std::vector<TFieldText> &fields, int indent,
                const std::function<QString(const char *)> &remark = {})
    {
        // Names are padded to 16 characters so the values line up; an empty value shows as
        // "(leer)", and a remark, when the callback returns one, follows it in parentheses.
        for (const TFieldText &f : fields) {
            QString value = visible(f.Text);
            if (value.isEmpty())
                value = text::Empty;
            if (remark) {
                const QString r = remark(f.Name);
                if (!r.isEmpty())
                    value += QStringLiteral("  (") + r + u')';
            }
            line(QString::fromUtf8(f.Name).leftJustified(16) + u' ' + value, indent);
        }
    }

    // Works for any list type with Count() and iteration; entries are numbered from 1 under the
    // given item word.
    template <class List> void list(const QString &title, const QString &item, const List &l)
    {
        line(text::count(title, l.Count()));
        qint32 n = 0;
        for (const auto &record : l) {
            line(QStringLiteral("%1 %2").arg(item).arg(++n), 1);
            fields(FieldTexts(record, m_codec), 2);
        }
    }

    // Each picture lists its three parts, Thumb, CThumb and Full, each possibly missing.
    void pictures(const TPrintPictures &pictures)
    {
        line(text::count(text::Pictures, pictures.Count()));
        for (qint32 i = 0; i < pictures.Count(); ++i) {
            const TOwnPrintPicture &p = *pictures.Items(i);
            line(text::picture(i + 1, p.ID), 1);
            line(QStringLiteral("Thumb   ") + describePart(p.Thumb), 2);
            line(QStringLiteral("CThumb  ") + describePart(p.CThumb), 2);
            line(QStringLiteral("Full    ") + describePart(p.Full), 2);
        }
    }

    const ValueCodec &codec() const { return m_codec; }
    const QString &result() const { return m_out; }

private:
    const ValueCodec &m_codec;
    QString m_out;
};

// Prints every part of an order in a fixed order; the optional parts, courses, package, cost
// centre and fiscal data, each get a "none" line or are left out rather than listing empty fields.
void listOrder(Listing &out, const TOwnAuftragPrintDaten &o)
{
    out.line(text::Header);
    out.fields(FieldTexts(o, out.codec()), 1, [&](const char *name) {
        // The ReNr field gets its meaning as a remark, e.g. -17 reads "Storno der Rechnung Nr.
        // 17".
        return qstrcmp(name, "ReNr") == 0 ? text::receipt(o.ReNr) : QString();
    });
    out.line(text::count(text::Articles, o.ItemCount()));
    for (qint32 i = 0; i < o.ItemCount(); ++i) {
        out.line(QStringLiteral("%1 %2").arg(text::Articles).arg(i + 1), 1);
        out.fields(FieldTexts(*o.GetItem(i), out.codec()), 2);
    }
    out.pictures(o.Pictures);
    if (o.Gaenge) {
        out.line(text::count(text::Courses, o.Gaenge->size()));
        for (qsizetype i = 0; i < o.Gaenge->size(); ++i)
            out.line(QStringLiteral("%1  %2").arg(i + 1).arg(o.Gaenge->at(i)), 1);
    } else {
        out.line(text::NoCourses);
    }
    if (o.Pauschale.Benutzt) {
        out.line(text::Package);
        out.fields(FieldTexts(o.Pauschale, out.codec()), 1);
    } else {
        out.line(text::NoPackage);
    }
    out.line(text::Customer);
    out.fields(FieldTexts(o.Kunde, out.codec()), 1, [&](const char *name) {
        // A customer number below 1 is marked as no customer, while its fields are still listed.
        return qstrcmp(name, "Nummer") == 0 && o.Kunde.Nummer < 1 ? text::NoCustomer : QString();
    });
    out.list(text::Taxes, QStringLiteral("Steuersatz"), o.Steuerdaten);
    out.list(text::Rates, QStringLiteral("Steuersatz"), o.MwSt);
    out.list(text::Payments, QStringLiteral("Zahlart"), o.Zahlarten);
    out.list(text::Currencies, QStringLiteral("Währung"), o.Waehrungen);
    // Only an ID above zero counts as a cost centre; its Typ field is explained by TypName.
    if (o.Kostenstelle.ID > 0) {
        out.line(text::CostCentre);
        out.fields(FieldTexts(o.Kostenstelle, out.codec()), 1, [&](const char *name) {
            return qstrcmp(name, "Typ") == 0 ? o.Kostenstelle.TypName() : QString();
        });
    } else {
        out.line(text::NoCostCentre);
    }
    // Only when sent, so that the listing of a text without fiscal data
    // stays as it always was.
    if (o.TSE.Vorhanden) {
        out.line(text::Tse);
        out.fields(FieldTexts(o.TSE, out.codec()), 1);
        // A failed TSE has no QR text; otherwise an empty QRCode means the text shown was built
        // from the fields rather than sent by the station.
        if (o.TSE.Ausgefallen) {
            out.line(text::QrNoneFailed, 1);
        } else {
            out.line(o.TSE.QRCode.isEmpty() ? text::QrBuilt : text::QrFromStation, 1);
            out.line(visible(o.TSE.QRText()), 2);
        }
    }
}

void listKitchen(Listing &out, const TOwnKitchenInfoPrintDaten &k)
{
    // Kitchen messages have no header data, only the messages and pictures.
    out.line(text::count(text::Messages, k.ItemCount()));
    for (qint32 i = 0; i < k.ItemCount(); ++i) {
        out.line(QStringLiteral("Kitcheninfo %1").arg(i + 1), 1);
        out.fields(FieldTexts(*k.GetItem(i), out.codec()), 2);
    }
    out.pictures(k.Pictures);
}

void listWaiter(Listing &out, const TOwnKellnerumsatzPrintDaten &w)
{
    // Waiter takings have header fields and a list of values, then pictures.
    out.line(text::Header);
    out.fields(FieldTexts(w, out.codec()), 1);
    out.line(text::count(text::Lines, w.ItemCount()));
    for (qint32 i = 0; i < w.ItemCount(); ++i) {
        out.line(QStringLiteral("Wert %1").arg(i + 1), 1);
        out.fields(FieldTexts(*w.GetItem(i), out.codec()), 2);
    }
    out.pictures(w.Pictures);
}

const char *className(const TTavoPrintDaten &doc)
{
    // Any document that is neither an order nor waiter takings is named as kitchen info, matching
    // run, which treats every other type as kitchen info.
    if (dynamic_cast<const TOwnAuftragPrintDaten *>(&doc))
        return "TOwnAuftragPrintDaten";
    if (dynamic_cast<const TOwnKellnerumsatzPrintDaten *>(&doc))
        return "TOwnKellnerumsatzPrintDaten";
    return "TOwnKitchenInfoPrintDaten";
}

// ---------------------------------------------------------------------------

struct Options
{
    // Left empty when --kind is not given, and passed to loadJob as such.
    std::optional<qint32> kind;
    // The system's format settings unless --locale names others; the same settings read the text,
    // write the XML and format the listing.
    FormatSettings settings = FormatSettings::system();
    bool xml = false;
    QString file;
};

// Usage errors are reported here; none means the caller returns Usage.
std::optional<Options> parseOptions(const QStringList &args)
{
    Options o;
    QStringList rest;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--xml")) {
            o.xml = true;
        } else if (a == QLatin1String("--kind") || a == QLatin1String("--locale")) {
            if (i + 1 >= args.size()) {
                error(Name, text::Expected);
                return std::nullopt;
            }
            const QString v = args[++i];
            if (a == QLatin1String("--kind")) {
                // parseKind and parseLocale print their own error messages, so a nullopt from them
                // is returned without a further message.
                o.kind = parseKind(Name, v);
                if (!o.kind)
                    return std::nullopt;
            } else {
                const std::optional<QLocale> locale = parseLocale(Name, v);
                if (!locale)
                    return std::nullopt;
                o.settings = FormatSettings::fromLocale(*locale);
            }
        } else {
            rest.append(a);
        }
    }
    if (rest.size() != 2 || rest[0] != QLatin1String("show")) {
        error(Name, text::Expected);
        return std::nullopt;
    }
    o.file = rest[1];
    return o;
}

int run(const QStringList &args)
{
    // vars is checked before option parsing, so its arguments reach runJobVars unparsed.
    if (!args.isEmpty() && args.front() == QLatin1String("vars"))
        return runJobVars(args.mid(1));
    const std::optional<Options> options = parseOptions(args);
    if (!options)
        return Usage;
    const std::optional<QByteArray> input = readInput(Name, options->file);
    if (!input)
        return Failed;
    const std::optional<LoadedJob> job = loadJob(Name, *input, options->kind, options->settings);
    if (!job)
        return Failed;
    const TTavoPrintDaten &doc = *job->document;

    if (options->xml) {
        // The XML is written with the same settings the text was read with; company data are
        // appended only when the text had them, and failing to add them ends with the reason and
        // Failed.
        QByteArray written = doc.SaveToXML(options->settings);
        QString reason;
        if (job->hasCompany && !AddFirmendaten(written, job->company, &reason)) {
            error(Name, reason);
            return Failed;
        }
        return writeStdout(written) ? Ok : Failed;
    }

    // Values in the listing are formatted with the same settings the text was read with.
    const ValueCodec codec(options->settings);
    Listing out(codec);
    out.line(text::title(job->kind, FindPrintKind(job->kind)->Name, className(doc)));
    // The document's dynamic type picks the listing; every type other than an order or waiter
    // takings is cast to kitchen info.
    if (const auto *o = dynamic_cast<const TOwnAuftragPrintDaten *>(&doc))
        listOrder(out, *o);
    else if (const auto *w = dynamic_cast<const TOwnKellnerumsatzPrintDaten *>(&doc))
        listWaiter(out, *w);
    else
        listKitchen(out, static_cast<const TOwnKitchenInfoPrintDaten &>(doc));
    // Without company data the listing says so, since printing would then use those of the
    // previous job.
    if (job->hasCompany) {
        out.line(text::Company);
        out.fields(FieldTexts(job->company, codec), 1);
    } else {
        out.line(text::NoCompany);
    }
    print(out.result());
    return Ok;
}

} // namespace

Command jobCommand()
{
    // Name, one-line summary, full help text and entry point, as main lists them.
    return {Name, text::Summary, text::Help, run};
}

} // namespace orvan::cli
