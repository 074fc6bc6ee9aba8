// The ready layouts of layouts/, printed from station texts through the built
// tool exactly as the print server prints them, and read back from the PDF.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const QString sourceDir = QStringLiteral(ORVAN_SOURCE_DIR);
const QString layouts = sourceDir + QStringLiteral("/layouts/");
const QString examples = sourceDir + QStringLiteral("/layouts/examples/");
const QString stationTexts = sourceDir + QStringLiteral("/printing/tests/data/");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

// The text of a PDF, or of one of its pages, as pdftotext lays it out.
QString pdfText(const QString &pdf, int page = 0)
{
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << "-f" << QString::number(page) << "-l" << QString::number(page);
    args << pdf << QStringLiteral("-");
    return QString::fromUtf8(run(QStringLiteral("pdftotext"), args));
}

int pdfPages(const QString &pdf)
{
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf}));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The text with every run of whitespace made one space: for texts that the
// layout wraps over lines.
QString flowing(const QString &text)
{
    return text.simplified();
}

// The height in points of the tallest printed word equal to `word`.
double wordHeight(const QString &pdf, const QString &word)
{
    const QString boxes =
        QString::fromUtf8(run(QStringLiteral("pdftotext"), {"-bbox", pdf, QStringLiteral("-")}));
    const QRegularExpression re(QStringLiteral(
        R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re"));
    double tallest = 0;
    for (const QRegularExpressionMatch &m : re.globalMatch(boxes)) {
        if (m.captured(3) == word)
            tallest = std::max(tallest, m.captured(2).toDouble() - m.captured(1).toDouble());
    }
    return tallest;
}

// A printed word and its box in points, as pdftotext -bbox reports it.
struct Word
{
    int page = 0;
    QRectF box;
    QString text;
};

std::vector<Word> pdfWords(const QString &pdf)
{
    const QString boxes =
        QString::fromUtf8(run(QStringLiteral("pdftotext"), {"-bbox", pdf, QStringLiteral("-")}));
    const QRegularExpression re(QStringLiteral(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    std::vector<Word> words;
    int page = 0;
    for (const QRegularExpressionMatch &m : re.globalMatch(boxes)) {
        if (m.captured(5).isNull() && m.captured(1).isNull()) {
            ++page;
            continue;
        }
        const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
        words.push_back(
            Word{page, QRectF(x0, y0, m.captured(3).toDouble() - x0, m.captured(4).toDouble() - y0),
                 m.captured(5)});
    }
    return words;
}

// How often `text` printed as one word.
int wordCount(const std::vector<Word> &words, const QString &text)
{
    return int(
        std::count_if(words.begin(), words.end(), [&](const Word &w) { return w.text == text; }));
}

// Pairs of words of one page whose boxes overlap by more than a hair: text
// printed over other text.
QStringList overprints(const std::vector<Word> &words)
{
    QStringList found;
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t k = i + 1; k < words.size(); ++k) {
            if (words[i].page != words[k].page)
                continue;
            const QRectF both = words[i].box.intersected(words[k].box);
            if (both.width() > 0.5 && both.height() > 0.5)
                found << words[i].text + QStringLiteral(" / ") + words[k].text;
        }
    return found;
}

// German amounts ("3.667,80") as cents.
qint64 cents(QString amount)
{
    amount.remove(u'.');
    amount.remove(u',');
    return amount.toLongLong();
}

struct Printed
{
    Result result;
    QString file;
};

// Prints a station text as the print server does: with the ready layout of
// its kind, or with `layout` from layouts/.
class ReadyLayouts : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    Printed print(int kind, const QString &data, const QString &out,
                  const QString &layout = QString())
    {
        QStringList args{"render", "--kind", QString::number(kind), "--data", data, "--locale",
                         "de_DE",  "--out",  dir.filePath(out)};
        if (!layout.isEmpty())
            args << "--layout" << layouts + layout;
        Printed p{runTool(args), dir.filePath(out)};
        EXPECT_EQ(p.result.exitCode, 0) << p.result.err.constData();
        // Every name a ready layout uses is one the print server defines.
        EXPECT_FALSE(p.result.err.contains("Warnung")) << p.result.err.constData();
        return p;
    }

    // A copy of a station text with some attributes changed, as a station
    // would have written it.
    QString variant(const QString &source, const QString &name,
                    const std::vector<std::pair<QString, QString>> &edits)
    {
        QString xml = QString::fromUtf8(readFile(source));
        for (const auto &[from, to] : edits) {
            EXPECT_TRUE(xml.contains(from)) << from.toStdString();
            xml.replace(from, to);
        }
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, xml.toUtf8()));
        return path;
    }
};

} // namespace

// 61 articles fill two A4 pages: the carry-over at the foot of page 1 and the
// head of page 2 is the sum of the lines on page 1, and both pages end at the
// total.
TEST_F(ReadyLayouts, A4InvoiceRunsOverPagesWithItsCarryOver)
{
    const Printed p = print(3, examples + "rechnung-a4.xml", "rechnung.pdf", "rechnung-a4.lst");
    ASSERT_EQ(pdfPages(p.file), 2);
    const QString page1 = pdfText(p.file, 1);
    const QString page2 = pdfText(p.file, 2);

    // Letterhead, window address and the invoice's particulars.
    EXPECT_TRUE(page1.contains("Gasthaus Zur Linde · Hauptstraße 14 · 79098 Freiburg im Breisgau"))
        << page1.toStdString();
    EXPECT_TRUE(lineWith(page1, {"Kanzlei Hofmann & Partner", "Datum", "12.12.2026"}));
    EXPECT_TRUE(page1.contains("z. Hd. Frau Dr. Weber"));
    EXPECT_TRUE(page1.contains("Kaiser-Joseph-Straße 241"));
    EXPECT_TRUE(lineWith(page1, {"Leistungsdatum", "11.12.2026"}));
    EXPECT_TRUE(lineWith(page1, {"Kunden-Nr.", "20417"}));
    EXPECT_TRUE(lineWith(page1, {"Ihr Zeichen", "Weihnachtsfeier 11.12."}));
    EXPECT_TRUE(page1.contains("Rechnung Nr. 1902"));
    EXPECT_TRUE(lineWith(page1, {"Menge", "Bezeichnung", "Einzelpreis €", "MwSt", "Betrag €"}));
    EXPECT_TRUE(lineWith(page1, {"40", "Begrüßungssekt, 0,1 l", "3,90", "19 %", "156,00"}));
    // An option line is not an article of its own: it shows under its article.
    EXPECT_TRUE(lineWith(page1, {"2", "Lachs-Carpaccio, Platte für 10", "42,00", "84,00"}));
    EXPECT_TRUE(page1.contains("mit Rucola und Parmesan"));

    // The carry-over: what page 1 lists, page 2 starts with. An article line
    // is quantity, name, unit price, tax rate and amount.
    const QRegularExpression articleLine(
        QStringLiteral(R"(^ *\d+ +\S.* \d+,\d\d +\d+(?:,\d+)? ?% +(\d{1,3}(?:\.\d{3})*,\d\d) *$)"),
        QRegularExpression::MultilineOption);
    const auto sumOf = [&](const QString &page) {
        qint64 sum = 0;
        for (const QRegularExpressionMatch &m : articleLine.globalMatch(page))
            sum += cents(m.captured(1));
        return sum;
    };
    const qint64 onPage1 = sumOf(page1);
    const qint64 onPage2 = sumOf(page2);
    EXPECT_GT(onPage1, 0);
    EXPECT_GT(onPage2, 0);
    EXPECT_EQ(onPage1 + onPage2, 643000);
    const QRegularExpressionMatch carriedOut =
        QRegularExpression(QStringLiteral(R"(Übertrag auf Seite 2: +([\d.,]+) €)")).match(page1);
    const QRegularExpressionMatch carriedIn =
        QRegularExpression(QStringLiteral(R"(Übertrag von Seite 1 +([\d.,]+))")).match(page2);
    ASSERT_TRUE(carriedOut.hasMatch()) << page1.toStdString();
    ASSERT_TRUE(carriedIn.hasMatch()) << page2.toStdString();
    EXPECT_EQ(cents(carriedOut.captured(1)), onPage1);
    EXPECT_EQ(cents(carriedIn.captured(1)), onPage1);
    EXPECT_FALSE(page2.contains("Übertrag auf Seite"));
    // The column titles come again on the new page.
    EXPECT_TRUE(lineWith(page2, {"Menge", "Bezeichnung", "Einzelpreis €", "MwSt", "Betrag €"}));

    // Totals, taxes and payment.
    EXPECT_TRUE(lineWith(page2, {"Summe der Positionen", "6.430,00"}));
    EXPECT_TRUE(lineWith(page2, {"abzüglich Rabatt 5 %", "-321,50"}));
    EXPECT_TRUE(lineWith(page2, {"Gesamtbetrag", "6.108,50 €"}));
    EXPECT_TRUE(lineWith(page2, {"19 % MwSt", "2.284,95", "434,14", "2.719,09"}));
    EXPECT_TRUE(lineWith(page2, {"7 % MwSt", "3.167,67", "221,74", "3.389,41"}));
    EXPECT_TRUE(lineWith(page2, {"Summe", "5.452,62", "655,88", "6.108,50"}));
    EXPECT_TRUE(lineWith(page2, {"Zahlungsart: Überweisung, 14 Tage netto", "6.108,50"}));
    EXPECT_FALSE(page2.contains("Auslagen"));

    // Every page: the company's legal details and the page count; later
    // pages a short head of their own.
    for (const QString &page : {page1, page2}) {
        EXPECT_TRUE(lineWith(page, {"Telefon 0761 2923847", "USt-IdNr. DE287654321"}));
        EXPECT_TRUE(page.contains("Steuernummer 06471/23456"));
    }
    EXPECT_TRUE(page1.contains("Seite 1 von 2"));
    EXPECT_TRUE(page2.contains("Seite 2 von 2"));
    EXPECT_TRUE(lineWith(page2, {"Gasthaus Zur Linde", "Rechnung Nr. 1902 vom 12.12.2026"}));
    EXPECT_FALSE(page1.contains("KOPIE") || page2.contains("KOPIE"));
    EXPECT_FALSE(page1.contains("Storn"));
}

// The same layout for a delivery to a private customer (one page, outlays
// beside the taxed articles) and for a restaurant bill without customer
// (no address, table, cash with change and a second currency).
TEST_F(ReadyLayouts, A4InvoiceShowsWhatEachOrderHas)
{
    const Printed delivery =
        print(3, stationTexts + "order-delivery.xml", "lieferung.pdf", "rechnung-a4.lst");
    ASSERT_EQ(pdfPages(delivery.file), 1);
    const QString d = pdfText(delivery.file);
    EXPECT_TRUE(lineWith(d, {"Frau", "Rechnungs-Nr.", "1877"})) << d.toStdString();
    EXPECT_TRUE(d.contains("Sabine Krüger"));
    EXPECT_TRUE(d.contains("Fraunhoferstraße 17a"));
    EXPECT_TRUE(lineWith(d, {"2", "Pizza Salami, groß", "10,40", "%", "20,80"}));
    EXPECT_TRUE(lineWith(d, {"Summe der Positionen", "38,00"}));
    EXPECT_TRUE(lineWith(d, {"zuzüglich Auslagen", "2,50"}));
    EXPECT_TRUE(lineWith(d, {"Gesamtbetrag", "40,50 €"}));
    EXPECT_TRUE(lineWith(d, {"19 % MwSt", "10,08", "1,92", "12,00"}));
    EXPECT_TRUE(lineWith(d, {"7 % MwSt", "24,30", "1,70", "26,00"}));
    EXPECT_TRUE(lineWith(d, {"Zahlungsart: Online bezahlt", "40,50"}));
    EXPECT_FALSE(d.contains("Übertrag"));
    EXPECT_FALSE(d.contains("Rabatt"));

    const Printed bill =
        print(3, examples + "rechnung-80mm.xml", "restaurant.pdf", "rechnung-a4.lst");
    const QString b = pdfText(bill.file);
    EXPECT_FALSE(b.contains("Hauptstraße 14 · 79098")) << "no customer, no window address";
    EXPECT_TRUE(lineWith(b, {"Tisch", "12"})) << b.toStdString();
    EXPECT_TRUE(lineWith(b, {"1", "Apfelstrudel", "7,40", "%", "7,40"}));
    EXPECT_TRUE(b.contains("mit Vanilleeis · Gang: Dessert"));
    EXPECT_TRUE(lineWith(b, {"Gesamtbetrag", "115,90 €"}));
    EXPECT_TRUE(lineWith(b, {"Zahlungsart: Bar", "120,00"}));
    EXPECT_TRUE(lineWith(b, {"Rückgeld", "4,10"}));
    EXPECT_TRUE(lineWith(b, {"Gesamtbetrag in Schweizer Franken", "108,95 CHF"}));
    EXPECT_FALSE(b.contains("Summe der Positionen")) << "nothing between the lines and the total";
    EXPECT_FALSE(b.contains("Auslagen"));
}

TEST_F(ReadyLayouts, RollReceiptAddsUpAsPrinted)
{
    // Without --layout: the ready 80 mm layout of kind 3.
    const Printed bill = print(3, examples + "rechnung-80mm.xml", "bon.pdf");
    const QString b = pdfText(bill.file);
    EXPECT_TRUE(lineWith(b, {"Rechnung Nr. 1877"})) << b.toStdString();
    EXPECT_TRUE(lineWith(b, {"12.12.2026 20:47 Uhr", "Tisch 12"}));
    EXPECT_TRUE(lineWith(b, {"1", "Schäufele mit Kartoffelsalat", "19,80", "B"}));
    EXPECT_TRUE(lineWith(b, {"Summe €", "115,90"}));
    EXPECT_TRUE(lineWith(b, {"Bar", "120,00"}));
    EXPECT_TRUE(lineWith(b, {"Rückgeld", "4,10"}));
    EXPECT_TRUE(lineWith(b, {"Summe in CHF", "108,95"}));
    EXPECT_TRUE(lineWith(b, {"MwSt 19,0 % von 30,30", "4,84", "A"}));
    EXPECT_TRUE(lineWith(b, {"MwSt 7,0 % von 85,60", "5,60", "B"}));
    EXPECT_TRUE(lineWith(b, {"Netto", "105,46"}));
    EXPECT_FALSE(b.contains("Auslagen"));
    EXPECT_FALSE(b.contains(u'─')) << "rules are lines, not characters";

    const Printed delivery = print(3, stationTexts + "order-delivery.xml", "lieferung.pdf");
    const QString d = pdfText(delivery.file);
    EXPECT_TRUE(lineWith(d, {"2", "Pizza Salami groß", "20,80", "B"})) << d.toStdString();
    // The lines add up to 38,00; the outlays close the gap to the total.
    EXPECT_TRUE(lineWith(d, {"Auslagen", "2,50"}));
    EXPECT_TRUE(lineWith(d, {"Summe €", "40,50"}));
    EXPECT_TRUE(lineWith(d, {"Online bezahlt", "40,50"}));
    EXPECT_FALSE(d.contains("Rückgeld"));
}

// Cancellations, copies and training receipts must be told apart from the
// real bill at a glance, on the roll and on A4.
TEST_F(ReadyLayouts, StornoCopyAndTrainingAreMarked)
{
    struct Case
    {
        const char *name;
        QString layout;
        QString data;
        std::vector<std::pair<QString, QString>> edits;
        QStringList present;
        QStringList absent;
    };
    const QString roll = examples + "rechnung-80mm.xml";
    const QString a4 = examples + "rechnung-a4.xml";
    const QString storno80 = R"(ReNr="1877" FIBUID="1877")";
    const QString stornoA4 = R"(ReNr="1902" FIBUID="1902")";
    const QString why = R"(StornoText="" StornoPers="")";
    const std::vector<Case> cases{
        {"storno on the roll",
         "rechnung-80mm.lst",
         roll,
         {{storno80, R"(ReNr="-1877" FIBUID="1877")"},
          {why, R"(StornoText="doppelt gebucht" StornoPers="Lena")"}},
         {"Storno zu Nr. 1877", "Grund: doppelt gebucht"},
         {"Rechnung Nr.", "KOPIE"}},
        {"copy on the roll",
         "rechnung-80mm.lst",
         roll,
         {{R"(IsKopie="False")", R"(IsKopie="True")"}},
         {"Rechnung Nr. 1877", "KOPIE"},
         {"Storno"}},
        {"training on the roll",
         "rechnung-80mm.lst",
         roll,
         {{R"(Lernmodus="False")", R"(Lernmodus="True")"}},
         {"TRAININGSBELEG", "Trainingsbeleg Nr. 1877"},
         {"Rechnung Nr."}},
        {"storno on A4",
         "rechnung-a4.lst",
         a4,
         {{stornoA4, R"(ReNr="-1902" FIBUID="1902")"},
          {why, R"(StornoText="doppelt gebucht" StornoPers="Lena")"}},
         {"Stornorechnung zu Rechnung Nr. 1902", "Storniert von Lena: doppelt gebucht",
          "zu Rechnung"},
         {"Rechnungs-Nr.", "KOPIE"}},
        {"copy on A4",
         "rechnung-a4.lst",
         a4,
         {{R"(IsKopie="False")", R"(IsKopie="True")"}},
         {"Rechnung Nr. 1902", "KOPIE", "Rechnung Nr. 1902 vom 12.12.2026 – KOPIE"},
         {"Storno"}},
        {"training on A4",
         "rechnung-a4.lst",
         a4,
         {{R"(Lernmodus="False")", R"(Lernmodus="True")"}},
         {"TRAININGSBELEG – keine gültige Rechnung", "Trainingsbeleg Nr. 1902"},
         {"Rechnung Nr. 1902"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = variant(c.data, QStringLiteral("v%1.xml").arg(++n), c.edits);
        const Printed p = print(3, data, QStringLiteral("v%1.pdf").arg(n), c.layout);
        // A title may wrap: the words, not the lines, are what is read.
        const QString text = flowing(pdfText(p.file));
        for (const QString &s : c.present)
            EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
        for (const QString &s : c.absent)
            EXPECT_FALSE(text.contains(s)) << s.toStdString();
    }
}

TEST_F(ReadyLayouts, KitchenTicketIsBigWithEveryMessageAndItsPicture)
{
    // Without --layout: the ready layout of kind 28.
    const Printed p = print(28, examples + "kueche-80mm.xml", "kueche.pdf");
    const QString text = pdfText(p.file);
    const QString flow = flowing(text);
    EXPECT_TRUE(flow.contains("Tisch 14")) << text.toStdString();
    EXPECT_TRUE(lineWith(text, {"Jonas", "19:58"}));
    EXPECT_TRUE(flow.contains("GANG ABRUFEN"));
    EXPECT_TRUE(flow.contains("Hauptgang bitte jetzt (4 Personen)"));
    EXPECT_TRUE(flow.contains("ALLERGIE · PLATZ 2"));
    EXPECT_TRUE(flow.contains("Zöliakie: glutenfrei! Keine Spätzle, dafür Kartoffeln"));
    EXPECT_TRUE(flow.contains("NOTIZ · PLATZ 3"));
    EXPECT_TRUE(flow.contains("Schäufele Platz 3 wie skizziert"));

    // Readable at arm's length: the table about 40 pt, messages about 20 pt
    // (the word boxes are a little taller than the type size).
    EXPECT_GE(wordHeight(p.file, "14"), 36);
    EXPECT_GE(wordHeight(p.file, "Zöliakie:"), 18);
    EXPECT_GE(wordHeight(p.file, "Jonas"), 14);

    // The message picture prints below the messages; a ticket without one
    // keeps no room for it.
    const Printed withPicture = print(28, examples + "kueche-80mm.xml", "bild.png");
    const QString noPicture =
        variant(examples + "kueche-80mm.xml", "ohne-bild.xml", {{R"(PicID="12")", R"(PicID="0")"}});
    const Printed without = print(28, noPicture, "ohne.png");
    const QImage a(withPicture.file);
    const QImage b(without.file);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_EQ(a.width(), 640);
    // 43 mm at 8 dots per mm.
    EXPECT_NEAR(a.height() - b.height(), 344, 2);
    // The picture's strokes are there, in the band the plain ticket lacks.
    int black = 0;
    for (int y = b.height() - 100; y < a.height() - 100; ++y)
        for (int x = 0; x < a.width(); ++x)
            black += qGray(a.pixel(x, y)) < 128;
    EXPECT_GT(black, 5000);

    // The station's own test text: another table, an allergy on a seat.
    const Printed other = print(28, stationTexts + "kitchen-ticket.xml", "test.pdf");
    const QString o = flowing(pdfText(other.file));
    EXPECT_TRUE(o.contains("Tisch 7")) << o.toStdString();
    EXPECT_TRUE(o.contains("Lena"));
    EXPECT_TRUE(o.contains("2x Pizza Salami groß, extra scharf"));
    EXPECT_TRUE(o.contains("ALLERGIE · PLATZ 2")) << o.toStdString();
    EXPECT_TRUE(o.contains("⚠ ALLERGIE ⚠ Gast Platz 2: keine Nüsse!")) << o.toStdString();
}

// A metre of ticket is torn between messages: each piece names table and
// waiter. An allergy is marked as one. Words longer than the line break at
// their syllables, with a hyphen.
TEST_F(ReadyLayouts, KitchenTicketTearsHyphenatesAndMarksAllergies)
{
    const Printed p = print(28, examples + "kueche-80mm.xml", "kueche.pdf");
    const QString flow = flowing(pdfText(p.file));
    EXPECT_EQ(flow.count("Tisch 14 · Jonas"), 3) << flow.toStdString();
    EXPECT_EQ(flow.count("⚠ ALLERGIE ⚠"), 1);
    EXPECT_TRUE(flow.contains("ALLERGIE · PLATZ 2 Tisch 14 · Jonas ⚠ ALLERGIE ⚠ Zöliakie"))
        << flow.toStdString();

    const QString longWords = variant(
        examples + "kueche-80mm.xml", "lang.xml",
        {{"Zöliakie: glutenfrei! Keine Spätzle, dafür Kartoffeln",
          "Zwiebelrostbraten ohne Soße wegen Glutenunverträglichkeit"}});
    const QString text = pdfText(print(28, longWords, "lang.pdf").file);
    // The hyphen is drawn where the line breaks; the PDF's text keeps it as
    // the soft hyphen it is.
    QStringList cut; // lines that end inside a word
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (t.endsWith(u'-') || t.endsWith(QChar::SoftHyphen))
            cut << t;
    }
    EXPECT_GE(cut.size(), 2) << text.toStdString();
    QString joined = text;
    joined.replace(QRegularExpression(QStringLiteral("[-\\x{00AD}]\\s*\\n\\s*")), QString());
    // Joined at the hyphens, the words are whole: none was cut without one.
    EXPECT_TRUE(flowing(joined).contains("Zwiebelrostbraten ohne Soße wegen Glutenunverträglichkeit"))
        << text.toStdString();
}

TEST_F(ReadyLayouts, WaiterSlipOnTheRollListsEveryGroupAndTheSums)
{
    // Without --layout: the ready layout of kind 11.
    const Printed p = print(11, examples + "kellnerumsatz.xml", "kellner.pdf");
    const QString t = pdfText(p.file);
    EXPECT_TRUE(t.contains("Kellnerabrechnung")) << t.toStdString();
    EXPECT_TRUE(t.contains("Lena Brandt"));
    EXPECT_TRUE(lineWith(t, {"12.12.2026 23:55 Uhr", "Kasse 1"}));
    // One line per detail, labelled by its group.
    EXPECT_TRUE(lineWith(t, {"Zahlung", "Bar", "842,10"}));
    EXPECT_TRUE(lineWith(t, {"Zahlung", "EC-Karte", "312,50"}));
    EXPECT_TRUE(lineWith(t, {"Offen", "Tisch 5/2", "18,20"}));
    EXPECT_TRUE(t.contains("Stammtisch Kegelclub"));
    EXPECT_TRUE(lineWith(t, {"Storno", "Rechnung 1861", "8,40"}));
    EXPECT_TRUE(t.contains("falsch gebucht"));
    EXPECT_TRUE(lineWith(t, {"Minderung", "Rechnung 1874", "5,00"}));
    EXPECT_TRUE(lineWith(t, {"Karte", "girocard …4711", "86,40"}));
    EXPECT_TRUE(lineWith(t, {"Karte", "Visa …9921", "130,00"}));
    // A cancelled article: quantity times its unit price.
    EXPECT_TRUE(lineWith(t, {"Art.-Storno", "2 × Apfelschorle 0,4 l", "7,80"}));
    EXPECT_TRUE(flowing(t).contains("7,80 je 3,90 vor Bon: falsch getippt"));
    EXPECT_TRUE(flowing(t).contains("7,40 je 7,40 · Rechnung 1870 nach Bon: Gast unzufrieden"));
    EXPECT_EQ(t.count(QRegularExpression(QStringLiteral("(^|\\n) *Zahlung "))), 3);
    EXPECT_EQ(t.count(QRegularExpression(QStringLiteral("(^|\\n) *Karte "))), 4);
    // The sums.
    EXPECT_TRUE(lineWith(t, {"Zahlungen", "1.284,60"}));
    EXPECT_TRUE(lineWith(t, {"offene Tische", "65,00"}));
    EXPECT_TRUE(lineWith(t, {"abzüglich Trinkgeld", "-64,20"}));
    EXPECT_TRUE(lineWith(t, {"abzüglich Auslagen", "-12,00"}));
    EXPECT_TRUE(lineWith(t, {"Umsatz", "1.273,40"}));
    EXPECT_TRUE(lineWith(t, {"Stornos (3)", "23,60"}));
    EXPECT_TRUE(lineWith(t, {"Minderungen", "5,00"}));
    EXPECT_TRUE(lineWith(t, {"Tische 31 · Gäste 74"}));
    EXPECT_TRUE(lineWith(t, {"Barabgabe", "765,90"}));
    EXPECT_TRUE(t.contains("Unterschrift Lena Brandt"));

    // An interim print is no settlement: other title, nothing to sign; a
    // group the layout does not know still shows its amount.
    const QString interim = variant(examples + "kellnerumsatz.xml", "zwischen.xml",
                                    {{R"(IsAbrechnung="True")", R"(IsAbrechnung="False")"},
                                     {R"(Typ="4" Tisch="8")", R"(Typ="9" Tisch="8")"}});
    const QString i = pdfText(print(11, interim, "zwischen.pdf").file);
    EXPECT_TRUE(i.contains("Kellnerumsatz")) << i.toStdString();
    EXPECT_TRUE(i.contains("Zwischenstand – keine Abrechnung"));
    EXPECT_FALSE(i.contains("Kellnerabrechnung"));
    EXPECT_FALSE(i.contains("Unterschrift"));
    EXPECT_FALSE(i.contains("Minderung "));
    EXPECT_TRUE(lineWith(i, {"Typ 9", "5,00"}));

    // The station's test text.
    const QString s = pdfText(print(11, stationTexts + "waiter-revenue.xml", "test.pdf").file);
    EXPECT_TRUE(lineWith(s, {"Zahlung", "EC-Karte", "442,50"})) << s.toStdString();
    EXPECT_TRUE(lineWith(s, {"Art.-Storno", "1 × Tiramisu", "4,40"}));
    EXPECT_TRUE(lineWith(s, {"Umsatz", "1.208,40"}));
    EXPECT_TRUE(lineWith(s, {"Barabgabe", "1.210,00"}));
    EXPECT_FALSE(s.contains("offene Tische")) << "no open tables, no line for them";
}

TEST_F(ReadyLayouts, WaiterReportOnA4ListsEveryGroupAndTheSums)
{
    const Printed p =
        print(11, examples + "kellnerumsatz.xml", "kellner-a4.pdf", "kellnerumsatz-a4.lst");
    ASSERT_EQ(pdfPages(p.file), 1);
    const QString t = pdfText(p.file);
    EXPECT_TRUE(lineWith(t, {"Gasthaus Zur Linde", "Kellnerabrechnung"})) << t.toStdString();
    EXPECT_TRUE(lineWith(t, {"Kellner", "Lena Brandt"}));
    EXPECT_TRUE(lineWith(t, {"Datum", "12.12.2026, 23:55 Uhr"}));
    EXPECT_TRUE(lineWith(t, {"Art", "Rechnung", "Tisch", "Angaben", "Betrag €"}));
    EXPECT_TRUE(lineWith(t, {"Zahlung", "Kreditkarte", "130,00"}));
    EXPECT_TRUE(lineWith(t, {"offener Tisch", "5/2", "Stammtisch Kegelclub", "18,20"}));
    EXPECT_TRUE(lineWith(t, {"Rechnungsstorno", "1861", "falsch gebucht", "8,40"}));
    EXPECT_TRUE(lineWith(t, {"Minderung", "1874", "5,00"}));
    EXPECT_TRUE(lineWith(t, {"Kartenzahlung", "Visa **** **** **** 9921, M. Schneider", "130,00"}));
    EXPECT_TRUE(
        lineWith(t, {"Artikelstorno", "1870", "1 × Apfelstrudel (Art.-Nr. 160) à 7,40", "7,40"}));
    EXPECT_TRUE(
        lineWith(t, {"Artikelstorno", "2 × Apfelschorle 0,4 l (Art.-Nr. 51) à 3,90", "7,80"}));
    EXPECT_TRUE(t.contains("nach Bon: Gast unzufrieden"));
    EXPECT_TRUE(lineWith(t, {"Umsatz", "1.273,40"}));
    EXPECT_TRUE(lineWith(t, {"bediente Tische", "31"}));
    EXPECT_TRUE(lineWith(t, {"Gäste", "74"}));
    EXPECT_TRUE(lineWith(t, {"Barabgabe", "765,90 €"}));
    EXPECT_TRUE(lineWith(t, {"Unterschrift Lena Brandt", "Geld erhalten (Unterschrift)"}));
    EXPECT_TRUE(t.contains("Seite 1 von 1"));
}

// Totals of four and five digits are as wide as the amount column of the
// roll or wider; they must never be wrapped inside the number, on the roll
// and on A4, in the total, the payment and the tax line alike.
TEST_F(ReadyLayouts, LargeAmountsStayWholeOnOneLine)
{
    const struct
    {
        QString brutto, roll, a4;
    } totals[] = {{"1234,56", "1234,56", "1.234,56"},
                  {"9876,5", "9876,50", "9.876,50"},
                  {"99999,99", "99999,99", "99.999,99"}};
    for (const auto &t : totals) {
        const QString data = variant(
            examples + "rechnung-80mm.xml", "gross.xml",
            {{R"(UmsatzBrutto="115,9")", "UmsatzBrutto=\"" + t.brutto + "\""},
             {R"(Zahlung="103,5375")", R"(Zahlung="100")"},
             {R"(<Steuersatz ID="1" Satz="19" Summe="30,3"/><Steuersatz ID="2" Satz="7" Summe="85,6"/>)",
              R"(<Steuersatz ID="1" Satz="19" Summe=")" + t.brutto + R"("/>)"}});
        // The roll prints amounts as the vocabulary gives them, A4 with
        // thousands separators.
        for (const auto &[layout, shown] :
             {std::pair{"rechnung-80mm.lst", t.roll}, std::pair{"rechnung-a4.lst", t.a4}}) {
            SCOPED_TRACE(QString(shown + u" " + layout).toStdString());
            const Printed p = print(3, data, "gross.pdf", layout);
            const std::vector<Word> words = pdfWords(p.file);
            // Total, payment and the tax rate's gross amount.
            EXPECT_GE(wordCount(words, shown), 3) << pdfText(p.file).toStdString();
            EXPECT_TRUE(overprints(words).isEmpty()) << overprints(words).join(", ").toStdString();
        }
    }
}

// Five payment kinds and all eight tax rates, one of them 0 %: every row
// with a value prints, on the roll and on A4.
TEST_F(ReadyLayouts, EveryPaymentAndEveryTaxRatePrints)
{
    QString taxes, rates;
    const QStringList percent{"19", "7", "0", "10", "5", "16", "13", "2,5"};
    for (int n = 1; n <= 8; ++n) {
        taxes += QStringLiteral(R"(<Steuersatz ID="%1" Satz="%2" Summe="%3"/>)")
                     .arg(n)
                     .arg(percent[n - 1])
                     .arg(QString::number(n * 10) + ",00");
        rates +=
            QStringLiteral(R"(<Steuersatz ID="%1" Name="Satz %1" MwStSatz="%2" Standard="False"/>)")
                .arg(n)
                .arg(percent[n - 1]);
    }
    QString payments;
    const QStringList kinds{"Bar", "EC-Karte", "Gutschein", "Kreditkarte", "Rechnung"};
    for (int n = 0; n < 5; ++n)
        payments +=
            QStringLiteral(R"(<Zahlart Zahlart="%1" ZAStr="%2" Curr="EUR" Kurs="1" Zahlung="20"/>)")
                .arg(n + 1)
                .arg(kinds[n]);
    const QString data = variant(
        examples + "rechnung-80mm.xml", "acht.xml",
        {{R"(UmsatzBrutto="115,9")", R"(UmsatzBrutto="360")"},
         {R"(<Steuersatz ID="1" Satz="19" Summe="30,3"/><Steuersatz ID="2" Satz="7" Summe="85,6"/>)",
          taxes},
         {R"(<Steuersatz ID="1" Name="MwSt. 19 %" MwStSatz="19" Standard="True"/><Steuersatz ID="2" Name="MwSt. 7 %" MwStSatz="7" Standard="False"/>)",
          rates},
         {R"(<Zahlart Zahlart="1" ZAStr="Bar" Curr="EUR" Kurs="1" Zahlung="103,5375"/>)",
          payments}});

    const Printed roll = print(3, data, "acht.pdf");
    const QString r = pdfText(roll.file);
    for (const QString &kind : kinds)
        EXPECT_TRUE(lineWith(r, {kind, "72,00"})) << kind.toStdString() << "\n" << r.toStdString();
    EXPECT_FALSE(r.contains("Rückgeld"));
    EXPECT_TRUE(lineWith(r, {"MwSt 0,0 % von 30,00", "0,00", "C"})) << r.toStdString();
    EXPECT_TRUE(lineWith(r, {"MwSt 2,5 % von 80,00", "1,95", "H"}));
    for (int n = 1; n <= 8; ++n)
        EXPECT_TRUE(r.contains(QStringLiteral(" von %1,00").arg(n * 10))) << n;
    EXPECT_FALSE(r.contains("Auslagen"));

    const Printed a4 = print(3, data, "acht-a4.pdf", "rechnung-a4.lst");
    const QString a = pdfText(a4.file);
    for (const QString &kind : kinds)
        EXPECT_TRUE(lineWith(a, {"Zahlungsart: " + kind, "72,00"})) << kind.toStdString() << "\n"
                                                                    << a.toStdString();
    EXPECT_TRUE(lineWith(a, {"0 % MwSt", "30,00", "0,00", "30,00"})) << a.toStdString();
    EXPECT_TRUE(lineWith(a, {"2,5 % MwSt", "78,05", "1,95", "80,00"}));
    EXPECT_TRUE(lineWith(a, {"Summe", "360,00"}));
    EXPECT_FALSE(a.contains("Auslagen"));
}

// The table line is 40 pt: takeaway, three-digit tables and a guest's name
// need more than one line, and the waiter, time and date must move below
// it rather than be printed over.
TEST_F(ReadyLayouts, KitchenTicketHeadNeverPrintsOverItself)
{
    const struct
    {
        const char *name;
        QString tisch, gast, shows;
    } cases[] = {
        {"ohne Tisch", "0", "", "ohne Tisch"},
        {"dreistelliger Tisch", "123", "", "Tisch 123"},
        {"Gast statt Tisch", "0", "Familie Müller-Lüdenscheidt", "Familie Müller-Lüdenscheidt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = variant(examples + "kueche-80mm.xml", "kopf.xml",
                                     {{R"(Tisch="14")", "Tisch=\"" + c.tisch + "\""},
                                      {R"(GastName="")", "GastName=\"" + c.gast + "\""}});
        const Printed p = print(28, data, "kopf.pdf");
        const QString text = pdfText(p.file);
        // Long names may wrap, but at their words or hyphens.
        EXPECT_TRUE(QString(text)
                        .remove(QRegularExpression(QStringLiteral("\\s")))
                        .contains(QString(c.shows).remove(u' ')))
            << text.toStdString();
        EXPECT_TRUE(lineWith(text, {"Jonas", "19:58"})) << text.toStdString();
        EXPECT_TRUE(text.contains("12.12.2026"));
        const QStringList over = overprints(pdfWords(p.file));
        EXPECT_TRUE(over.isEmpty()) << over.join(", ").toStdString();
    }
}

// A delivery order prints where to go on the bill, the invoice and the
// driver's slip: every line that has a value and none that has not, long
// addresses wrapped rather than printed over.
TEST_F(ReadyLayouts, DeliveryAddressOnBillInvoiceAndDriverSlip)
{
    const QString delivery = stationTexts + "order-delivery.xml";
    const QString customer =
        R"(Name1="Sabine" Name2="Krüger" Name3="" Name4="" HausNr="17a" PLZ="80469" Strasse="Fraunhoferstraße" Ort="München" Weg="Hinterhaus, 3. Stock" Bezirk="Isarvorstadt")";
    const QString longAddress = variant(
        delivery, "lang.xml",
        {{customer,
          R"(Name1="Maximiliane-Theodora" Name2="Schwarzenberg-Lüdenscheidt" Name3="c/o Ingenieurbüro Hofmann &amp; Söhne" Name4="" HausNr="117a-119c" PLZ="80469" Strasse="Erzherzog-Johann-von-Österreich-Straße" Ort="München-Ludwigsvorstadt-Isarvorstadt" Weg="Durch die Toreinfahrt, zweiter Hinterhof links, Aufzug bis zum 5. Stock, dann Treppe" Bezirk="Isarvorstadt")"},
         {R"(Info="Bitte zweimal klingeln")",
          R"(Info="Bitte NICHT klingeln, Baby schläft; anrufen unter 0171 2345678, wir kommen runter")"}});
    const QString bare =
        variant(delivery, "knapp.xml",
                {{R"(Weg="Hinterhaus, 3. Stock" Bezirk="Isarvorstadt")", R"(Weg="" Bezirk="")"},
                 {R"(Telefon="089 2345678")", R"(Telefon="")"},
                 {R"(Info="Bitte zweimal klingeln" Vorbest="12.12.2026 19:15:00" Fahrer="Jonas")",
                  R"(Info="" Vorbest="" Fahrer="")"}});

    // The roll bill: the whole block, in this order.
    const QString roll = flowing(pdfText(print(3, delivery, "lieferung.pdf").file));
    EXPECT_TRUE(
        roll.contains("Lieferung an Frau Sabine Krüger Fraunhoferstraße 17a 80469 München "
                      "Bezirk: Isarvorstadt Weg: Hinterhaus, 3. Stock Tel. 089 2345678 "
                      "Info: Bitte zweimal klingeln Fahrer: Jonas Vorbestellt für 19:15 Uhr"))
        << roll.toStdString();
    const QString rollBare = flowing(pdfText(print(3, bare, "knapp.pdf").file));
    EXPECT_TRUE(
        rollBare.contains("Lieferung an Frau Sabine Krüger Fraunhoferstraße 17a 80469 München 2"))
        << rollBare.toStdString();
    for (const char *absent : {"Bezirk", "Weg:", "Tel. 089 2", "Info:", "Fahrer:", "Vorbestellt"})
        EXPECT_FALSE(rollBare.contains(absent)) << absent;
    // A restaurant bill has no customer address and no block.
    EXPECT_FALSE(
        pdfText(print(3, examples + "rechnung-80mm.xml", "tisch.pdf").file).contains("Lieferung"));

    // The driver's slip: the address large, what to collect and how.
    const Printed slip = print(3, delivery, "fahrer.pdf", "fahrer-80mm.lst");
    const QString f = pdfText(slip.file);
    EXPECT_TRUE(lineWith(f, {"Lieferung", "Nr. 1877"})) << f.toStdString();
    EXPECT_TRUE(f.contains("Fahrer: Jonas"));
    EXPECT_TRUE(f.contains("Vorbestellt für 19:15 Uhr"));
    EXPECT_TRUE(lineWith(f, {"Betrag €", "40,50"}));
    EXPECT_TRUE(lineWith(f, {"Online bezahlt", "40,50"}));
    const QString fl = flowing(f);
    for (const char *s :
         {"Frau Sabine Krüger Fraunhoferstraße 17a 80469 München Tel. 089 2345678",
          "Isarvorstadt · Planquadrat C4", "Weg: Hinterhaus, 3. Stock",
          "Info: Bitte zweimal klingeln", "2 Pizza Salami groß (extra scharf)", "4 Cola 1,0l"})
        EXPECT_TRUE(fl.contains(s)) << s;
    EXPECT_GE(wordHeight(slip.file, "Fraunhoferstraße"), 18); // 16 pt, readable in the car

    // The invoice: the address in the window, the notes under the title.
    const QString a4 = flowing(pdfText(print(3, delivery, "a4.pdf", "rechnung-a4.lst").file));
    EXPECT_TRUE(
        a4.contains("Lieferung für 12.12.2026, 19:15 Uhr · Bezirk Isarvorstadt · Weg: "
                    "Hinterhaus, 3. Stock · Tel. 089 2345678 · Info: Bitte zweimal klingeln"))
        << a4.toStdString();
    const QString a4Bare = pdfText(print(3, bare, "a4-knapp.pdf", "rechnung-a4.lst").file);
    EXPECT_FALSE(a4Bare.contains("Lieferung ·") || a4Bare.contains("Lieferung für"))
        << a4Bare.toStdString();

    // A customer known by address alone still gets it on every layout.
    const QString nameless = variant(
        delivery, "ohne-name.xml",
        {{R"(Anrede="Frau" Name1="Sabine" Name2="Krüger")", R"(Anrede="" Name1="" Name2="")"}});
    for (const QString layout : {"rechnung-80mm.lst", "rechnung-a4.lst", "fahrer-80mm.lst"}) {
        const QString text = pdfText(print(3, nameless, "ohne-name.pdf", layout).file);
        EXPECT_TRUE(text.contains("Fraunhoferstraße 17a")) << layout.toStdString() << "\n"
                                                           << text.toStdString();
    }

    // A long address wraps on all three, never over anything, and keeps
    // every word.
    for (const QString layout : {"rechnung-80mm.lst", "rechnung-a4.lst", "fahrer-80mm.lst"}) {
        SCOPED_TRACE(layout.toStdString());
        const Printed p = print(3, longAddress, "lang.pdf", layout);
        const std::vector<Word> words = pdfWords(p.file);
        EXPECT_TRUE(overprints(words).isEmpty()) << overprints(words).join(", ").toStdString();
        const QString text = flowing(pdfText(p.file));
        for (const char *s : {"Erzherzog-", "117a-119c", "zweiter Hinterhof links",
                              "wir kommen runter", "Baby schläft"})
            EXPECT_TRUE(text.contains(s)) << s << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains("40,50"));
    }
}

// A net order: prices come with four decimals, amounts print with two, and
// the tax is said to come on top. A flat-rate package shows its price, what
// was consumed and what goes beyond it; its articles only when it says so.
TEST_F(ReadyLayouts, NetOrdersAndFlatRatePackages)
{
    const QString delivery = stationTexts + "order-delivery.xml";
    const QString net = variant(
        delivery, "netto.xml",
        {{R"(Nettoauftrag="False")", R"(Nettoauftrag="True")"},
         {R"(KomplettName="Tiramisu" NameZusatz="" NameZusatzLang="" OptionenText="" OptionenFaktor="0" Menge="1" Preis="5,2" KomplettPreis="5,2")",
          R"(KomplettName="Tiramisu" NameZusatz="" NameZusatzLang="" OptionenText="" OptionenFaktor="0" Menge="1" Preis="4,8613" KomplettPreis="4,8613")"},
         {R"(<Steuersatz ID="1" Satz="19" Summe="12"/><Steuersatz ID="2" Satz="7" Summe="26"/>)",
          R"(<Steuersatz ID="1" Satz="19" Summe="10,08"/><Steuersatz ID="2" Satz="7" Summe="24,3"/>)"}});
    const QRegularExpression fourDecimals(QStringLiteral("\\d,\\d{4}"));

    const QString roll = pdfText(print(3, net, "netto.pdf").file);
    EXPECT_FALSE(roll.contains(fourDecimals)) << roll.toStdString();
    EXPECT_TRUE(lineWith(roll, {"2", "Pizza Salami groß", "20,80", "B"}));
    EXPECT_TRUE(lineWith(roll, {"1", "Tiramisu", "4,86", "B"}));
    EXPECT_TRUE(lineWith(roll, {"Summe netto", "34,38"}));
    EXPECT_TRUE(lineWith(roll, {"zzgl. MwSt", "3,62"}));
    EXPECT_TRUE(lineWith(roll, {"Summe €", "40,50"}));
    EXPECT_TRUE(lineWith(roll, {"MwSt 19,0 % auf 10,08", "1,92", "A"}));
    EXPECT_TRUE(lineWith(roll, {"MwSt 7,0 % auf 24,30", "1,70", "B"}));

    const QString a4 = pdfText(print(3, net, "netto-a4.pdf", "rechnung-a4.lst").file);
    // A unit price keeps decimals that matter; amounts are in cents.
    EXPECT_TRUE(lineWith(a4, {"2", "Pizza Salami, groß", "10,40", "%", "20,80"}))
        << a4.toStdString();
    EXPECT_TRUE(lineWith(a4, {"1", "Tiramisu", "4,8613", "%", "4,86"}));
    EXPECT_EQ(a4.count(fourDecimals), 1);
    EXPECT_TRUE(lineWith(a4, {"Summe der Positionen netto", "37,66"}));
    EXPECT_TRUE(lineWith(a4, {"zzgl. Umsatzsteuer", "Netto", "MwSt", "Brutto"}));
    EXPECT_TRUE(lineWith(a4, {"19 % MwSt", "10,08", "1,92", "12,00"}));
    EXPECT_FALSE(a4.contains("Enthaltene"));
    // A gross invoice still says the tax is contained.
    EXPECT_TRUE(pdfText(print(3, delivery, "brutto-a4.pdf", "rechnung-a4.lst").file)
                    .contains("Enthaltene Umsatzsteuer"));

    const QString package =
        R"(<Pauschale Name="Buffet pro Person" MehrTitel="Mehrverbrauch Getränke" Betrag="30" Umsatz="38" ShowArtikel="%1"/><Kunde )";
    const std::pair<QString, QString> colaInPackage{
        R"(Menge="4" Preis="3" KomplettPreis="3" Gang="0" Faktor="1" Stufe="0" IsPauschal="False")",
        R"(Menge="4" Preis="3" KomplettPreis="3" Gang="0" Faktor="1" Stufe="0" IsPauschal="True")"};
    for (const bool show : {false, true}) {
        SCOPED_TRACE(show ? "articles shown" : "articles hidden");
        const QString data =
            variant(delivery, "pauschale.xml",
                    {{"<Kunde ", package.arg(show ? "True" : "False")}, colaInPackage});
        const QString r = pdfText(print(3, data, "pauschale.pdf").file);
        EXPECT_TRUE(lineWith(r, {"Buffet pro Person", "30,00"})) << r.toStdString();
        EXPECT_TRUE(r.contains("verbraucht 38,00"));
        EXPECT_TRUE(lineWith(r, {"Mehrverbrauch Getränke", "8,00"}));
        EXPECT_EQ(r.contains("Cola"), show);
        EXPECT_TRUE(r.contains("Tiramisu"));
        const QString a = pdfText(print(3, data, "pauschale-a4.pdf", "rechnung-a4.lst").file);
        EXPECT_TRUE(lineWith(a, {"Pauschale: Buffet pro Person (verbraucht 38,00)", "30,00"}))
            << a.toStdString();
        EXPECT_TRUE(lineWith(a, {"Mehrverbrauch Getränke", "8,00"}));
        EXPECT_EQ(a.contains("Cola"), show);
    }
}

// A cancellation comes with negative amounts, and then with payments
// without an amount: what goes back is the total, by the kinds paid; the
// title names the cancelled bill as such.
TEST_F(ReadyLayouts, CancellationShowsTheRefund)
{
    const QString storno = variant(
        stationTexts + "order-delivery.xml", "storno.xml",
        {{R"(ReNr="1877")", R"(ReNr="-1877")"},
         {R"(UmsatzBrutto="38" UmsatzNetto="34,38" Auslagen="2,5")",
          R"(UmsatzBrutto="-38" UmsatzNetto="-34,38" Auslagen="-2,5")"},
         {R"(<Steuersatz ID="1" Satz="19" Summe="12"/><Steuersatz ID="2" Satz="7" Summe="26"/>)",
          R"(<Steuersatz ID="1" Satz="19" Summe="-12"/><Steuersatz ID="2" Satz="7" Summe="-26"/>)"},
         {R"(<Zahlart Zahlart="3" ZAStr="Online bezahlt" Curr="EUR" Kurs="1" Zahlung="100"/>)",
          R"(<Zahlart Zahlart="3" ZAStr="Online bezahlt" Curr="EUR" Kurs="1" Zahlung="60"/><Zahlart Zahlart="1" ZAStr="Bar" Curr="EUR" Kurs="1" Zahlung="40"/>)"}});
    const struct
    {
        const char *layout;
        QStringList lines;
        QString title;
    } cases[] = {
        {"rechnung-80mm.lst", {"Erstattung", "-40,50"}, "Storno zu Nr. 1877"},
        {"rechnung-a4.lst",
         {"Erstattung: Online bezahlt, Bar", "-40,50"},
         "Stornorechnung zu Rechnung Nr. 1877"},
        {"fahrer-80mm.lst", {"Storno", "zu Nr. 1877"}, "Erstatten € 40,50"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        const QString t = pdfText(print(3, storno, "storno.pdf", c.layout).file);
        EXPECT_TRUE(flowing(t).contains(c.title)) << t.toStdString();
        EXPECT_TRUE(lineWith(t, c.lines)) << t.toStdString();
        EXPECT_FALSE(t.contains("0,00")) << "no payment of nothing";
        // No payment kind stands alone on its line without an amount.
        for (const char *kind : {"Online bezahlt", "Bar"})
            EXPECT_FALSE(
                t.contains(QRegularExpression(QStringLiteral("(^|\\n) *%1 *(\\n|$)").arg(kind))))
                << kind;
    }
}

// Every XML example of the layout docs, printed with the example data: the
// complete example is a file of layouts/examples, the pieces are put into the
// smallest layout around them. Not one warning: every name exists.
TEST_F(ReadyLayouts, EveryExampleInTheDocsPrintsWithoutWarning)
{
    const QString fileExample = examples + "beispiel-80mm.lst";
    const QRegularExpression block(QStringLiteral("```xml\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression firstElement(QStringLiteral("^\\s*<([a-z-]+)"));
    const QString head = QStringLiteral(R"(<layout version="1" kind="list">
<paper size="roll" width="80" printable-width="72"/>
)");
    int n = 0, complete = 0;
    for (const char *doc : {"layout-format.md", "layout-vocabulary.md", "layout-expressions.md"}) {
        const QString text = QString::fromUtf8(readFile(sourceDir + "/docs/" + doc));
        for (const QRegularExpressionMatch &m : block.globalMatch(text)) {
            QString xml = m.captured(1);
            xml.remove(QRegularExpression(QStringLiteral("(?m)^\\.\\.\\.\\n")));
            const QString root = firstElement.match(QString(xml).remove(
                QRegularExpression(QStringLiteral("^<\\?xml[^>]*>\\s*(<!--.*?-->\\s*)?"),
                                   QRegularExpression::DotMatchesEverythingOption))).captured(1);
            SCOPED_TRACE(std::string(doc) + ": " + xml.left(80).toStdString());
            QString layout;
            if (root == u"layout") {
                layout = xml;
                if (xml.startsWith(u"<?xml")) {
                    ++complete;
                    EXPECT_EQ(xml, QString::fromUtf8(readFile(fileExample)))
                        << "the complete example differs from " << fileExample.toStdString();
                }
            } else if (root == u"text" || root == u"line" || root == u"barcode" ||
                       root == u"picture" || root == u"box") {
                layout = head + "<report-header>\n" + xml + "</report-header>\n</layout>\n";
            } else if (root.endsWith(u"-row")) {
                // A table needs a record row, between its header and footer rows.
                QString rows = xml;
                if (!rows.contains(u"<record-row")) {
                    const qsizetype footer = rows.indexOf(u"<footer-row");
                    rows.insert(footer < 0 ? rows.size() : footer,
                                QStringLiteral("<record-row><cell/></record-row>\n"));
                }
                layout = head + R"(<table><column width="*"/><column width="18"/>)" + rows +
                         "</table>\n</layout>\n";
            } else {
                layout = head + xml + "</layout>\n";
            }
            // The kitchen's names need a kitchen ticket.
            const bool kitchen = xml.contains(u"Info.");
            const QString file = dir.filePath(QStringLiteral("doc%1.lst").arg(++n));
            ASSERT_TRUE(writeFile(file, layout.toUtf8()));
            const Result r = runTool(
                {"render", "--kind", kitchen ? "28" : "3", "--data",
                 examples + (kitchen ? "kueche-80mm.xml" : "rechnung-80mm.xml"), "--locale",
                 "de_DE", "--layout", file, "--out", dir.filePath(QStringLiteral("doc%1.pdf").arg(n))});
            EXPECT_EQ(r.exitCode, 0) << layout.toStdString() << r.err.constData();
            EXPECT_FALSE(r.err.contains("Warnung")) << layout.toStdString() << r.err.constData();
        }
    }
    EXPECT_EQ(complete, 1);
    EXPECT_GT(n, complete); // the pieces were found too
}

// What a bill says follows what the order is: a delivery thanks for the
// order, a hall rental with an address is no delivery, and what a card pays
// beyond the total is a tip, not change.
TEST_F(ReadyLayouts, BillsAreWordedAfterTheOrder)
{
    const QString delivery = stationTexts + "order-delivery.xml";
    const QString inHouse = examples + "rechnung-80mm.xml";
    const QString cash = R"(<Zahlart Zahlart="1" ZAStr="Bar" Curr="EUR" Kurs="1" Zahlung="103,5375"/>)";
    const struct
    {
        const char *name;
        QString data;
        std::vector<std::pair<QString, QString>> edits;
        const char *layout;
        QStringList present;
        QStringList absent;
    } cases[] = {
        {"delivery", delivery, {}, "rechnung-80mm.lst",
         {"Lieferung an", "Vielen Dank für Ihre Bestellung!"}, {"Besuch"}},
        {"in-house with an address", delivery,
         {{R"(Outdoor="True")", R"(Outdoor="False")"}}, "rechnung-80mm.lst",
         {"Kunde", "Vielen Dank für Ihren Besuch!"}, {"Lieferung an", "Bestellung!"}},
        {"cash over the total", inHouse, {}, "rechnung-80mm.lst", {"Rückgeld"}, {"Trinkgeld"}},
        {"card over the total on the roll", inHouse,
         {{cash, R"(<Zahlart Zahlart="4" ZAStr="EC-Karte" Curr="EUR" Kurs="1" Zahlung="103,5375"/>)"}},
         "rechnung-80mm.lst", {"Trinkgeld"}, {"Rückgeld"}},
        {"card over the total on A4", inHouse,
         {{cash, R"(<Zahlart Zahlart="4" ZAStr="EC-Karte" Curr="EUR" Kurs="1" Zahlung="103,5375"/>)"}},
         "rechnung-a4.lst", {"Trinkgeld"}, {"Rückgeld"}},
        {"card and cash over the total", inHouse,
         {{cash, R"(<Zahlart Zahlart="4" ZAStr="EC-Karte" Curr="EUR" Kurs="1" Zahlung="50"/><Zahlart Zahlart="1" ZAStr="Bar" Curr="EUR" Kurs="1" Zahlung="53,5375"/>)"}},
         "fahrer-80mm.lst", {"Rückgeld"}, {"Trinkgeld"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = variant(c.data, QStringLiteral("w%1.xml").arg(++n), c.edits);
        const QString text = flowing(pdfText(print(3, data, QStringLiteral("w%1.pdf").arg(n), c.layout).file));
        for (const QString &s : c.present)
            EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
        for (const QString &s : c.absent)
            EXPECT_FALSE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
    }
}

// The heads of bill and waiter's slip with what real shops send: tables
// with seats up to four digits beside the date, no company data.
TEST_F(ReadyLayouts, HeadsHoldLongTablesAndNoTillZero)
{
    for (const QString table : {"123", "9999"}) {
        SCOPED_TRACE(table.toStdString());
        const QString data =
            variant(examples + "rechnung-80mm.xml", "tisch.xml",
                    {{R"(Tisch="12" Platz="0")", "Tisch=\"" + table + "\" Platz=\"45\""}});
        const Printed p = print(3, data, "tisch.pdf");
        const std::vector<Word> words = pdfWords(p.file);
        EXPECT_TRUE(overprints(words).isEmpty()) << overprints(words).join(", ").toStdString();
        const QString text = pdfText(p.file);
        // The whole table on one line, beside the date.
        EXPECT_TRUE(lineWith(text, {"12.12.2026", "20:47 Uhr", "Tisch " + table + "/45"}))
            << text.toStdString();
    }

    // An open table with a seat on the waiter's slips: whole, on its line.
    const QString open = variant(examples + "kellnerumsatz.xml", "offen.xml",
                                 {{R"(Tisch="5" Platz="2")", R"(Tisch="9999" Platz="45")"}});
    for (const QString layout : {"kellnerumsatz-80mm.lst", "kellnerumsatz-a4.lst"}) {
        SCOPED_TRACE(layout.toStdString());
        const Printed p = print(11, open, "offen.pdf", layout);
        const std::vector<Word> words = pdfWords(p.file);
        EXPECT_TRUE(overprints(words).isEmpty()) << overprints(words).join(", ").toStdString();
        EXPECT_TRUE(lineWith(pdfText(p.file), {"9999/45", "18,20"}))
            << pdfText(p.file).toStdString();
    }

    // A job without company data: no till 0 on the slip or the A4 report.
    QString xml = QString::fromUtf8(readFile(examples + "kellnerumsatz.xml"));
    xml.remove(QRegularExpression(QStringLiteral("<firmendaten [^>]*/>")));
    const QString path = dir.filePath("ohne-firma.xml");
    ASSERT_TRUE(writeFile(path, xml.toUtf8()));
    for (const QString layout : {"kellnerumsatz-80mm.lst", "kellnerumsatz-a4.lst"}) {
        const QString t = pdfText(print(11, path, "ohne-firma.pdf", layout).file);
        EXPECT_TRUE(t.contains("Lena Brandt")) << t.toStdString();
        EXPECT_FALSE(t.contains("Kasse")) << layout.toStdString() << "\n" << t.toStdString();
    }
}
