// Every ready layout of layouts/ against station texts that no single example
// could stand for: generated bills, waiter slips and kitchen tickets with long
// and short names, umlauts, quotes and "&", totals from 0,01 to 99.999,99,
// negative amounts, up to 200 lines, all payment lines and tax rates, empty
// sections, tables up to 9999 or a guest's name instead, pictures in every
// format and delivery customers with long addresses. Each is printed as the
// print server prints it and read back from the PDF's word boxes: no two
// words may print over each other, every amount the layout shows must be
// there whole, on one line.
//
// Fixed seeds here; ORVAN_LAYOUT_SEED and ORVAN_LAYOUT_COUNT run other ones
// (./run fuzz). A failure names the seed and keeps the station text and the
// PDF (see docs/development.md).

#include "output.h"
#include "ovgastro_print.h"
#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "print_daten_kitchen.h"
#include "print_ll_engine.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace orvan {
namespace {

const QString sourceDir = QStringLiteral(ORVAN_SOURCE_DIR);

// ---------------------------------------------------------------------------
// Faults that the generator found in layouts this branch does not own. Each
// entry keeps the check green for that layout and that check only, and is
// reported on every run; empty it once the layout is mended.

struct KnownFault
{
    const char *layout;
    const char *check;  // "überdruckt", "Betrag fehlt oder geteilt", "Zahlart fehlt",
                        // "Wort ohne Bindestrich geteilt"
    const char *detail; // a pattern the finding's detail matches
    const char *what;
};

// None open: every ready layout passes every check.
const std::vector<KnownFault> knownFaults = {};

const KnownFault *knownFault(const QString &layout, const QString &check, const QString &detail)
{
    for (const KnownFault &k : knownFaults)
        if (layout == QLatin1String(k.layout) && check == QString::fromUtf8(k.check) &&
            QRegularExpression(QString::fromUtf8(k.detail)).match(detail).hasMatch())
            return &k;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Generating station texts

class Dice
{
public:
    explicit Dice(quint64 seed) : m_engine(seed) {}

    int range(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_engine); }
    template <class T> const T &pick(const std::vector<T> &from)
    {
        return from[size_t(range(0, int(from.size()) - 1))];
    }
    // Cents spread evenly over the orders of magnitude from low to high.
    qint64 cents(qint64 low, qint64 high)
    {
        const double l = std::log(double(low)), h = std::log(double(high));
        const double v = std::exp(std::uniform_real_distribution<double>(l, h)(m_engine));
        return std::clamp(qint64(std::llround(v)), low, high);
    }
    // How many lines: mostly a few, sometimes many, now and then 200.
    int lines()
    {
        const int r = range(0, 99);
        if (r < 8)
            return 0;
        if (r < 60)
            return range(1, 6);
        if (r < 92)
            return range(7, 40);
        return r < 97 ? range(41, 120) : 200;
    }

private:
    std::mt19937_64 m_engine;
};

const std::vector<QString> words{
    QStringLiteral("Käse"),
    QStringLiteral("Spätzle"),
    QStringLiteral("Grüße"),
    QStringLiteral("Öl"),
    QStringLiteral("Maß"),
    QStringLiteral("\"Spezial\""),
    QStringLiteral("Fish & Chips"),
    QStringLiteral("Müller's"),
    QStringLiteral("Brötchen"),
    QStringLiteral("Schweinshaxe"),
    QStringLiteral("Weißbier"),
    QStringLiteral("Crème brûlée"),
    QStringLiteral("Pizza"),
    QStringLiteral("groß"),
    QStringLiteral("Soße"),
    QStringLiteral("B&B"),
    QStringLiteral("'Hausmarke'"),
    QStringLiteral("Äpfel"),
    QStringLiteral("Zwiebelrostbraten"),
    QStringLiteral("Donaudampfschifffahrtsgesellschaft"),
    QStringLiteral("Tee"),
    QStringLiteral("Ü-Ei"),
    QStringLiteral("0,5l"),
};

QString name(Dice &d, int most = 8)
{
    const int n = d.chance(0.3) ? 1 : d.range(1, most);
    QStringList parts;
    for (int i = 0; i < n; ++i)
        parts << d.pick(words);
    return parts.join(u' ');
}

QString person(Dice &d)
{
    static const std::vector<QString> names{QStringLiteral("Jo"),
                                            QStringLiteral("Lena"),
                                            QStringLiteral("Özdemir"),
                                            QStringLiteral("Jürgen-Maximilian"),
                                            QStringLiteral("O'Neill"),
                                            QStringLiteral("Ää"),
                                            QStringLiteral("Familie Müller-Lüdenscheidt & Söhne"),
                                            QStringLiteral("\"Chef\" Weiß")};
    return d.pick(names);
}

Money money(qint64 cents)
{
    return Money::fromUnits(cents * 100);
}

// 12.12.2026 plus some minutes.
TDateTime when(Dice &d)
{
    return 46368 + d.range(0, 1439) / 1440.0;
}

// Small pictures in every format a station may send; PCX has no decoder
// here and must simply draw nothing.
std::vector<QByteArray> pictureBytes()
{
    std::vector<QByteArray> out;
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    for (const char *format : {"PNG", "JPEG", "BMP", "TIFF", "WEBP", "PPM"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (QImageWriter(&buffer, format).write(image))
            out.push_back(bytes);
    }
    // A 1 × 1 GIF, a TGA without the footer older programs leave out, a PCX
    // header.
    out.push_back(QByteArray::fromHex("4749463839610100010080000000000000ffffff21f90401000000002c"
                                      "00000000010001000002024401003b"));
    QByteArray tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    tga.append(QByteArray(12, '\x40'));
    out.push_back(tga);
    out.push_back(QByteArray("\x0a\x05\x01\x08", 4) + QByteArray(124, '\0'));
    return out;
}

void addPictures(Dice &d, TTavoPrintDaten &doc, int count)
{
    static const std::vector<QByteArray> pictures = pictureBytes();
    for (int id = 1; id <= count; ++id)
        doc.AddPicture(id, std::nullopt, pictures[size_t(d.range(0, int(pictures.size()) - 1))],
                       std::nullopt);
}

QString xmlEscaped(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"));
}

// The company section the station adds to every job.
QByteArray firmendaten(Dice &d)
{
    const bool big = d.chance(0.3);
    const std::vector<std::pair<const char *, QString>> fields{
        {"Kasse", QString::number(d.pick(std::vector<int>{-1, 0, 2, 17}))},
        {"Filialnummer", QStringLiteral("1")},
        {"Filialname", big ? name(d, 4) : QStringLiteral("Mitte")},
        {"Name", big ? QStringLiteral("Gasthof \"Zum Löwen\" & Pizzeria Müller-Lüdenscheidt")
                     : QStringLiteral("Da Marco")},
        {"Inhaber", person(d)},
        {"Strasse",
         big ? QStringLiteral("Große Ulrichstraße 123a / Hinterhaus") : QStringLiteral("Hof 1")},
        {"Werbung", big ? name(d) : QString()},
        {"PLZ", QStringLiteral("80469")},
        {"Ort", big ? QStringLiteral("Garmisch-Partenkirchen") : QStringLiteral("Ulm")},
        {"Telefon", QStringLiteral("089 9876543")},
        {"Fax", big ? QStringLiteral("089 9876544") : QString()},
        {"Homepage", QStringLiteral("www.example.org")},
        {"EMail", QStringLiteral("post@example.org")},
        {"USTID", QStringLiteral("DE287654321")},
        {"Steuernummer", QStringLiteral("143/234/56789")}};
    QString out = QStringLiteral("  <firmendaten");
    for (const auto &[attribute, value] : fields)
        out += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(attribute), xmlEscaped(value));
    return (out + QStringLiteral("/>\n")).toUtf8();
}

// A guest's bill, an interim bill or a cancellation; at a table, for a
// guest by name or delivered.
void addFiscalData(Dice &d, TOwnAuftragPrintDaten &order);

std::unique_ptr<TTavoPrintDaten> makeOrder(Dice &d)
{
    auto o = std::make_unique<TOwnAuftragPrintDaten>();
    const int kind = d.range(0, 9); // 0 cancellation, 1 interim bill
    o->ReNr = kind == 0 ? -d.range(1, 99999) : kind == 1 ? 0 : d.range(1, 999999);
    o->ReID = d.range(1, 999999);
    o->ReDatum = when(d);
    o->Tisch = d.chance(0.3) ? 0 : d.pick(std::vector<int>{1, 7, 42, 123, 999, 1000, 9999});
    o->Platz = d.chance(0.7) ? 0 : d.range(1, 99);
    if (kind == 0) {
        o->StornoText = name(d, 5);
        o->StornoPers = person(d);
    }
    o->IsKopie = d.chance(0.1);
    o->Lernmodus = d.chance(0.05);

    // Rates: none, some or all eight, with the printed ID and name.
    static const std::vector<double> rates{19, 7, 0, 10.7, 5.5, 16, 20, 2.5};
    std::vector<int> taxIds;
    const int taxCount = d.chance(0.15) ? 0 : d.chance(0.25) ? 8 : d.range(1, 3);
    for (int id = 1; id <= 8 && int(taxIds.size()) < taxCount; ++id)
        if (taxCount == 8 || d.chance(0.5) || 8 - id < taxCount - int(taxIds.size()))
            taxIds.push_back(id);

    // Lines whose totals add up to a total spread over 0,01 to 99.999,99.
    const bool negative = kind == 0 || d.chance(0.05);
    const int lines = d.lines();
    const qint64 total = d.cents(1, 9999999);
    std::vector<qint64> lineTotals(size_t(std::max(lines, 0)), 0);
    qint64 left = total;
    for (size_t i = 0; i < lineTotals.size(); ++i) {
        const qint64 even = left / qint64(lineTotals.size() - i);
        const qint64 share = i + 1 == lineTotals.size() ? left : even * d.range(50, 150) / 100;
        lineTotals[i] = std::min(share, left);
        left -= lineTotals[i];
    }
    std::map<int, qint64> perTax;
    for (size_t i = 0; i < lineTotals.size(); ++i) {
        TOwnAuftragArtikelPrint &a = o->AddArticle();
        a.ArtNr = d.range(0, 9999);
        a.ArtName = name(d, 3);
        a.KomplettName = d.chance(0.3) ? a.ArtName + u' ' + name(d, 6) : a.ArtName;
        a.NameLang = a.KomplettName;
        a.OptionenText = d.chance(0.2) ? name(d, 4) : QString();
        int menge = d.pick(std::vector<int>{1, 1, 1, 2, 3, 12});
        if (lineTotals[i] % menge != 0)
            menge = 1;
        a.Menge = menge;
        const qint64 cents = (negative ? -1 : 1) * lineTotals[i] / menge;
        a.Preis = money(cents);
        a.KomplettPreis = money(cents);
        a.Faktor = 1;
        a.Steuer = taxIds.empty() ? 1 : d.pick(taxIds);
        perTax[a.Steuer] += cents * menge;
        if (!a.OptionenText.isEmpty()) {
            TOwnAuftragArtikelPrint &option = o->AddArticle();
            option.ArtName = a.OptionenText;
            option.Menge = a.Menge;
            option.Faktor = 1;
            option.Stufe = 1;
            option.Steuer = a.Steuer;
        }
    }
    const qint64 gross = (negative ? -1 : 1) * total;
    o->UmsatzBrutto = money(gross);
    o->Auslagen = d.chance(0.1) ? money(d.cents(1, 5000)) : Money();
    if (lines == 0 && !taxIds.empty())
        perTax[taxIds.front()] = gross;
    for (int id : taxIds) {
        o->Steuerdaten.Add(id, money(perTax[id]), rates[size_t(id - 1)]);
        o->MwSt.Add(id, QStringLiteral("MwSt. %1 %").arg(rates[size_t(id - 1)]), id == 1,
                    rates[size_t(id - 1)]);
    }
    if (d.chance(0.1)) {
        o->Rabatt = d.range(1, 30);
        o->RabattAufBrutto = money(gross);
    }

    // Payments: none, some, five or more than the five rows of a receipt;
    // together 100 % or more (change).
    static const std::vector<QString> kinds{QStringLiteral("Bar"),
                                            QStringLiteral("EC-Karte"),
                                            QStringLiteral("Gutschein & Co"),
                                            QStringLiteral("Kreditkarte \"Gold\""),
                                            QStringLiteral("Überweisung"),
                                            QStringLiteral("Rechnung (Firma Müller)")};
    const int payments = d.chance(0.1) ? 0 : d.chance(0.3) ? d.range(5, 7) : d.range(1, 4);
    int percent = 100 + (d.chance(0.3) ? d.range(1, 60) : 0);
    for (int i = 0; i < payments; ++i) {
        const int share = i + 1 == payments ? percent : std::max(1, percent * d.range(5, 60) / 100);
        percent = std::max(1, percent - share);
        o->Zahlarten.Add(quint8(i + 1), d.pick(kinds), share, d.chance(0.1) ? 1.1 : 1,
                         QStringLiteral("EUR"));
    }
    o->Waehrungen.Add(1, QStringLiteral("EUR"), false, 1, QStringLiteral("Euro"));
    if (d.chance(0.3))
        o->Waehrungen.Add(2, QStringLiteral("CHF"), true, 0.95,
                          QStringLiteral("Schweizer Franken"));
    if (d.chance(0.2))
        o->Waehrungen.Add(3, QStringLiteral("USD"), false, 1.08, QStringLiteral("US-Dollar"));

    // A guest by name, or a delivery with a long address.
    if (d.chance(0.4)) {
        TOwnKundePrint &k = o->Kunde;
        k.Nummer = d.range(1, 99999);
        k.Anrede = QStringLiteral("Frau");
        k.Name1 = person(d);
        k.Name2 = d.chance(0.5) ? name(d, 4) : QString();
        k.Strasse = d.chance(0.5)
                        ? QStringLiteral("Großherzog-Friedrich-Straße am Englischen Garten")
                        : QStringLiteral("Hof");
        k.HausNr = d.pick(std::vector<QString>{QStringLiteral("1"), QStringLiteral("17a"),
                                               QStringLiteral("123-125 / Hinterhaus")});
        k.PLZ = QStringLiteral("80469");
        k.Ort = d.chance(0.5) ? QStringLiteral("Garmisch-Partenkirchen") : QStringLiteral("Ulm");
        k.Weg = d.chance(0.5) ? name(d, 10) : QString();
        k.Bezirk = d.chance(0.5) ? QStringLiteral("Isarvorstadt & Glockenbach") : QString();
        k.Telefon = QStringLiteral("0171 2345678");
        o->Info = d.chance(0.5) ? name(d, 12) : QString();
        o->Fahrer = d.chance(0.5) ? person(d) : QString();
        o->Vorbest = d.chance(0.3) ? when(d) : 0;
    }

    // The device's data on most bills: P-256 or P-384 lengths, now and then
    // a failed device, a station's own QR text or long process data. Drawn
    // from a copy of the dice, so that every seed keeps the rest of the text
    // it had before bills carried this section.
    Dice fiscal = d;
    addFiscalData(fiscal, *o);
    return o;
}

void addFiscalData(Dice &d, TOwnAuftragPrintDaten &order)
{
    if (d.chance(0.7)) {
        TAuftragTSEPrint &t = order.TSE;
        const bool p384 = d.chance(0.5);
        auto base64 = [&](int length) {
            static const QString alphabet =
                QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
            QString text;
            for (int i = 0; i < length; ++i)
                text += alphabet.at(d.range(0, 63));
            return text;
        };
        t.Vorhanden = true;
        t.Kasse = d.chance(0.2) ? name(d, 3) : QStringLiteral("KASSE-%1").arg(d.range(1, 99));
        t.Seriennummer = base64(64);
        t.Transaktion = QString::number(d.range(1, 9999999));
        t.Signaturzaehler = QString::number(d.range(1, 9999999));
        t.Start = QStringLiteral("2026-12-12T19:02:11.000Z");
        t.Ende = QStringLiteral("2026-12-12T20:47:31.000Z");
        t.Zeitformat = QStringLiteral("utcTime");
        t.Algorithmus =
            p384 ? QStringLiteral("ecdsa-plain-SHA384") : QStringLiteral("ecdsa-plain-SHA256");
        t.Signatur = base64(p384 ? 128 : 88);
        t.PublicKey = base64(p384 ? 132 : 88);
        t.ProzessTyp = QStringLiteral("Kassenbeleg-V1");
        t.ProzessDaten = QStringLiteral("Beleg^75.33_7.99_0.00_0.00_0.00^10.00:Bar_5.00:Unbar");
        if (d.chance(0.2))
            t.ProzessDaten += QStringLiteral("_12.50:Bar:CHF_3.20:Unbar:USD");
        t.Erstbestellung = d.chance(0.5) ? QStringLiteral("2026-12-12T18:40:00.000Z") : QString();
        if (d.chance(0.1))
            t.QRCode = t.BuiltQRText();
        t.Ausgefallen = d.chance(0.1);
    }
}

std::unique_ptr<TTavoPrintDaten> makeWaiterSlip(Dice &d)
{
    auto w = std::make_unique<TOwnKellnerumsatzPrintDaten>();
    const auto amount = [&d] {
        if (d.chance(0.25))
            return Money();
        return money((d.chance(0.1) ? -1 : 1) * d.cents(1, 9999999));
    };
    w->DatenTyp = 1;
    w->Kellner = d.range(1, 99);
    w->Kellnername = person(d);
    w->Datum = when(d);
    w->IsAbrechnung = d.chance(0.5);
    w->SummeZahlungen = amount();
    w->SummeOffen = amount();
    w->SummeStornos = amount();
    w->SummeTrinkgeld = amount();
    w->SummeMinderung = amount();
    w->SummeAuslage = amount();
    w->Barabgabe = amount();
    w->AnzahlTische = d.range(0, 999);
    w->AnzahlStornos = d.range(0, 99);
    w->AnzahlGaeste = d.range(0, 9999);
    const int lines = d.lines();
    for (int i = 0; i < lines; ++i) {
        TOwnKAPrint &l = w->AddWert();
        l.Kellner = w->Kellnername;
        l.Typ = d.chance(0.03) ? 7 : d.range(1, 6);
        l.Tisch = d.range(0, 9999);
        l.Platz = d.range(0, 9);
        l.Kunde = d.chance(0.5) ? name(d, 5) : QString();
        l.Text1 = name(d, 3);
        l.Text2 = d.chance(0.5) ? name(d, 5) : QString();
        l.Betrag1 = l.Typ == 6 ? money(100 * d.range(1, 12)) : amount();
        l.Betrag2 = money(d.cents(1, 99999));
        l.Menge = d.range(0, 12);
        l.ReNr = d.chance(0.3) ? 0 : d.range(1, 999999);
    }
    return w;
}

std::unique_ptr<TTavoPrintDaten> makeKitchenTicket(Dice &d)
{
    auto k = std::make_unique<TOwnKitchenInfoPrintDaten>();
    const int pictures = d.range(0, 3);
    addPictures(d, *k, pictures);
    const int tisch = d.chance(0.3) ? 0 : d.pick(std::vector<int>{1, 14, 123, 999, 9999});
    const QString guest = d.chance(0.4) ? person(d) : QString();
    const int messages = std::min(d.lines(), 60);
    for (int i = 0; i < messages; ++i) {
        TOwnKitchenInfoPrint &m = k->AddInfo();
        m.InfoTyp = d.range(1, 9);
        m.InfoName = name(d, 3);
        m.InfoID = d.range(1, 99999);
        m.InfoText = name(d, 16);
        m.Datum = when(d);
        m.KellnerID = d.range(1, 99);
        m.KellnerName = person(d);
        m.Tisch = tisch;
        m.Platz = d.chance(0.5) ? 0 : d.range(1, 99);
        m.GastName = guest;
        m.PicID = pictures > 0 && d.chance(0.3) ? d.range(1, pictures) : 0;
    }
    return k;
}

// The station text of a generated document: what a station would queue.
QByteArray stationText(Dice &d, qint32 kind)
{
    std::unique_ptr<TTavoPrintDaten> doc = kind == KindRechnung        ? makeOrder(d)
                                           : kind == KindKellnerumsatz ? makeWaiterSlip(d)
                                                                       : makeKitchenTicket(d);
    QByteArray xml = doc->SaveToXML(FormatSettings::german());
    const qsizetype end = xml.lastIndexOf("</Druckdaten>");
    return xml.left(end) + firmendaten(d) + xml.mid(end);
}

// ---------------------------------------------------------------------------
// The ready layouts

struct ReadyLayout
{
    QString file; // name in layouts/
    qint32 kind = 0;
    QByteArray bytes;
    // Names shown on their own as a placeholder ("{Auftrag.Gesamt}" or
    // "{FStr(Val(Auftrag.Gesamt))}"): their amounts must print whole.
    std::set<QString> shown;
};

// The kind a layout is for, told by the vocabulary it uses.
qint32 kindOfLayout(const QByteArray &bytes)
{
    if (bytes.contains("Auftrag."))
        return KindRechnung;
    if (bytes.contains("Summen.") || bytes.contains("Zahlungen."))
        return KindKellnerumsatz;
    if (bytes.contains("Info.Message"))
        return KindKitcheninfo;
    return 0;
}

ReadyLayout readyLayout(const QString &file, const QByteArray &bytes)
{
    ReadyLayout l{file, kindOfLayout(bytes), bytes, {}};
    static const QRegularExpression shown(QStringLiteral(
        R"(\{\s*(?:FStr\(\s*Val\(\s*)?([A-Za-zäöüÄÖÜ]+(?:\.[A-Za-zäöüÄÖÜ]+)*\d*)\s*(?:\)\s*\)\s*)?\})"));
    for (const QRegularExpressionMatch &m : shown.globalMatch(QString::fromUtf8(bytes)))
        l.shown.insert(m.captured(1));
    return l;
}

std::vector<ReadyLayout> readyLayouts()
{
    std::vector<ReadyLayout> out;
    const QDir dir(sourceDir + QStringLiteral("/layouts"));
    for (const QString &file : dir.entryList({QStringLiteral("*.lst")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        out.push_back(readyLayout(file, f.readAll()));
        EXPECT_NE(out.back().kind, 0)
            << file.toStdString() << ": which document kind is this layout for?";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Printing many documents into one PDF

struct Definitions
{
    QHash<QString, QString> variables;
    std::map<qint32, QHash<QString, QString>> fields; // per record
};

class RecordingEngine final : public TLLPrintEngine
{
public:
    RecordingEngine(Definitions *out, const qint32 *record) : m_out(out), m_record(record) {}

protected:
    int DoDefine(bool field, const QString &name, quint32 type, const QString &text) override
    {
        if (field)
            m_out->fields[*m_record].insert(name, text);
        else
            m_out->variables.insert(name, text);
        return TLLPrintEngine::DoDefine(field, name, type, text);
    }

private:
    Definitions *m_out;
    const qint32 *m_record;
};

// One PDF for the jobs of a whole batch: every job's output adds its pages
// to it, and counts them, so that the pages can be told apart again.
class BatchPages final : public ReportOutput
{
public:
    BatchPages(PdfOutput *pdf, int *pages) : m_pdf(pdf), m_pages(pages) {}
    bool open(QString *) override { return true; }
    QPainter *beginPage(QSizeF pageMm, QString *error) override
    {
        ++*m_pages;
        return m_pdf->beginPage(pageMm, error);
    }
    bool endPage(QString *error) override { return m_pdf->endPage(error); }
    bool close(QString *) override { return true; }
    double dpi() const override { return m_pdf->dpi(); }
    void drawGlyphRun(QPainter &painter, const QPointF &origin, const QGlyphRun &run,
                      const QString &text) override
    {
        m_pdf->drawGlyphRun(painter, origin, run, text);
    }

private:
    PdfOutput *m_pdf;
    int *m_pages;
};

struct Printed
{
    quint64 seed = 0;
    QByteArray text; // the station text
    Definitions defined;
    int firstPage = 0; // 1-based, in the batch PDF
    int pages = 0;
    QString error;
};

// Prints station texts with one layout, as the print server prints a job.
class BatchPrinter
{
public:
    explicit BatchPrinter(const ReadyLayout &layout) : m_layout(layout)
    {
        m_driver.SetFormatSettings(FormatSettings::german());
        m_driver.SetEngineFactory(
            [this] { return std::make_unique<RecordingEngine>(&m_current->defined, &m_record); });
        m_driver.SetEngineSetup([this](TLLPrintEngine &engine) {
            engine.setLocale(ExpressionLocale::german());
            engine.setOutputFactory([this](const PrinterSettings &, int, QString *) {
                return std::make_unique<BatchPages>(m_pdf.get(), &m_pageCount);
            });
            const auto track = [this](TLLPositionEvent &event) {
                event = [this, inner = event](TLLPrintEngine &e, qint32 kind, qint32 position) {
                    m_record = position;
                    if (inner)
                        inner(e, kind, position);
                };
            };
            track(engine.ONFieldDataRequired);
        });
        m_driver.SetListDataHandler([this](TOrvanPrint *, qint32) {
            auto data = std::make_unique<TPrintListData>();
            data->LayoutStream = m_layout.bytes;
            return std::unique_ptr<TPrintData>(std::move(data));
        });
        m_driver.AttachWithoutDatabase();
    }

    void start(const QString &pdfFile)
    {
        m_pdf = std::make_unique<PdfOutput>(pdfFile);
        QString why;
        EXPECT_TRUE(m_pdf->open(&why)) << why.toStdString();
        m_pageCount = 0;
    }

    void print(Printed &p)
    {
        m_current = &p;
        p.firstPage = m_pageCount + 1;
        auto document = CreatePrintDaten(m_layout.kind);
        QString why;
        if (!document->LoadFromXML(p.text, FormatSettings::german(), &why) ||
            !LoadFirmendaten(m_driver.Firmendaten(), p.text, &why)) {
            p.error = u"Stationstext nicht lesbar: " + why;
            m_current = nullptr;
            return;
        }
        if (!m_driver.PrintDocument(std::move(document), 1, m_layout.kind, 1) ||
            !m_driver.LastError().isEmpty())
            p.error = u"Druck fehlgeschlagen: " + m_driver.LastError();
        p.pages = m_pageCount - p.firstPage + 1;
        m_current = nullptr;
    }

    bool finish()
    {
        QString why;
        const bool ok = m_pdf->close(&why);
        EXPECT_TRUE(ok) << why.toStdString();
        m_pdf.reset();
        return ok;
    }

private:
    const ReadyLayout &m_layout;
    TTavoPrint m_driver;
    std::unique_ptr<PdfOutput> m_pdf;
    int m_pageCount = 0;
    qint32 m_record = 0;
    Printed *m_current = nullptr;
};

// ---------------------------------------------------------------------------
// Reading the PDF back

struct Word
{
    int page = 0; // 1-based
    QRectF box;   // points
    QString text;
};

QString htmlUnescaped(QString text)
{
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

std::vector<Word> pdfWords(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    p.waitForFinished(300000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QString boxes = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression re(QStringLiteral(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<Word> words;
    int page = 0;
    for (const QRegularExpressionMatch &m : re.globalMatch(boxes)) {
        if (m.captured(1).isNull()) {
            ++page;
            continue;
        }
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        words.push_back(
            Word{page, QRectF(x0, y0, m.captured(3).toDouble() - x0, m.captured(4).toDouble() - y0),
                 htmlUnescaped(m.captured(5))});
    }
    return words;
}

// Pairs of words of one page whose boxes overlap by more than a hair: text
// printed over other text.
QStringList overprints(const std::vector<const Word *> &words, int firstPage)
{
    QStringList found;
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t k = i + 1; k < words.size(); ++k) {
            if (words[i]->page != words[k]->page)
                continue;
            const QRectF both = words[i]->box.intersected(words[k]->box);
            if (both.width() > 0.5 && both.height() > 0.5)
                found << QStringLiteral("\"%1\" / \"%2\" (Seite %3)")
                             .arg(words[i]->text, words[k]->text)
                             .arg(words[i]->page - firstPage + 1);
        }
    return found;
}

bool isAmount(const QString &text)
{
    static const QRegularExpression amount(QStringLiteral(R"(^-?\d+,\d\d$)"));
    return amount.match(text).hasMatch();
}

// "-1234,50" as FStr writes it: "-1.234,50".
QString grouped(const QString &amount)
{
    const bool minus = amount.startsWith(u'-');
    QString whole = amount.mid(minus ? 1 : 0).section(u',', 0, 0);
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, u'.');
    return (minus ? QStringLiteral("-") : QString()) + whole + u',' + amount.section(u',', 1);
}

// A word as an amount may stand in it: without the brackets, signs of
// currencies and tax letters around it.
QString amountPart(QString word)
{
    static const QRegularExpression edges(QStringLiteral(R"(^[^\d-]+|[^\d]+$)"));
    return word.remove(edges);
}

// The amounts that the layout shows, each as often as it must be there: a
// header value once, a record's value once per record (a waiter's line
// shows its amount under the name of its group only).
std::map<QString, int> expectedAmounts(const ReadyLayout &layout, const Definitions &defined)
{
    std::map<QString, int> out;
    for (auto it = defined.variables.cbegin(); it != defined.variables.cend(); ++it) {
        // A carry-over shows the sum of the pages before, never the last
        // value; a rate without sales (0,00) is left out on purpose, and so
        // is the "change" of a bill without payments (minus its total).
        if (it.key().contains(u"Uebertrag") || !layout.shown.count(it.key()) ||
            !isAmount(it.value()) || it.value() == u"0,00" ||
            (it.key() == u"Auftrag.Rueckgeld" && it.value().startsWith(u'-')))
            continue;
        bool isField = false;
        for (const auto &[record, fields] : defined.fields)
            isField = isField || fields.contains(it.key());
        if (!isField)
            ++out[it.value()];
    }
    static const std::map<int, QString> waiterGroups{{1, QStringLiteral("Zahlungen.Betrag")},
                                                     {2, QStringLiteral("Offen.Betrag")},
                                                     {3, QStringLiteral("Rechnungsstornos.Betrag")},
                                                     {4, QStringLiteral("Minderungen.Betrag")},
                                                     {5, QStringLiteral("Transaktionen.Betrag")}};
    for (const auto &[record, fields] : defined.fields) {
        std::set<QString> amounts;
        if (layout.kind == KindKellnerumsatz) {
            const auto group = waiterGroups.find(fields.value(QStringLiteral("Typ")).toInt());
            if (group != waiterGroups.end() && layout.shown.count(group->second))
                amounts.insert(fields.value(group->second));
        } else {
            for (auto it = fields.cbegin(); it != fields.cend(); ++it)
                if (layout.shown.count(it.key()))
                    amounts.insert(it.value());
        }
        for (const QString &a : amounts)
            if (isAmount(a) && a != u"0,00")
                ++out[a];
    }
    return out;
}

struct Finding
{
    QString check;
    QString detail;
};

std::vector<Finding> check(const ReadyLayout &layout, const Printed &p,
                           const std::vector<const Word *> &words)
{
    std::vector<Finding> out;
    if (!p.error.isEmpty())
        return {{QStringLiteral("Druck"), p.error}};
    const QStringList over = overprints(words, p.firstPage);
    if (!over.isEmpty())
        out.push_back({QStringLiteral("überdruckt"), over.mid(0, 5).join(u"; ")});

    // A layout may put its own sign before an amount ("abzüglich -{...}").
    std::map<QString, int> found;
    for (const Word *w : words) {
        const QString a = amountPart(w->text);
        ++found[a];
        if (a.startsWith(u'-'))
            ++found[a.mid(1)];
    }
    QStringList missing;
    for (const auto &[amount, count] : expectedAmounts(layout, p.defined)) {
        const int there = found[amount] + (grouped(amount) != amount ? found[grouped(amount)] : 0);
        if (there < count)
            missing << QStringLiteral("%1 (%2 von %3)").arg(amount).arg(there).arg(count);
    }
    if (!missing.isEmpty())
        out.push_back({QStringLiteral("Betrag fehlt oder geteilt"), missing.join(u", ")});

    // Every payment that has an amount is named, the ones beyond the fifth
    // row with the fifth; a name may wrap, also at a hyphen, so spaces do
    // not count.
    if (layout.kind == KindRechnung) {
        // Hyphens go too: a name breaks at its syllables, with one; and the
        // amount beside the first line of a wrapped name is not part of it.
        QString flowing;
        for (const Word *w : words)
            if (!isAmount(amountPart(w->text)))
                flowing += w->text;
        flowing.remove(u'-').remove(QChar::SoftHyphen);
        for (int n = 1; n <= 5; ++n) {
            const QString amount =
                p.defined.variables.value(QStringLiteral("Auftrag.Zahlung.Betrag%1").arg(n));
            const QString kind =
                p.defined.variables.value(QStringLiteral("Auftrag.Zahlung.Art%1").arg(n));
            if (!amount.isEmpty() &&
                layout.shown.count(QStringLiteral("Auftrag.Zahlung.Art%1").arg(n)) &&
                !flowing.contains(QString(kind).remove(u' ').remove(u'-')))
                out.push_back({QStringLiteral("Zahlart fehlt"),
                               QStringLiteral("%1: \"%2\"").arg(n).arg(kind)});
        }
    }

    // A word of the generator that does not fit its line breaks with a
    // hyphen: a printed piece of one without it was cut where the room ended.
    // Such a piece is followed by the rest of its word.
    QStringList cut;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const QString &piece = words[i]->text;
        if (piece.size() < 2 || piece.endsWith(u'-'))
            continue;
        const QString joined = piece + words[i + 1]->text;
        for (const QString &whole : ::orvan::words) {
            if (whole.size() >= 6 && joined.startsWith(whole) && whole.size() > piece.size() &&
                std::all_of(whole.cbegin(), whole.cend(), [](QChar c) { return c.isLetter(); })) {
                cut << QStringLiteral("\"%1\" von \"%2\"").arg(piece, whole);
                break;
            }
        }
    }
    if (!cut.isEmpty())
        out.push_back({QStringLiteral("Wort ohne Bindestrich geteilt"), cut.mid(0, 5).join(u"; ")});
    return out;
}

// ---------------------------------------------------------------------------
// The run

QString keepFolder()
{
    const QByteArray set = qgetenv("ORVAN_LAYOUT_KEEP");
    return set.isEmpty() ? QStringLiteral(ORVAN_BINARY_DIR "/layout-robustness")
                         : QString::fromLocal8Bit(set);
}

// Writes the station text and the PDF of one failing document where they
// stay, and says how to print it again.
QString keep(const ReadyLayout &layout, const Printed &p)
{
    const QString dir = keepFolder() + QStringLiteral("/seed-%1").arg(p.seed);
    QDir().mkpath(dir);
    const QString text = dir + QStringLiteral("/station-%1.xml").arg(layout.kind);
    QFile f(text);
    if (f.open(QIODevice::WriteOnly))
        f.write(p.text);
    const QString pdf = dir + u'/' + QFileInfo(layout.file).completeBaseName() + u".pdf";
    BatchPrinter again(layout);
    again.start(pdf);
    Printed copy;
    copy.text = p.text;
    again.print(copy);
    again.finish();
    return QStringLiteral(
               "    Stationstext: %1\n    PDF: %2\n    nachdrucken: orvan render --kind %3 "
               "--layout layouts/%4 --data %1 --locale de_DE --out %5.pdf\n"
               "    nachprüfen: ORVAN_LAYOUT_SEED=%6 ORVAN_LAYOUT_COUNT=1 "
               "printing/tests/layout_robustness_tests --gtest_filter='*Random*'")
        .arg(text, pdf)
        .arg(layout.kind)
        .arg(layout.file, QFileInfo(layout.file).completeBaseName())
        .arg(p.seed);
}

// Generates `count` documents from seed `first` on, kinds in turn, prints
// each with every ready layout of its kind in batches, and checks every page.
void runSeeds(quint64 first, int count)
{
    QLoggingCategory::setFilterRules(QStringLiteral("orvan.report*.warning=false\n"
                                                    "orvan.printing*.warning=false"));
    const std::vector<ReadyLayout> layouts = readyLayouts();
    const qint32 kinds[] = {KindRechnung, KindKellnerumsatz, KindKitcheninfo};
    std::map<qint32, std::vector<Printed>> documents;
    for (int i = 0; i < count; ++i) {
        const quint64 seed = first + quint64(i);
        Dice dice(seed);
        const qint32 kind = kinds[seed % 3];
        Printed p;
        p.seed = seed;
        p.text = stationText(dice, kind);
        documents[kind].push_back(std::move(p));
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QMap<QString, quint64> known; // first seed of each known fault
    for (const ReadyLayout &layout : layouts) {
        std::vector<Printed> &docs = documents[layout.kind];
        if (docs.empty())
            continue;
        constexpr size_t batch = 60;
        for (size_t from = 0; from < docs.size(); from += batch) {
            const size_t to = std::min(docs.size(), from + batch);
            const QString pdf = dir.filePath(QStringLiteral("batch-%1.pdf").arg(from));
            BatchPrinter printer(layout);
            printer.start(pdf);
            for (size_t i = from; i < to; ++i) {
                docs[i].defined = Definitions();
                printer.print(docs[i]);
            }
            ASSERT_TRUE(printer.finish());
            const std::vector<Word> words = pdfWords(pdf);
            for (size_t i = from; i < to; ++i) {
                const Printed &p = docs[i];
                std::vector<const Word *> mine;
                for (const Word &w : words)
                    if (w.page >= p.firstPage && w.page < p.firstPage + p.pages)
                        mine.push_back(&w);
                for (const Finding &f : check(layout, p, mine)) {
                    if (const KnownFault *k = knownFault(layout.file, f.check, f.detail)) {
                        known.insert(QStringLiteral("%1: %2: %3")
                                         .arg(layout.file, f.check, QString::fromUtf8(k->what)),
                                     p.seed);
                        continue;
                    }
                    ADD_FAILURE() << "seed " << p.seed << ", " << layout.file.toStdString() << ": "
                                  << f.check.toStdString() << ": " << f.detail.toStdString() << "\n"
                                  << keep(layout, p).toStdString();
                }
            }
        }
    }
    for (auto it = known.cbegin(); it != known.cend(); ++it)
        std::cout << "bekannter Fehler, noch offen: " << it.key().toStdString()
                  << " (zuerst bei seed " << it.value() << ")\n";
}

// Shards of the fixed seeds, so that ctest runs them side by side.
constexpr int shards = 8;
constexpr int documentsPerShard = 250;

class LayoutRobustness : public testing::TestWithParam<int>
{};

TEST_P(LayoutRobustness, FixedSeeds)
{
    runSeeds(quint64(GetParam()) * 100000, documentsPerShard);
}

INSTANTIATE_TEST_SUITE_P(Shard, LayoutRobustness, testing::Range(0, shards));

// Other seeds, for longer runs: ORVAN_LAYOUT_SEED (default: from the clock)
// and ORVAN_LAYOUT_COUNT (default 0: skipped).
TEST(LayoutRobustnessRandom, Seeds)
{
    const int count = qEnvironmentVariableIntValue("ORVAN_LAYOUT_COUNT");
    if (count <= 0)
        GTEST_SKIP() << "ORVAN_LAYOUT_COUNT not set";
    bool given = false;
    quint64 seed = qEnvironmentVariable("ORVAN_LAYOUT_SEED").toULongLong(&given);
    if (!given)
        seed = quint64(QDateTime::currentMSecsSinceEpoch());
    std::cout << "ORVAN_LAYOUT_SEED=" << seed << " ORVAN_LAYOUT_COUNT=" << count << "\n";
    runSeeds(seed, count);
}

// The checks see what they are there for: two texts printed over each
// other, and an amount the layout shows that is not on the paper.
TEST(LayoutRobustnessChecks, SeeOverprintsAndMissingAmounts)
{
    const ReadyLayout broken =
        readyLayout(QStringLiteral("kaputt.lst"), R"(<layout version="1" kind="list">
  <paper size="roll" width="60"/>
  <report-header>
    <text width="50">Tisch {Auftrag.Tisch}</text>
    <text x="3" width="50">Kasse {Firmendaten.Kasse}</text>
    <text y="10" width="50" condition="1 = 2">{Auftrag.Gesamt}</text>
  </report-header>
</layout>)");
    ASSERT_EQ(broken.kind, KindRechnung);
    Dice d(3);
    Printed p;
    p.text = stationText(d, KindRechnung);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("kaputt.pdf"));
    BatchPrinter printer(broken);
    printer.start(pdf);
    printer.print(p);
    ASSERT_TRUE(printer.finish());
    const std::vector<Word> words = pdfWords(pdf);
    std::vector<const Word *> all;
    for (const Word &w : words)
        all.push_back(&w);
    QStringList seen;
    for (const Finding &f : check(broken, p, all))
        seen << f.check;
    EXPECT_EQ(seen.join(u", ").toStdString(), "überdruckt, Betrag fehlt oder geteilt");
}

// The generator itself: the same seed gives the same station text, and the
// texts cover what they must (every kind loads back; all five payments and
// eight rates occur).
TEST(LayoutRobustnessGenerator, SameSeedSameTextAndEverythingOccurs)
{
    Dice a(77), b(77);
    EXPECT_EQ(stationText(a, KindRechnung), stationText(b, KindRechnung));
    bool fivePayments = false, morePayments = false, eightRates = false, cancellation = false, noLines = false;
    bool fiscal = false, fiscalFailed = false, noFiscal = false;
    qint64 largest = 0;
    for (quint64 seed = 0; seed < 300; ++seed) {
        Dice d(seed);
        const QByteArray text = stationText(d, KindRechnung);
        TOwnAuftragPrintDaten order;
        QString why;
        ASSERT_TRUE(order.LoadFromXML(text, FormatSettings::german(), &why)) << why.toStdString();
        fivePayments = fivePayments || order.Zahlarten.Count() == 5;
        morePayments = morePayments || order.Zahlarten.Count() > 5;
        eightRates = eightRates || order.Steuerdaten.Count() == 8;
        cancellation = cancellation || order.ReNr < 0;
        noLines = noLines || order.ItemCount() == 0;
        fiscal = fiscal || (order.TSE.Vorhanden && !order.TSE.Ausgefallen);
        fiscalFailed = fiscalFailed || order.TSE.Ausgefallen;
        noFiscal = noFiscal || !order.TSE.Vorhanden;
        largest = std::max(largest, order.UmsatzBrutto.units());
    }
    EXPECT_TRUE(fivePayments && morePayments && eightRates && cancellation && noLines);
    EXPECT_TRUE(fiscal && fiscalFailed && noFiscal);
    EXPECT_GT(largest, Money::fromUnits(10000LL * 10000).units()) << "totals reach five digits";
    for (qint32 kind : {KindKellnerumsatz, KindKitcheninfo}) {
        Dice d(5);
        auto doc = CreatePrintDaten(kind);
        QString why;
        EXPECT_TRUE(doc->LoadFromXML(stationText(d, kind), FormatSettings::german(), &why))
            << why.toStdString();
    }
}

} // namespace
} // namespace orvan
