/*
 * Tests the XML print data layer for orders, kitchen infos and waiter revenue reports. Builder
 * helpers fill each class completely; the data is written with SaveToXML, read back with
 * LoadFromXML and compared. Sample station texts and hand-built snippets pin down the reading
 * rules, the wording and position of error messages, and that a rejected text leaves the object as
 * it was. Further tests cover the kind table and factory, the picture list, the fiscal QR text,
 * and the company section that AddFirmendaten inserts and LoadFirmendaten reads. The helpers share
 * the German format settings and the data directory, and structure() reduces a document to element
 * and attribute names so layouts can be compared without their values.
 */
#include "ovgastro_print_helper.h"
#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "print_daten_kitchen.h"
#include "sixbit.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <set>

using namespace orvan;
using ::testing::HasSubstr;

namespace {

// German number and date formats. Every test uses them except the RoundTrip suite, which takes its
// settings from its parameter.
const FormatSettings de = FormatSettings::german();

// The sample texts live in the source tree, so their path is built from the compile-time
// ORVAN_SOURCE_DIR string and does not depend on the working directory.
const QString dataDir = QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data");

QByteArray readData(const QString &name)
{
    QFile f(dataDir + u'/' + name);
    // A missing file records a non-fatal failure naming the path and lets readAll return empty
    // bytes. The calling test then fails at its own checks instead of stopping here.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(f.fileName());
    return f.readAll();
}

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    // value() unwraps what EncodeDateTime returns, so every date passed here must be a real
    // calendar date. Time parts default to zero, so at(1985, 4, 3) is midnight on that day.
    return EncodeDateTime(y, mo, d, h, mi, s).value();
}

Money eur(qint64 units)
{
    // Amounts are given as raw units and only compared with amounts built the same way, so the
    // tests never depend on how many units make one euro.
    return Money::fromUnits(units);
}

QByteArray wrap(const char *typ, const QByteArray &body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Druckdaten Typ=\"") + typ +
           "\">\n" + body + "\n</Druckdaten>\n";
}

// Texts with every character a writer has to escape, and umlauts.
const QString tricky = QStringLiteral("Müller & Söhne <\"Straße\"> 'ß'\nZeile 2\tTab");

// Sets every field and section of an order to a non-default value, including edge cases: a
// negative ReNr, an amount of -1 and the largest qint64 amount, an empty course name, a date
// before day zero, a discount of one millionth and texts full of characters that need escaping. A
// round trip that drops, rounds or truncates anything then shows up as inequality.
TOwnAuftragPrintDaten fullOrder()
{
    TOwnAuftragPrintDaten o;
    o.Filialtelefon = QStringLiteral("089 111");
    o.PersonalVK = QStringLiteral("Anna");
    o.ReID = 20931;
    o.ReNr = -57;
    o.FIBUID = 1877;
    o.Referenznr = QStringLiteral("WEB-42");
    o.Laden = true;
    o.Abholer = false;
    o.Personal = true;
    o.Online = true;
    o.Outdoor = false;
    o.Hausgast = true;
    o.Lernmodus = true;
    o.StornoText = tricky;
    o.StornoPers = QStringLiteral("Chef");
    o.IsKopie = true;
    o.Tisch = 12;
    o.Platz = 3;
    o.ReDatum = at(2026, 12, 12, 18, 42, 10);
    o.Info = QStringLiteral("Bitte zweimal klingeln");
    o.Vorbest = at(2026, 12, 12, 19, 15);
    o.Fahrer = QStringLiteral("Jonas");
    o.Rabatt = 7.5L;
    o.UmsatzBrutto = eur(380000);
    o.UmsatzNetto = eur(343800);
    o.Auslagen = eur(25000);
    o.Differenz = eur(-1);
    o.RabattAufBrutto = eur(123456789);
    // The largest qint64 amount makes money writing and reading keep all of its digits with no
    // overflow.
    o.RabattNetto = eur(std::numeric_limits<qint64>::max());
    o.Clubkarte = QStringLiteral("CK-0042");
    o.Kundenbeleg = true;
    // The empty third course name must survive the round trip as an empty entry, not vanish from
    // the list.
    o.Gaenge = QStringList{QStringLiteral("Vorspeise"), QStringLiteral("Hauptgang"), {}};
    o.Nettoauftrag = true;

    // Three articles with Menge -2, -1 and 0 and Stufe 0, 1 and 2. Only the middle one has
    // UniqueSteuer set, so per-article flags cannot be mixed up.
    for (int i = 0; i < 3; ++i) {
        TOwnAuftragArtikelPrint &a = o.AddArticle();
        a.ArtNr = 12 + i;
        a.ArtName = QStringLiteral("Pizza %1").arg(i);
        a.Steuer = 2;
        a.UniqueSteuer = i == 1;
        a.UseRabatt = true;
        a.NameLang = tricky;
        a.KomplettName = QStringLiteral("Pizza groß, extra scharf");
        a.NameZusatz = QStringLiteral("groß");
        a.NameZusatzLang = QStringLiteral("32 cm");
        a.OptionenText = QStringLiteral("extra scharf");
        a.OptionenFaktor = 2.5L;
        a.Menge = -2 + i;
        a.Preis = eur(99000);
        a.KomplettPreis = eur(104000);
        a.Gang = 2;
        a.Faktor = 1;
        a.Stufe = i;
        a.IsPauschal = true;
        a.KondMenge = 1;
        a.KondPreis = eur(50000);
        a.WG = 1;
        a.WGName = QStringLiteral("Pizza");
        a.SP = 4;
        a.SPName = QStringLiteral("Küche");
        a.WN = 5;
        a.WNName = QStringLiteral("Pizzen");
        a.MainWG = 6;
        a.MainSP = 7;
        a.MainWN = 8;
    }
    // Both pictures share ID 5 and must both be kept in order. The first has a thumbnail with an
    // embedded zero byte, a full image of 3000 0xff bytes and no CThumb. The second has no
    // thumbnail.
    o.AddPicture(5, QByteArray("thumb\0bytes", 11), QByteArray(3000, '\xff'), std::nullopt);
    o.AddPicture(5, std::nullopt, QByteArray("full"), QByteArray("custom"));

    o.Pauschale = {
        true, QStringLiteral("Buffet"), QStringLiteral("Mehrverzehr"), eur(199000), eur(245000),
        true};
    TOwnKundePrint &k = o.Kunde;
    k.Nummer = 4412;
    k.iinfo = QStringLiteral("Hund im Hof");
    k.Anrede = QStringLiteral("Frau");
    k.Name1 = QStringLiteral("Sabine");
    k.Name2 = QStringLiteral("Krüger");
    k.Name3 = QStringLiteral("c/o");
    k.Name4 = tricky;
    k.HausNr = QStringLiteral("17a");
    k.PLZ = QStringLiteral("80469");
    k.Strasse = QStringLiteral("Fraunhoferstraße");
    k.Ort = QStringLiteral("München");
    k.Weg = QStringLiteral("Hinterhaus");
    k.Bezirk = QStringLiteral("Isarvorstadt");
    k.GebDatum = at(1985, 4, 3);
    k.FirstDatum = at(2024, 1, 15, 12, 30);
    k.LastDatum = at(1899, 12, 29, 6); // before day zero
    k.Umsatz = eur(6123000);
    k.Menge = 23;
    k.Km = 2.4L;
    k.Telefon = QStringLiteral("089 2345678");
    k.PQ = QStringLiteral("C4");
    k.Firmenkunde = true;
    k.FIBUKto = QStringLiteral("10000");
    k.Land = QStringLiteral("D");
    k.LastOrderID = 20511;
    k.Filiale = 1;
    // A discount of 0.000001 checks that small long double values keep their digits under both
    // number formats.
    k.Rabatt = 0.000001L;
    k.Deleted = true;
    k.Imported = true;
    k.Online = true;
    k.Restaurant = 1;
    k.Lieferung = 2;
    k.Abholung = 3;
    k.Contact = QStringLiteral("Herr K.");
    k.BLZ = QStringLiteral("70050000");
    k.Bank = QStringLiteral("Bank");
    k.Kto = QStringLiteral("123");
    k.Bemerk = QStringLiteral("Stammkunde");
    k.Fax = QStringLiteral("089 1");
    k.Email = QStringLiteral("s.krueger@example.org");
    k.Bild = 5;
    k.Plan = 6;

    o.Steuerdaten.Add(1, eur(120000), 19);
    o.Steuerdaten.Add(2, eur(260000), 7);
    o.Steuerdaten.Add(3, eur(-5000), -19); // a tax amount itself
    o.MwSt.Add(1, QStringLiteral("MwSt. 19 %"), true, 19);
    o.MwSt.Add(2, QStringLiteral("MwSt. 7 %"), false, 7);
    o.Zahlarten.Add(3, QStringLiteral("Online bezahlt"), 60, 1, QStringLiteral("EUR"));
    o.Zahlarten.Add(255, QStringLiteral("Franken"), 40.5L, 1.0821L, QStringLiteral("CHF"));
    o.Waehrungen.Add(1, QStringLiteral("EUR"), false, 1, QStringLiteral("Euro"));
    o.Waehrungen.Add(2, QStringLiteral("CHF"), true, 1.0821L, QStringLiteral("Franken"));
    // The ID must be non-zero, because a cost centre without ID is not written at all.
    o.Kostenstelle = {7, QStringLiteral("KST7"), QStringLiteral("Catering"), 1, true};
    o.TSE.Vorhanden = true;
    o.TSE.Kasse = tricky;
    o.TSE.Start = QStringLiteral("2026-12-12T19:02:11.000Z");
    o.TSE.QRCode = QStringLiteral("V0;K;;;1;2;;;;;;");
    // The device is marked failed while a QRCode is also given. All TSE fields must still
    // round-trip, even though a failed device's QRText is empty.
    o.TSE.Ausgefallen = true;
    return o;
}

// Three kitchen infos that differ in type, ID, the seconds of Datum and Platz. They all carry
// PicID 9, which matches the ID of the one picture added.
TOwnKitchenInfoPrintDaten fullKitchen()
{
    TOwnKitchenInfoPrintDaten k;
    for (int i = 0; i < 3; ++i) {
        TOwnKitchenInfoPrint &m = k.AddInfo();
        m.InfoTyp = 1 + i;
        m.InfoName = QStringLiteral("Allergie");
        m.InfoID = 501 + i;
        m.InfoText = tricky;
        m.Datum = at(2026, 12, 12, 18, 43, 5 + i);
        m.KellnerID = 3;
        m.KellnerName = QStringLiteral("Lena");
        m.Tisch = 7;
        m.Platz = i;
        m.Gast = 4412;
        m.GastName = QStringLiteral("Krüger");
        m.PicID = 9;
    }
    k.AddPicture(9, QByteArray("t"), QByteArray("full picture"), std::nullopt);
    return k;
}

// A settled report (IsAbrechnung and Cut set) with every sum filled, including a negative
// shortfall. It has four lines of types 1 to 4 and one picture that has only a thumbnail.
TOwnKellnerumsatzPrintDaten fullWaiter()
{
    TOwnKellnerumsatzPrintDaten w;
    w.DatenTyp = 1;
    w.Kellner = 3;
    w.Kellnername = QStringLiteral("Lena Groß");
    w.Datum = at(2026, 12, 12, 23, 55);
    w.IsAbrechnung = true;
    w.LastRID = 1902;
    w.SummeStornos = eur(128000);
    w.SummeZahlungen = eur(12846000);
    w.SummeOffen = eur(1);
    w.SummeTrinkgeld = eur(642000);
    w.SummeMinderung = eur(50000);
    w.SummeAuslage = eur(120000);
    w.SummeSoll = eur(12084000);
    w.SummeIst = eur(12100000);
    w.SummeFehl = eur(-16000);
    w.SummeTransit = eur(2);
    w.AnzahlTische = 31;
    w.AnzahlStornos = 2;
    w.AnzahlFehl = 1;
    w.AnzahlTransit = 4;
    w.AnzahlGaeste = 74;
    w.AnzahlUMenge = 5;
    w.Cut = true;
    w.Barabgabe = eur(12100000);
    for (int i = 0; i < 4; ++i) {
        TOwnKAPrint &l = w.AddWert();
        l.Kellner = QStringLiteral("Lena");
        l.KellnerID = 3;
        l.Typ = 1 + i;
        l.Tisch = 12;
        l.Platz = 1;
        l.Kunde = tricky;
        l.Zahlart = 2;
        l.Text1 = QStringLiteral("EC-Karte");
        l.Text2 = QStringLiteral("Storno nach Bon");
        l.Betrag1 = eur(4425000 + i);
        l.Betrag2 = eur(-44000);
        l.Menge = i;
        l.ReNr = 1861;
    }
    w.AddPicture(1, QByteArray("logo"), std::nullopt, std::nullopt);
    return w;
}

// "Element attr attr ..." per element in document order, leaving out the
// company section that stations add.
std::vector<std::string> structure(const QByteArray &xml)
{
    // A parse failure is recorded, but the walk still runs over whatever pugixml loaded, so the
    // caller's comparison also fails.
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_buffer(xml.constData(), size_t(xml.size())));
    std::vector<std::string> lines;
    // traverse calls for_each for each node below the document, depth-first in document order,
    // starting with the root element. Returning true keeps the walk going.
    struct Walker : pugi::xml_tree_walker
    {
        std::vector<std::string> *out;
        bool for_each(pugi::xml_node &n) override
        {
            // The name test is exact and lower-case, matching the tag AddFirmendaten writes. Only
            // the firmendaten element's own line is skipped; the walk carries on past it.
            if (n.type() != pugi::node_element || std::string(n.name()) == "firmendaten")
                return true;
            // Attribute names are kept in their written order and values are dropped. For example,
            // <Bild ID="5" Thumb="x"/> gives "Bild ID Thumb".
            std::string line = n.name();
            for (pugi::xml_attribute a : n.attributes())
                line += std::string(" ") + a.name();
            out->push_back(line);
            return true;
        }
    } walker;
    walker.out = &lines;
    doc.traverse(walker);
    return lines;
}

// Checks three properties of one object. Saving and then loading gives an equal object. Saving the
// loaded object gives the same bytes again. Clone keeps the dynamic type and the content. Because
// ASSERT only returns from this void helper, a failed load ends the helper and the calling test
// still finishes.
template <class T> void expectRoundTrip(const T &original, const FormatSettings &settings)
{
    const QByteArray text = original.SaveToXML(settings);
    T back;
    QString error;
    ASSERT_TRUE(back.LoadFromXML(text, settings, &error)) << qPrintable(error) << text.constData();
    EXPECT_TRUE(back == original) << text.constData();
    // Byte equality of the second write shows that the reader keeps everything the writer puts out
    // and that the writer's output does not depend on the object's history.
    EXPECT_EQ(back.SaveToXML(settings), text);

    const std::unique_ptr<TPrintDaten> clone = original.Clone();
    // The clone comes back through the base pointer, so its dynamic type is checked before the
    // static_cast below relies on it.
    ASSERT_TRUE(dynamic_cast<const T *>(clone.get()));
    EXPECT_TRUE(*static_cast<const T *>(clone.get()) == original);
}

} // namespace

// ---------------------------------------------------------------------------

TEST(PrintKinds, TableInRegistrationOrder)
{
    // The table holds 36 entries, and their 36 distinct numbers run from 1 to 36, so each number
    // appears exactly once. The table is ordered by registration, not by number: index 5 holds
    // kind 17 and index 35 holds kind 35.
    const std::span<const TPrintKind> kinds = PrintKinds();
    ASSERT_EQ(kinds.size(), 36u);
    std::set<qint32> numbers;
    std::set<qint32> stock;
    for (const TPrintKind &k : kinds) {
        numbers.insert(k.Kind);
        if (k.StockKind)
            stock.insert(k.Kind);
        // Only three kinds travel through the queue with data of their own.
        const bool printed = k.Kind == 3 || k.Kind == 11 || k.Kind == 28;
        // The factory returns an object only for kinds 3, 11 and 28. Every other kind in the table
        // yields nullptr.
        EXPECT_EQ(CreatePrintDaten(k.Kind) != nullptr, printed) << k.Kind;
    }
    EXPECT_EQ(numbers.size(), 36u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 36);
    EXPECT_EQ(stock, (std::set<qint32>{6, 17, 18, 22, 23, 29, 30, 33}));
    EXPECT_EQ(kinds[5].Kind, 17);
    EXPECT_EQ(kinds[5].Name, u"Lieferanten");
    EXPECT_EQ(kinds[35].Kind, 35);
    EXPECT_EQ(FindPrintKind(28)->Name, u"Kücheninformation");
    EXPECT_EQ(FindPrintKind(12)->Name, u"Kassenabschluß");
    // FindPrintKind returns nullptr for 37, which is past the table, and the factory returns
    // nullptr for 0, which is below it.
    EXPECT_EQ(FindPrintKind(37), nullptr);
    EXPECT_EQ(CreatePrintDaten(0), nullptr);

    EXPECT_TRUE(dynamic_cast<TOwnAuftragPrintDaten *>(CreatePrintDaten(3).get()));
    EXPECT_TRUE(dynamic_cast<TOwnKellnerumsatzPrintDaten *>(CreatePrintDaten(11).get()));
    EXPECT_TRUE(dynamic_cast<TOwnKitchenInfoPrintDaten *>(CreatePrintDaten(28).get()));
    // TypOfKind and KindOfTyp undo each other for the three kinds with data classes. The
    // lower-case "rechnung" is no known Typ and maps to 0.
    for (qint32 kind : {3, 11, 28})
        EXPECT_EQ(KindOfTyp(TypOfKind(kind)), kind);
    EXPECT_EQ(KindOfTyp(u"rechnung"), 0);
}

class RoundTrip : public ::testing::TestWithParam<const char *>
{
protected:
    // The parameter chooses German or English formats, so every round trip runs under both number
    // formats.
    FormatSettings settings() const
    {
        return std::string(GetParam()) == "German" ? FormatSettings::german()
                                                   : FormatSettings::english();
    }
};

TEST_P(RoundTrip, OrderWithEverySection)
{
    expectRoundTrip(fullOrder(), settings());
}

TEST_P(RoundTrip, KitchenInfo)
{
    expectRoundTrip(fullKitchen(), settings());
}

TEST_P(RoundTrip, WaiterRevenue)
{
    expectRoundTrip(fullWaiter(), settings());
}

// The name generator turns the parameter into the test-name suffix, giving for example
// Settings/RoundTrip.OrderWithEverySection/German.
INSTANTIATE_TEST_SUITE_P(Settings, RoundTrip, ::testing::Values("German", "English"),
                         [](const auto &info) { return std::string(info.param); });

TEST(PrintXml, SectionsInOrderAndEmptyOptionalOnesLeftOut)
{
    // Keeps only the element name, which is the part of each structure line before the first
    // space.
    auto names = [](const QByteArray &xml) {
        std::vector<std::string> result;
        for (const std::string &line : structure(xml))
            result.push_back(line.substr(0, line.find(' ')));
        return result;
    };
    using V = std::vector<std::string>;
    // An empty order still writes Rechnung, Artikeldaten and Kunde. Every other section appears
    // only when it has content.
    EXPECT_EQ(names(TOwnAuftragPrintDaten().SaveToXML(de)),
              (V{"Druckdaten", "Rechnung", "Artikeldaten", "Kunde"}));
    // With everything filled, the sections follow a fixed order. The MwSt list uses Steuersatz
    // elements for its entries, just as the tax data does.
    EXPECT_EQ(
        names(fullOrder().SaveToXML(de)),
        (V{"Druckdaten",  "Rechnung",     "Artikeldaten", "Artikel",    "Artikel",   "Artikel",
           "Bilder",      "Bild",         "Bild",         "Gänge",      "Pauschale", "Kunde",
           "Steuerdaten", "Steuersatz",   "Steuersatz",   "Steuersatz", "MwSt",      "Steuersatz",
           "Steuersatz",  "Zahlarten",    "Zahlart",      "Zahlart",    "Währungen", "Währung",
           "Währung",     "Kostenstelle", "TSE"}));
    EXPECT_EQ(names(TOwnKitchenInfoPrintDaten().SaveToXML(de)), (V{"Druckdaten", "Kitcheninfos"}));
    EXPECT_EQ(names(fullKitchen().SaveToXML(de)),
              (V{"Druckdaten", "Kitcheninfos", "Kitcheninfo", "Kitcheninfo", "Kitcheninfo",
                 "Bilder", "Bild"}));
    // An empty waiter report still writes its Werte list, with no lines in it.
    EXPECT_EQ(names(TOwnKellnerumsatzPrintDaten().SaveToXML(de)),
              (V{"Druckdaten", "Kellnerumsatz", "Werte"}));

    // An empty course list and a cost centre without ID are not written.
    TOwnAuftragPrintDaten o;
    // Gaenge is optional, and QStringList() is a present but empty list. Even so, it is not
    // written.
    o.Gaenge = QStringList();
    o.Kostenstelle.Name = QStringLiteral("ohne Nummer");
    EXPECT_EQ(names(o.SaveToXML(de)), (V{"Druckdaten", "Rechnung", "Artikeldaten", "Kunde"}));
    EXPECT_TRUE(o.SaveToXML(de).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
}

// ---------------------------------------------------------------------------
// Station texts

TEST(StationTexts, DeliveryOrder)
{
    // A delivery order as written by a station. It is loaded with the German formats that the
    // station uses for numbers and dates.
    const QByteArray text = readData(QStringLiteral("order-delivery.xml"));
    TOwnAuftragPrintDaten o;
    const TOwnKundePrint &kunde = o.Kunde; // owned records are never replaced
    QString error;
    ASSERT_TRUE(o.LoadFromXML(text, de, &error)) << qPrintable(error);

    EXPECT_EQ(o.ReID, 20931);
    EXPECT_EQ(o.ReNr, 1877);
    EXPECT_TRUE(o.Online && o.Outdoor && o.Kundenbeleg);
    EXPECT_FALSE(o.Laden || o.Nettoauftrag);
    EXPECT_EQ(o.ReDatum, at(2026, 12, 12, 18, 42, 10));
    EXPECT_EQ(o.Vorbest, at(2026, 12, 12, 19, 15));
    EXPECT_EQ(o.UmsatzBrutto, eur(380000));
    EXPECT_EQ(o.UmsatzNetto, eur(343800));
    EXPECT_EQ(o.Auslagen, eur(25000));
    EXPECT_EQ(o.Info, QStringLiteral("Bitte zweimal klingeln"));

    // The option line sits right after its article. GetItem returns nullptr past the last item
    // instead of failing.
    ASSERT_EQ(o.ItemCount(), 4);
    EXPECT_EQ(o.GetItem(0)->KomplettName, QStringLiteral("Pizza Salami groß, extra scharf"));
    EXPECT_EQ(o.GetItem(0)->KomplettPreis, eur(104000));
    // The option line carries only some attributes; the rest stay zero.
    const TOwnAuftragArtikelPrint &option = *o.GetItem(1);
    EXPECT_EQ(option.ArtName, QStringLiteral("extra scharf"));
    EXPECT_EQ(option.Stufe, 1);
    EXPECT_EQ(option.Preis, eur(5000));
    EXPECT_EQ(option.KomplettPreis, Money());
    EXPECT_TRUE(option.WGName.isEmpty());
    EXPECT_EQ(o.GetItem(3)->ArtName, QStringLiteral("Cola 1,0l"));
    EXPECT_EQ(o.GetItem(4), nullptr);

    EXPECT_EQ(kunde.Name2, QStringLiteral("Krüger"));
    EXPECT_EQ(kunde.GebDatum, at(1985, 4, 3));
    EXPECT_EQ(kunde.Km, 2.4L);
    EXPECT_EQ(kunde.Umsatz, eur(6123000));
    // IDs are not positions: ID 2 sits at index 1 of MwSt. Both RateOf and IndexOfID return -1 for
    // an ID that is not in the list.
    EXPECT_EQ(o.Steuerdaten.RateOf(2), 7);
    EXPECT_EQ(o.Steuerdaten.RateOf(5), -1);
    EXPECT_EQ(o.MwSt.IndexOfID(2), 1);
    EXPECT_EQ(o.MwSt.IndexOfID(3), -1);
    ASSERT_EQ(o.Zahlarten.Count(), 1);
    EXPECT_EQ(o.Zahlarten.Items(0)->Zahlart, 3);
    EXPECT_EQ(o.Zahlarten.Items(0)->Zahlung, 100);
    ASSERT_EQ(o.Waehrungen.Count(), 1);
    // One currency is loaded, and SecondCurrency still returns nullptr, so that single currency
    // does not count as a second one.
    EXPECT_EQ(o.Waehrungen.SecondCurrency(), nullptr);
    // Sections missing from the station text stay at their defaults: no course list, an unused
    // package, a default cost centre and no pictures.
    EXPECT_FALSE(o.Gaenge);
    EXPECT_FALSE(o.Pauschale.Benutzt);
    EXPECT_EQ(o.Kostenstelle, TKostenstelle());
    EXPECT_EQ(o.Pictures.Count(), 0);

    TOwnFirmendaten firma;
    bool found = false;
    // The company section is read from the same text by its own function. The data class ignored
    // it, and found reports that the section was present.
    ASSERT_TRUE(LoadFirmendaten(firma, text, &error, &found)) << qPrintable(error);
    EXPECT_TRUE(found);
    EXPECT_EQ(firma.Kasse, 2);
    EXPECT_EQ(firma.Name, QStringLiteral("Pizzeria Da Marco"));
    EXPECT_EQ(firma.Strasse, QStringLiteral("Müllerstraße 12"));
    EXPECT_EQ(firma.Steuernummer, QStringLiteral("143/234/56789"));
}

TEST(StationTexts, KitchenTicketAndWaiterRevenue)
{
    TOwnKitchenInfoPrintDaten k;
    QString error;
    ASSERT_TRUE(k.LoadFromXML(readData(QStringLiteral("kitchen-ticket.xml")), de, &error))
        << qPrintable(error);
    // Kitchen info items keep their document order; the third item's values are read back in full.
    ASSERT_EQ(k.ItemCount(), 3);
    EXPECT_EQ(k.GetItem(2)->InfoName, QStringLiteral("Allergie"));
    EXPECT_EQ(k.GetItem(2)->InfoText, QStringLiteral("Gast Platz 2: keine Nüsse!"));
    EXPECT_EQ(k.GetItem(2)->Datum, at(2026, 12, 12, 18, 43, 5));
    EXPECT_EQ(k.GetItem(2)->Platz, 2);

    TOwnKellnerumsatzPrintDaten w;
    ASSERT_TRUE(w.LoadFromXML(readData(QStringLiteral("waiter-revenue.xml")), de, &error))
        << qPrintable(error);
    EXPECT_EQ(w.Kellnername, QStringLiteral("Lena"));
    EXPECT_EQ(w.AnzahlGaeste, 74);
    EXPECT_EQ(w.SummeZahlungen, eur(12846000));
    EXPECT_TRUE(w.IsAbrechnung && w.Cut);
    ASSERT_EQ(w.ItemCount(), 4);
    EXPECT_EQ(w.GetItem(3)->Kunde, QStringLiteral("Tiramisu"));
    EXPECT_EQ(w.GetItem(3)->Betrag2, eur(44000));
    EXPECT_EQ(w.GetItem(2)->ReNr, 1861);
}

// What a station writes, our writer writes: the same elements with the same
// attributes in the same order (the writer gives every article attribute).
TEST(StationTexts, WrittenBackWithTheStationsAttributes)
{
    // For each station sample, the kind is found from the root's Typ, the matching class is
    // created and loaded, and the element and attribute names of the input are compared with those
    // of the text written back.
    for (const char *name : {"order-delivery.xml", "kitchen-ticket.xml", "waiter-revenue.xml"}) {
        const QByteArray text = readData(QString::fromLatin1(name));
        const std::optional<QString> typ = ReadPrintDatenTyp(text);
        ASSERT_TRUE(typ) << name;
        const std::unique_ptr<TTavoPrintDaten> doc = CreatePrintDaten(KindOfTyp(*typ));
        ASSERT_TRUE(doc) << name;
        ASSERT_TRUE(doc->LoadFromXML(text, de)) << name;

        // Station article lines may carry only some attributes, as the option line does, while the
        // writer gives each article the full set. So every Artikel line in the expectation is
        // replaced by the first one. The "Artikel " prefix with its space leaves out the
        // Artikeldaten section line.
        std::vector<std::string> expected = structure(text);
        std::string fullArticle;
        for (std::string &line : expected) {
            if (line.rfind("Artikel ", 0) != 0)
                continue;
            if (fullArticle.empty())
                fullArticle = line;
            line = fullArticle;
        }
        // structure() skips the firmendaten element, so the station's company section does not
        // count against the writer, which does not write one.
        EXPECT_EQ(structure(doc->SaveToXML(de)), expected) << name;
    }
}

// ---------------------------------------------------------------------------
// Reading rules

// ---------------------------------------------------------------------------
// Fiscal data

TEST(FiscalData, QRTextBuiltFromTheFieldsByteForByte)
{
    QFile f(QStringLiteral(ORVAN_SOURCE_DIR "/layouts/examples/rechnung-tse.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TOwnAuftragPrintDaten o;
    QString error;
    // The example layout carries a TSE section from a working device, so the QR text must come out
    // in full.
    ASSERT_TRUE(o.LoadFromXML(f.readAll(), de, &error)) << qPrintable(error);
    ASSERT_TRUE(o.TSE.Vorhanden);
    EXPECT_FALSE(o.TSE.Ausgefallen);
    EXPECT_EQ(o.TSE.Erstbestellung, QStringLiteral("2026-12-12T19:02:11.000Z"));
    // ECDSA P-384: a 96-byte signature and a 97-byte point, the longest a
    // device hands over; the first order's start is printed, never encoded.
    const QByteArray expected =
        "V0;LINDE-KASSE-01;Kassenbeleg-V1;Beleg^30.30_85.60_0.00_0.00_0.00^115.90:Bar;48213;"
        "96512;2026-12-12T19:02:11.000Z;2026-12-12T20:47:31.000Z;ecdsa-plain-SHA384;utcTime;"
        "8/FaI+Q/E4js5FwvALpBv9KSCyJ51ANwdlX2FTwRQgVkV2HvDLZp5MmHm7Lbtkxf3Y3hAhHzB/0NA2a2uWzu5cfv"
        "Ra/WSUvIu0S1J0zi5G2R66Wti3E2ppOCm+pLvVpZ;"
        "BJyfQWPKjr4sJbTyC6cZS1+Mzn2tZKyv+BhrtwElFgq/PQgYbFGLUB9b7UOnSVANK4FEdbwJx1UzXSydpgMQs5Xi"
        "rvmtO3ERyp/qX9MRiyHjMHMAo1qzNVgwi97HQnPA+g==";
    // QRText is what the bill encodes, and BuiltQRText is joined from the fields alone. Both must
    // equal the expected bytes exactly.
    EXPECT_EQ(o.TSE.QRText().toUtf8(), expected);
    EXPECT_EQ(o.TSE.BuiltQRText().toUtf8(), expected);
}

TEST(FiscalData, VerbatimTextsStationsQRCodeAndFailedDevice)
{
    // Each case is one TSE element inside an order, with the text the bill should encode, the text
    // built from the fields alone, and whether the device counts as failed.
    struct Case
    {
        const char *tse;
        const char *qr;    // what the bill encodes
        const char *built; // from the fields alone
        bool failed;
    } cases[] = {
        // Nothing but the section: still fiscal data, every field empty.
        {"<TSE/>", "V0;;;;;;;;;;;", "V0;;;;;;;;;;;", false},
        // Values as the device wrote them: spaces, leading zeros, a ';'.
        {R"(<TSE Kasse=" K 1 " Transaktion="007" ProzessDaten="a;b" Zeitformat="unixTime"/>)",
         "V0; K 1 ;;a;b;007;;;;;unixTime;;", "V0; K 1 ;;a;b;007;;;;;unixTime;;", false},
        // The station's text wins over the fields, even when they disagree.
        {R"(<TSE Kasse="K1" Transaktion="5" QRCode="V0;K9;Kassenbeleg-V1;x;9;9;s;e;a;f;S;P"/>)",
         "V0;K9;Kassenbeleg-V1;x;9;9;s;e;a;f;S;P", "V0;K1;;;5;;;;;;;", false},
        {R"(<TSE Kasse="K1" Ausgefallen="True"/>)", "", "V0;K1;;;;;;;;;;", true},
        {R"(<TSE Kasse="K1" Ausgefallen="1" QRCode="V0;x"/>)", "", "V0;K1;;;;;;;;;;", true},
        {R"(<TSE Ausgefallen="false"/>)", "V0;;;;;;;;;;;", "V0;;;;;;;;;;;", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tse);
        TOwnAuftragPrintDaten o;
        QString error;
        ASSERT_TRUE(o.LoadFromXML(wrap("Rechnung", c.tse), de, &error)) << qPrintable(error);
        EXPECT_TRUE(o.TSE.Vorhanden);
        EXPECT_EQ(o.TSE.Ausgefallen, c.failed);
        // The built text is "V0" followed by eleven fields joined by ';', with empty fields kept.
        // Kasse is the second field and Transaktion the fifth. A value that contains ';', as
        // ProzessDaten does in the second case, is copied as is. A failed device gives an empty
        // QRText even when the station sent a QRCode.
        EXPECT_EQ(o.TSE.QRText(), QString::fromUtf8(c.qr));
        EXPECT_EQ(o.TSE.BuiltQRText(), QString::fromUtf8(c.built));
    }

    TOwnAuftragPrintDaten o;
    QString error;
    // "ja" is no accepted truth value, where True, 1 and false are, so the load fails and the
    // message names the attribute.
    EXPECT_FALSE(o.LoadFromXML(wrap("Rechnung", R"(<TSE Ausgefallen="ja"/>)"), de, &error));
    EXPECT_THAT(error.toStdString(), HasSubstr("Ausgefallen"));
}

TEST(FiscalData, ATextWithoutTheSectionHasNone)
{
    // Starts from an order that has TSE data. A text without the TSE section must reset it to
    // default instead of keeping the old one, and nothing of it is written back.
    TOwnAuftragPrintDaten o = fullOrder();
    ASSERT_TRUE(o.LoadFromXML(readData(QStringLiteral("order-delivery.xml")), de));
    EXPECT_EQ(o.TSE, TAuftragTSEPrint());
    EXPECT_TRUE(o.TSE.QRText().isEmpty());
    EXPECT_FALSE(o.SaveToXML(de).contains("<TSE"));
}

TEST(PrintXml, RootAndTypChecks)
{
    TOwnAuftragPrintDaten o;
    // ReID 99 marks the previous content. Every text below that is rejected must leave it
    // untouched.
    o.ReID = 99;
    QString error;

    // Empty text is no document: nothing happens, and that is no failure.
    EXPECT_TRUE(o.LoadFromXML(QByteArray(), de, &error));
    EXPECT_EQ(o.ReID, 99);

    struct Row
    {
        const char *text;
        const char *reason;
    };
    // Each text must fail with a message containing its reason: a wrong root name, a Typ in the
    // wrong case or of another kind, a missing Typ attribute, text that is not XML, a second root
    // or trailing text, a lone comment, or an unquoted value. Positions are 1-based. The root tag
    // is 28 characters long, so the trailing text starts at column 29. Three spaces end at column
    // 4.
    const Row rows[] = {
        {"<Druckdatn Typ=\"Rechnung\"/>", "Wurzelelement \"Druckdatn\" statt \"Druckdaten\""},
        {"<Druckdaten Typ=\"rechnung\"/>",
         "Druckdaten vom Typ \"rechnung\", erwartet \"Rechnung\""},
        {"<Druckdaten Typ=\"Kellnerumsatz\"/>", "vom Typ \"Kellnerumsatz\""},
        {"<Druckdaten typ=\"Rechnung\"/>", "ohne Attribut \"Typ\""},
        {"   ", "kein wohlgeformtes XML: Zeile 1, Spalte 4: kein Wurzelelement"},
        {"<Druckdaten Typ=\"Rechnung\">\n  <Rechnung ReID=\"1\">\n</Druckdaten>",
         "kein wohlgeformtes XML: Zeile 3, Spalte"},
        {"<Druckdaten Typ=\"Rechnung\"/>\n<Druckdaten Typ=\"Rechnung\"/>",
         "Zeile 2, Spalte 1: Inhalt neben dem Wurzelelement"},
        {"<Druckdaten Typ=\"Rechnung\"/>trailing", "Spalte 29: Inhalt neben dem Wurzelelement"},
        {"<!-- nur ein Kommentar -->", "kein Wurzelelement"},
        {"<Druckdaten Typ=\"Rechnung\" ReID=1/>", "fehlerhaftes Attribut"},
    };
    for (const Row &r : rows) {
        error.clear();
        EXPECT_FALSE(o.LoadFromXML(QByteArray(r.text), de, &error)) << r.text;
        EXPECT_THAT(error.toStdString(), HasSubstr(r.reason)) << r.text;
        EXPECT_EQ(o.ReID, 99) << r.text;
    }

    // The root's name ignores the case of its ASCII letters.
    EXPECT_TRUE(o.LoadFromXML(QByteArray("<DRUCKDATEN Typ=\"Rechnung\"/>"), de, &error))
        << qPrintable(error);
}

TEST(PrintXml, SectionsAndItemsAreFoundIgnoringAsciiCase)
{
    TOwnAuftragPrintDaten o;
    QString error;
    // Section and item names match in any ASCII case, as in ARTIKELDATEN, artikel and wäHRUNGEN. A
    // comment, and an element with another name inside the list, are skipped rather than read or
    // rejected.
    ASSERT_TRUE(o.LoadFromXML(
        wrap("Rechnung", "<ARTIKELDATEN>"
                         "  <artikel ArtName=\"Cola\" Menge=\"2\"/>"
                         "  <!-- Kommentar --><Notiz ArtName=\"kein Artikel\"/>"
                         "  <ARTIKEL ArtName=\"Wasser\" Menge=\"1\"/>"
                         "</ARTIKELDATEN>"
                         "<wäHRUNGEN><WäHRUNG IID=\"1\" ShortName=\"EUR\" Name=\"Euro\" Kurs=\"1\" "
                         "IsSecond=\"0\"/></wäHRUNGEN>"
                         "<ZAHLARTEN><Zahlart Zahlart=\"1\" ZAStr=\"Bar\" Curr=\"EUR\" Kurs=\"1\" "
                         "Zahlung=\"100\"/></ZAHLARTEN>"),
        de, &error))
        << qPrintable(error);
    ASSERT_EQ(o.ItemCount(), 2);
    EXPECT_EQ(o.GetItem(0)->ArtName, QStringLiteral("Cola"));
    EXPECT_EQ(o.GetItem(0)->Menge, 2);
    EXPECT_EQ(o.GetItem(0)->Preis, Money()); // optional article attributes
    EXPECT_EQ(o.GetItem(1)->ArtName, QStringLiteral("Wasser"));
    EXPECT_EQ(o.Waehrungen.Count(), 1);
    EXPECT_EQ(o.Zahlarten.Count(), 1);

    // An umlaut in capitals is another letter: the section is not found.
    ASSERT_TRUE(o.LoadFromXML(wrap("Rechnung",
                                   "<WÄHRUNGEN><Währung IID=\"1\" ShortName=\"EUR\" Name=\"Euro\" "
                                   "Kurs=\"1\" IsSecond=\"False\"/></WÄHRUNGEN>"),
                              de, &error));
    // A count of 0 also shows that this load dropped the currency read by the previous load.
    EXPECT_EQ(o.Waehrungen.Count(), 0);

    TOwnKitchenInfoPrintDaten k;
    const QByteArray info = "InfoTyp=\"1\" InfoName=\"n\" InfoID=\"1\" InfoText=\"t\" "
                            "Datum=\"12.12.2026 18:42:30\" KellnerID=\"3\" KellnerName=\"L\" "
                            "Tisch=\"7\" Platz=\"0\" Gast=\"0\" GastName=\"\" PicID=\"0\"";
    ASSERT_TRUE(k.LoadFromXML(wrap("Kitcheninfo", "<Kitcheninfos><Kitcheninfo " + info +
                                                      "/><KitchenInfo " + info + "/><Kitcheninfo " +
                                                      info + "/></Kitcheninfos>"),
                              de, &error))
        << qPrintable(error);
    EXPECT_EQ(k.ItemCount(), 3);
}

TEST(PrintXml, OnlyTheFirstOfTwoSectionsIsRead)
{
    const char *wert = "<Wert Kellner=\"L\" KellnerID=\"3\" Typ=\"1\" Tisch=\"0\" Platz=\"0\" "
                       "Kunde=\"\" Zahlart=\"1\" Text1=\"Bar\" Text2=\"\" Betrag1=\"1\" "
                       "Betrag2=\"0\" Menge=\"0\" ReNr=\"0\"/>";
    TOwnKellnerumsatzPrintDaten w;
    w.Kellnername = QStringLiteral("vom letzten Mal");
    QString error;
    // The first section, Werte, holds two lines and is read. The later werte section with one line
    // is ignored, so the count is 2.
    ASSERT_TRUE(w.LoadFromXML(wrap("Kellnerumsatz", QByteArray("<Werte>") + wert + wert +
                                                        "</Werte><werte>" + wert + "</werte>"),
                              de, &error))
        << qPrintable(error);
    EXPECT_EQ(w.ItemCount(), 2);
    // Without its section the header is that of a new report, not the
    // previous content of the object.
    EXPECT_TRUE(w.Kellnername.isEmpty());
    EXPECT_EQ(w.Datum, 0);

    TOwnAuftragPrintDaten o;
    ASSERT_TRUE(o.LoadFromXML(wrap("Rechnung", "<Kostenstelle ID=\"4\" Kst=\"A\" Name=\"erste\" "
                                               "Typ=\"0\" Deleted=\"False\"/>"
                                               "<KOSTENSTELLE ID=\"5\" Kst=\"B\" Name=\"zweite\" "
                                               "Typ=\"1\" Deleted=\"False\"/>"),
                              de, &error))
        << qPrintable(error);
    // The first cost centre, with Typ 0, is the one kept. The second, with Typ 1, never reaches
    // the object.
    EXPECT_EQ(o.Kostenstelle.Name, QStringLiteral("erste"));
    EXPECT_EQ(o.Kostenstelle.TypName(), QStringLiteral("Kostenstelle"));
}

TEST(PrintXml, EveryLoadReplacesTheWholeContent)
{
    // A fully filled order, then a text with only articles: the header,
    // package, customer, lists, courses, cost centre and pictures all go.
    TOwnAuftragPrintDaten o = fullOrder();
    QString error;
    ASSERT_TRUE(o.LoadFromXML(wrap("Rechnung", "<Artikeldaten><Artikel ArtName=\"Brot\"/>"
                                               "</Artikeldaten>"),
                              de, &error))
        << qPrintable(error);
    TOwnAuftragPrintDaten expected;
    expected.AddArticle().ArtName = QStringLiteral("Brot");
    // Equality with a fresh order that has the same single article shows that every other field
    // went back to its default.
    EXPECT_TRUE(o == expected);

    // Package and cost centre read back; a cost centre without ID is not
    // written, so the reader resets it.
    o = fullOrder();
    // With ID 0 the cost centre is left out of the written text. Loading that text into a full
    // order then resets the cost centre, while the package is read back.
    o.Kostenstelle.ID = 0;
    TOwnAuftragPrintDaten back = fullOrder();
    ASSERT_TRUE(back.LoadFromXML(o.SaveToXML(de), de, &error)) << qPrintable(error);
    EXPECT_EQ(back.Kostenstelle, TKostenstelle());
    EXPECT_TRUE(back.Pauschale.Benutzt);
    EXPECT_EQ(back.Pauschale.Name, QStringLiteral("Buffet"));
}

TEST(PrintXml, CoursesInDocumentOrderWhateverTheirNames)
{
    struct Row
    {
        const char *section;
        std::optional<QStringList> courses;
    };
    // Courses are the values of the Gänge attributes in document order, whatever the attribute
    // names: Value2 before Value1 gives Haupt, Vor. An empty value gives an empty course. A
    // section without attributes gives a present but empty list. An upper-case Ä does not match,
    // and no section at all means no list, which replaces the old one.
    const Row rows[] = {
        {"<Gänge Value2=\"Haupt\" Value1=\"Vor\"/>",
         QStringList{QStringLiteral("Haupt"), QStringLiteral("Vor")}},
        {"<gäNGE Erster=\"Suppe\" x=\"\"/>", QStringList{QStringLiteral("Suppe"), QString()}},
        {"<Gänge/>", QStringList()},
        {"<GÄNGE Value1=\"Vor\"/>", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &r : rows) {
        TOwnAuftragPrintDaten o;
        o.Gaenge = QStringList{QStringLiteral("alt")};
        QString error;
        ASSERT_TRUE(o.LoadFromXML(wrap("Rechnung", r.section), de, &error)) << qPrintable(error);
        EXPECT_EQ(o.Gaenge, r.courses) << r.section;
    }
}

TEST(PrintXml, RequiredAttributesAndValuesNameTheirPlace)
{
    struct Row
    {
        const char *typ;
        const char *body;
        const char *reason;
    };
    const Row rows[] = {
        {"Kellnerumsatz",
         "<Werte>\n    <Wert Kellner=\"L\" KellnerID=\"3\" Typ=\"1\" Tisch=\"0\" Platz=\"0\" "
         "Kunde=\"\" Zahlart=\"1\" Text1=\"Bar\" Text2=\"\" Betrag1=\"1\" Betrag2=\"0\" "
         "Menge=\"0\" ReNr=\"0\"/>\n    <Wert Kellner=\"L\" KellnerID=\"3\" Typ=\"1\" "
         "Tisch=\"0\" Platz=\"0\" Kunde=\"\" Zahlart=\"1\" Text1=\"Bar\" Text2=\"\" "
         "Betrag1=\"1\" Menge=\"0\" ReNr=\"0\"/>\n</Werte>",
         "Element \"Wert\" (Nr. 2 in \"Werte\"), Zeile 5, Spalte 5: Attribut \"Betrag2\" fehlt"},
        {"Rechnung", "<Kunde Nummer=\"1\"/>",
         "Element \"Kunde\", Zeile 3, Spalte 1: "
         "Attribut \"iinfo\" fehlt"},
        {"Rechnung", "<Steuerdaten><Steuersatz ID=\"1\" Summe=\"12\"/></Steuerdaten>",
         "Attribut \"Satz\" fehlt"},
        {"Rechnung", "<Artikeldaten><Artikel Menge=\"zwei\"/></Artikeldaten>",
         "Element \"Artikel\" (Nr. 1 in \"Artikeldaten\"), Zeile 3, Spalte 15: Attribut "
         "\"Menge\" hat den ungültigen Wert \"zwei\" (erwartet: ganze Zahl)"},
        {"Rechnung", "<Artikeldaten><Artikel Preis=\"9.90\"/></Artikeldaten>",
         "\"Preis\" hat den ungültigen Wert \"9.90\" (erwartet: Betrag mit "
         "Dezimaltrennzeichen ','"},
        {"Rechnung",
         "<Zahlarten><Zahlart Zahlart=\"300\" ZAStr=\"\" Curr=\"\" Kurs=\"1\" Zahlung=\"1\"/>"
         "</Zahlarten>",
         "\"Zahlart\" hat den ungültigen Wert \"300\""},
        {"Kitcheninfo",
         "<Kitcheninfos><Kitcheninfo InfoTyp=\"1\" InfoName=\"n\" InfoID=\"1\" InfoText=\"t\" "
         "Datum=\"31.02.2026\" KellnerID=\"3\" KellnerName=\"L\" Tisch=\"7\" Platz=\"0\" "
         "Gast=\"0\" GastName=\"\" PicID=\"0\"/></Kitcheninfos>",
         "\"Datum\" hat den ungültigen Wert \"31.02.2026\""},
        {"Rechnung", "<Bilder><Bild ID=\"1\" Thumb=\"\" Full=\"\"/></Bilder>",
         "Attribut \"CThumb\" fehlt"},
    };
    for (const Row &r : rows) {
        // KindOfTyp turns each row's Typ into the kind the factory needs, so one loop covers all
        // three classes.
        std::unique_ptr<TTavoPrintDaten> doc =
            CreatePrintDaten(KindOfTyp(QString::fromLatin1(r.typ)));
        // A picture added before loading makes a half-read object visible. If the load cleared
        // pictures or anything else before failing, the saved text would differ from before.
        doc->AddPicture(1, QByteArray("kept"), std::nullopt, std::nullopt);
        const QByteArray before = doc->SaveToXML(de);
        QString error;
        EXPECT_FALSE(doc->LoadFromXML(wrap(r.typ, r.body), de, &error)) << r.body;
        EXPECT_THAT(error.toStdString(), HasSubstr(r.reason));
        // A rejected text leaves the object as it was, not half read.
        EXPECT_EQ(doc->SaveToXML(de), before) << r.body;
    }
}

// ---------------------------------------------------------------------------
// Pictures

TEST(PrintPictures, DuplicateIDsDamagedPartsAndFindPicture)
{
    const QByteArray a = SixBitEncode("first");
    const QByteArray b = SixBitEncode("second");
    TOwnAuftragPrintDaten o;
    QString error;
    // Both pictures use ID 5 and both are kept. The second is spelled BILD to show that item names
    // ignore ASCII case, and its Full value has a '=' appended after the encoded text.
    ASSERT_TRUE(o.LoadFromXML(wrap("Rechnung", "<Bilder>"
                                               "<Bild ID=\"5\" Thumb=\"" +
                                                   a + "\" CThumb=\"\" Full=\"" + a +
                                                   "\"/>"
                                                   "<BILD ID=\"5\" Thumb=\"" +
                                                   b + "\" CThumb=\"" + b + "\" Full=\"" + b +
                                                   "=\"/>"
                                                   "</Bilder>"),
                              de, &error))
        << qPrintable(error);
    ASSERT_EQ(o.Pictures.Count(), 2);
    // FindPicture returns the first picture with a matching ID, not the last one read.
    const TOwnPrintPicture *found = o.FindPicture(5);
    ASSERT_EQ(found, o.Pictures.Items(0));
    EXPECT_EQ(found->Thumb, QByteArray("first"));
    EXPECT_FALSE(found->CThumb); // empty text: absent
    // A character outside the alphabet costs that part only.
    const TOwnPrintPicture &second = *o.Pictures.Items(1);
    EXPECT_EQ(second.Thumb, QByteArray("second"));
    EXPECT_EQ(second.CThumb, QByteArray("second"));
    EXPECT_FALSE(second.Full);
    EXPECT_EQ(o.FindPicture(6), nullptr);
    // Items returns nullptr past the end of the list instead of failing.
    EXPECT_EQ(o.Pictures.Items(2), nullptr);
}

TEST(PrintPictures, AddPictureCopiesWholeStreams)
{
    QByteArray thumbBytes("thumbnail");
    QBuffer thumb(&thumbBytes);
    thumb.open(QIODevice::ReadOnly);
    thumb.seek(5); // partly read by someone before
    QByteArray fullBytes("full size");
    QBuffer full(&fullBytes);
    full.open(QIODevice::ReadOnly);

    TOwnKitchenInfoPrintDaten k;
    // The stream overload copies each device from its start, whatever its current position, and
    // leaves the thumbnail device at position 0. A null device means that part is absent.
    k.AddPicture(3, &thumb, &full, nullptr);
    ASSERT_EQ(k.Pictures.Count(), 1);
    EXPECT_EQ(k.Pictures.Items(0)->ID, 3);
    EXPECT_EQ(k.Pictures.Items(0)->Thumb, QByteArray("thumbnail"));
    EXPECT_EQ(k.Pictures.Items(0)->Full, QByteArray("full size"));
    EXPECT_FALSE(k.Pictures.Items(0)->CThumb);
    EXPECT_EQ(thumb.pos(), 0);

    // An empty stream is written as empty text, which reads as no stream.
    k.AddPicture(4, QByteArray(), std::nullopt, std::nullopt);
    TOwnKitchenInfoPrintDaten back;
    ASSERT_TRUE(back.LoadFromXML(k.SaveToXML(de), de));
    ASSERT_EQ(back.Pictures.Count(), 2);
    EXPECT_EQ(back.Pictures.Items(0)->Thumb, QByteArray("thumbnail"));
    EXPECT_FALSE(back.Pictures.Items(1)->Thumb);
}

TEST(PrintDaten, AssignAcrossClassesCopiesPicturesOnly)
{
    const TOwnAuftragPrintDaten order = fullOrder();
    TOwnKellnerumsatzPrintDaten w = TOwnKellnerumsatzPrintDaten();
    w.Kellner = 3;
    w.AddWert().Kellner = QStringLiteral("Lena");
    // Assigning an order to a waiter report copies only the picture list that all print data
    // share. The report's own header and lines stay as they were.
    w.Assign(order);
    EXPECT_EQ(w.Kellner, 3);
    EXPECT_EQ(w.ItemCount(), 1);
    EXPECT_TRUE(w.Pictures == order.Pictures);

    // Assigning an object to itself keeps everything.
    TOwnAuftragPrintDaten o = fullOrder();
    o.Assign(o);
    EXPECT_TRUE(o == fullOrder());
}

// ---------------------------------------------------------------------------
// Company data

TEST(Firmendaten, FromTheRootOrAChild)
{
    // Kasse -1 and an EMail full of characters that need escaping check that the company record
    // keeps unusual values.
    TOwnFirmendaten filled;
    filled.Kasse = -1;
    filled.Name = QStringLiteral("Pizzeria Da Marco");
    filled.Strasse = QStringLiteral("Müllerstraße 12");
    filled.EMail = tricky;
    QByteArray text = fullKitchen().SaveToXML(de);
    QString error;
    // AddFirmendaten inserts the company section into a text that has already been written.
    ASSERT_TRUE(AddFirmendaten(text, filled, &error)) << qPrintable(error);
    // Added twice: the section is replaced, not repeated.
    ASSERT_TRUE(AddFirmendaten(text, filled, &error)) << qPrintable(error);
    EXPECT_EQ(text.count("<firmendaten"), 1);

    TOwnFirmendaten record;
    bool found = false;
    ASSERT_TRUE(LoadFirmendaten(record, text, &error, &found)) << qPrintable(error);
    EXPECT_TRUE(found);
    EXPECT_EQ(record, filled);
    // The data classes neither read nor mind the company section.
    TOwnKitchenInfoPrintDaten k;
    ASSERT_TRUE(k.LoadFromXML(text, de, &error)) << qPrintable(error);
    EXPECT_TRUE(k == fullKitchen());

    // Every attribute the company reader needs, with most values left empty; a section without
    // Filialnummer fails further below. The variable is reused for the child case, where replace
    // changes it in place.
    QByteArray all = "Kasse=\"7\" Filialnummer=\"2\" Filialname=\"\" Name=\"Root\" "
                     "Inhaber=\"\" Strasse=\"\" Werbung=\"\" PLZ=\"\" Ort=\"\" "
                     "Telefon=\"\" Fax=\"\" Homepage=\"\" EMail=\"\" USTID=\"\" "
                     "Steuernummer=\"\"";
    // The section is found when it is the root itself or a child of the root, in any ASCII case.
    ASSERT_TRUE(LoadFirmendaten(record, QByteArray("<FirmenDaten " + all + "/>"), &error, &found));
    EXPECT_TRUE(found);
    EXPECT_EQ(record.Kasse, 7);
    EXPECT_EQ(record.Name, QStringLiteral("Root"));
    ASSERT_TRUE(LoadFirmendaten(
        record, QByteArray("<x><a/><FIRMENDATEN " + all.replace("Root", "Child") + "/></x>"),
        &error, &found));
    EXPECT_EQ(record.Name, QStringLiteral("Child"));
}

TEST(Firmendaten, MissingSectionKeepsThePreviousJobsData)
{
    TOwnFirmendaten record;
    record.Name = QStringLiteral("vom letzten Auftrag");
    const TOwnFirmendaten before = record;
    bool found = true;
    QString error;
    // A text without the section succeeds, sets found to false and leaves the record as the
    // previous job filled it. Empty text behaves the same way.
    EXPECT_TRUE(LoadFirmendaten(record, fullOrder().SaveToXML(de), &error, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(record, before);
    EXPECT_TRUE(LoadFirmendaten(record, QByteArray(), &error, &found));
    EXPECT_FALSE(found);

    // A present but incomplete section, or text that is not XML, fails with a reason and still
    // leaves the record unchanged.
    EXPECT_FALSE(LoadFirmendaten(record, "<Druckdaten><firmendaten Kasse=\"1\"/></Druckdaten>",
                                 &error, &found));
    EXPECT_THAT(error.toStdString(), HasSubstr("Attribut \"Filialnummer\" fehlt"));
    EXPECT_FALSE(LoadFirmendaten(record, "<Druckdaten>", &error, &found));
    EXPECT_THAT(error.toStdString(), HasSubstr("kein wohlgeformtes XML"));
    EXPECT_EQ(record, before);
}

// ---------------------------------------------------------------------------
// Texts that once broke something: each is rejected or read cleanly, and
// what is read writes and reads back the same.

TEST(PrintXml, FuzzRegressionsLoadCleanly)
{
    // Every file in the fuzz directory is tried as each of the three kinds. A rejection is fine,
    // but a text that loads must write out a text that loads again and then writes the same bytes.
    const QDir dir(dataDir + QStringLiteral("/fuzz/fuzz_print_data"));
    for (const QString &name : dir.entryList(QDir::Files)) {
        const QByteArray text = readData(QStringLiteral("fuzz/fuzz_print_data/") + name);
        for (qint32 kind : {3, 11, 28}) {
            std::unique_ptr<TTavoPrintDaten> doc = CreatePrintDaten(kind);
            if (!doc->LoadFromXML(text, de))
                continue;
            const QByteArray written = doc->SaveToXML(de);
            std::unique_ptr<TTavoPrintDaten> back = CreatePrintDaten(kind);
            QString error;
            ASSERT_TRUE(back->LoadFromXML(written, de, &error))
                << qPrintable(name) << ": " << qPrintable(error);
            EXPECT_EQ(back->SaveToXML(de), written) << qPrintable(name);
        }
        TOwnFirmendaten record;
        // Here the company reader only has to come back on these texts; its result and error are
        // not checked.
        LoadFirmendaten(record, text);
    }
}
