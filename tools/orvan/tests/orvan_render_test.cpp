#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "run_tool.h"

#include <gtest/gtest.h>

namespace {

// The text of a PDF as pdftotext lays it out; from a file or from bytes.
QString pdfText(const QString &file, const QByteArray &pdf = {})
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    p.write(pdf);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QString layouts = QStringLiteral(ORVAN_SOURCE_DIR "/layouts");
const QString receipt = layouts + QStringLiteral("/rechnung-80mm.lst");
const QString receiptXml = layouts + QStringLiteral("/examples/rechnung-80mm.xml");
const QString receiptVars = layouts + QStringLiteral("/examples/rechnung-80mm.vars");

QStringList receiptArgs(const QString &out)
{
    return {"render", "--layout",  receipt,    "--kind", "3",     "--data", receiptXml,
            "--vars", receiptVars, "--locale", "de_DE",  "--out", out};
}

} // namespace

TEST(OrvanRender, ReceiptReadsAsTheGuestGetsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath("rechnung.pdf");
    const Result r = runTool(receiptArgs(pdf));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, QFile::encodeName(pdf) + '\n');
    EXPECT_FALSE(r.err.contains("Warnung")) << r.err.constData();

    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("Gasthaus Zur Linde")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Hauptstraße 14"));
    EXPECT_TRUE(lineWith(text, {"Rechnung Nr. 1877"}));
    EXPECT_TRUE(lineWith(text, {"12.12.2026", "20:47 Uhr", "Tisch 12"}));
    EXPECT_TRUE(lineWith(text, {"2", "Käsespätzle", "31,00", "B"}));
    EXPECT_TRUE(lineWith(text, {"1", "Flädlesuppe", "5,90", "B"}));
    EXPECT_TRUE(lineWith(text, {"Summe €", "115,90"}));
    EXPECT_TRUE(lineWith(text, {"Bar", "120,00"}));
    EXPECT_TRUE(lineWith(text, {"Rückgeld", "4,10"}));
    EXPECT_TRUE(lineWith(text, {"MwSt 19,0 % von 30,30", "4,84", "A"}));
    EXPECT_TRUE(lineWith(text, {"Netto", "105,46"}));
    EXPECT_TRUE(text.contains("Vielen Dank für Ihren Besuch!"));
    // The option's own line is filtered out (its price is in the main line);
    // the option shows once, under its article.
    EXPECT_EQ(text.count("mit Röstzwiebeln"), 1);
    // Conditions drop what the bill does not have: no third tax rate, no
    // discount, no storno or copy mark.
    EXPECT_FALSE(text.contains("MwSt  %"));
    EXPECT_FALSE(text.contains("Rabatt"));
    EXPECT_FALSE(text.contains("KOPIE"));
    EXPECT_FALSE(text.contains("Grund:"));

    // "-" writes the same document to standard output, and names no file.
    const Result piped = runTool(receiptArgs("-"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err.constData();
    ASSERT_TRUE(piped.out.startsWith("%PDF-"));
    EXPECT_EQ(pdfText("-", piped.out), text);
}

TEST(OrvanRender, PngHasTheDotsOfThePrinter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Result r = runTool(receiptArgs(dir.filePath("bon.png")));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, QFile::encodeName(dir.filePath("bon.png")) + '\n');
    const QImage page(dir.filePath("bon.png"));
    ASSERT_FALSE(page.isNull());
    // 80 mm at 203 dpi: the 8 dots per millimetre of a receipt printer.
    EXPECT_EQ(page.width(), 640);
    EXPECT_GT(page.height(), page.width());

    // The printer file's resolution and colour depth apply; its target does
    // not: --out says where the pages go.
    const QString printer = dir.filePath("rechnung-80mm.lsp");
    ASSERT_TRUE(writeFile(printer, R"(<printer version="1" output="png" target="woanders/" )"
                                   R"(dpi="300" monochrome="true"/>)"));
    QStringList args = receiptArgs(dir.filePath("thermo.png"));
    args << "--printer" << printer;
    const Result mono = runTool(args);
    ASSERT_EQ(mono.exitCode, 0) << mono.err.constData();
    const QImage thermo(dir.filePath("thermo.png"));
    ASSERT_FALSE(thermo.isNull());
    EXPECT_EQ(thermo.width(), 945); // 80 / 25.4 * 300
    EXPECT_EQ(thermo.depth(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("woanders")));
}

TEST(OrvanRender, VarsFileBlocksAreTheDocumentAndItsRecords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString layout = dir.filePath("probe.lst");
    ASSERT_TRUE(writeFile(layout, R"(<?xml version="1.0" encoding="UTF-8"?>
<layout version="1" kind="list">
  <font size="8"/>
  <paper size="roll" width="120"/>
  <report-header>
    <text width="120">Kopf {Titel} | {Anzahl + 0.25} | {If(Aktiv, "aktiv", "aus")}</text>
  </report-header>
  <table>
    <column width="120"/>
    <record-row><cell>Satz {Name}: [{Notiz}] {Titel}</cell></record-row>
    <record-row condition="Markiert"><cell>markiert {Name}</cell></record-row>
  </table>
</layout>
)"));
    const QString vars = dir.filePath("probe.vars");
    ASSERT_TRUE(writeFile(vars, "# the document\n"
                                "Titel=A=B\n"
                                "Anzahl:number=2,5\n"
                                "Aktiv:bool=true\n"
                                "Notiz=Vorgabe\n"
                                "\n\n"
                                "Name=eins\n"
                                "Notiz=Zeile 1\\nZeile 2\n"
                                "Markiert:bool=1\n"
                                "\r\n"
                                "# a comment does not end a block, nor start one\n"
                                "Name=zwei\n"
                                "Titel=Eigener Titel\n"));
    const QString pdf = dir.filePath("probe.pdf");
    const auto render = [&](const QString &varsFile) {
        return runTool({"render", "--layout", layout, "--kind", "3", "--data", receiptXml, "--vars",
                        varsFile, "--locale", "de_DE", "--out", pdf});
    };
    const Result r = render(vars);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_FALSE(r.err.contains("Warnung")) << r.err.constData();
    const QString text = pdfText(pdf);
    // Numbers take either separator and print in the locale's.
    EXPECT_TRUE(text.contains("Kopf A=B | 2,75 | aktiv")) << qPrintable(text);
    EXPECT_TRUE(text.contains("Satz eins: [Zeile 1\n")) << qPrintable(text);
    EXPECT_TRUE(lineWith(text, {"Zeile 2] A=B"}));
    EXPECT_TRUE(text.contains("markiert eins"));
    // What a record leaves out is the document's value, or empty; never the
    // value of the record before.
    EXPECT_TRUE(text.contains("Satz zwei: [Vorgabe] Eigener Titel"));
    EXPECT_FALSE(text.contains("markiert zwei"));
    EXPECT_EQ(text.count("Satz "), 2);

    // A file with the document's block alone prints one record.
    const QString headOnly = dir.filePath("kopf.vars");
    ASSERT_TRUE(writeFile(headOnly, "Titel=T\nName=nur\n"));
    const Result single = render(headOnly);
    ASSERT_EQ(single.exitCode, 0) << single.err.constData();
    EXPECT_EQ(pdfText(pdf).count("Satz nur: [] T"), 1) << qPrintable(pdfText(pdf));
}

TEST(OrvanRender, WithoutVarsTheDocumentPrintsItsOwnRecordsAndPicturesComeFromTheLayoutFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage black(40, 40, QImage::Format_RGB32);
    black.fill(Qt::black);
    ASSERT_TRUE(black.save(dir.filePath("logo.png")));
    const QString layout = dir.filePath("zeilen.lst");
    ASSERT_TRUE(writeFile(layout, R"(<?xml version="1.0" encoding="UTF-8"?>
<layout version="1" kind="list">
  <paper size="roll" width="80"/>
  <report-header>
    <picture x="0" width="20" height="20" file="logo.png" fit="stretch"/>
    <text y="21" width="80">{Firmendaten.Name}</text>
  </report-header>
  <table>
    <column width="80"/>
    <record-row><cell>Zeile</cell></record-row>
  </table>
</layout>
)"));
    const QString png = dir.filePath("zeilen.png");
    const Result r = runTool({"render", "--layout", layout, "--kind", "3", "--data", receiptXml,
                              "--locale", "de_DE", "--out", png},
                             {});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // The document's own vocabulary is defined: nothing is unknown.
    EXPECT_FALSE(r.err.contains("Warnung")) << r.err.constData();
    const QImage page(png);
    ASSERT_FALSE(page.isNull());
    // The picture beside the layout was found: its area is black.
    EXPECT_EQ(page.pixel(80, 80), qRgb(0, 0, 0));

    // One record per article line of the document (eleven in the example).
    const Result pdf = runTool({"render", "--layout", layout, "--kind", "3", "--data", receiptXml,
                                "--locale", "de_DE", "--out", "-"});
    ASSERT_EQ(pdf.exitCode, 0) << pdf.err.constData();
    EXPECT_EQ(pdfText("-", pdf.out).count("Zeile"), 11);
}

TEST(OrvanRender, RefusesWithTheReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString broken = dir.filePath("kaputt.lst");
    ASSERT_TRUE(writeFile(broken, "<layout version=\"1\">\n  <text colour=\"rot\"/>\n</layout>\n"));
    const QString badPrinter = dir.filePath("kaputt.lsp");
    ASSERT_TRUE(writeFile(badPrinter, "<printer version=\"1\" output=\"pdf\" dpi=\"300\"/>"));
    const QString badVars = dir.filePath("kaputt.vars");
    ASSERT_TRUE(writeFile(badVars, "A=1\n\nB:bool=vielleicht\n"));
    const QString out = dir.filePath("out.pdf");

    struct Row
    {
        const char *name;
        QStringList args;
        int exitCode;
        const char *reason;
    };
    const QStringList base{"--kind", "3", "--data", receiptXml, "--locale", "de_DE"};
    const Row rows[] = {
        {"broken layout", QStringList{"--layout", broken, "--out", out} + base, 1,
         "kaputt.lst: Zeile 2, Spalte 3: "},
        {"broken printer file",
         QStringList{"--layout", receipt, "--printer", badPrinter, "--out", out} + base, 1,
         "kaputt.lsp: Zeile 1, Spalte 1: Attribut \"dpi\""},
        {"bad vars line", QStringList{"--layout", receipt, "--vars", badVars, "--out", out} + base,
         1, "kaputt.vars, Zeile 3: :bool erwartet 1, 0, true oder false"},
        {"data of another kind",
         {"--layout", receipt, "--kind", "11", "--data", receiptXml, "--out", out},
         1,
         "erwartet \"Kellnerumsatz\""},
        {"missing --kind",
         {"--layout", receipt, "--data", receiptXml, "--out", out},
         2,
         "--kind fehlt"},
        {"missing --out", QStringList{"--layout", receipt} + base, 2, "--out fehlt"},
        {"output of unknown kind",
         QStringList{"--layout", receipt, "--out", dir.filePath("out.txt")} + base, 2,
         "--out erwartet eine Datei auf .pdf oder .png"},
        {"option without value", {"--layout", receipt, "--kind"}, 2, "--kind erwartet einen Wert"},
        {"unknown option", QStringList{"--layout", receipt, "--out", out, "--copies", "2"} + base,
         2, "unbekanntes Argument '--copies'"},
    };
    for (const Row &row : rows) {
        const Result r = runTool(QStringList{"render"} + row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.name;
        EXPECT_TRUE(r.err.contains(row.reason)) << row.name << ": " << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << row.name;
        EXPECT_FALSE(QFileInfo::exists(out)) << row.name;
    }

    // A failed print names the cause and leaves no file behind.
    const Result unwritable =
        runTool(receiptArgs(QStringLiteral(ORVAN_BINARY_DIR "/gibt-es-nicht/rechnung.pdf")));
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_TRUE(unwritable.err.contains("existiert nicht")) << unwritable.err.constData();
    EXPECT_TRUE(unwritable.out.isEmpty());
}

namespace {

const QString stationOrder =
    QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/order-delivery.xml");

QStringList lines(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Without --layout and --vars the job prints with the ready layout of its kind
// and the document's own values, as the print server prints it.
TEST(OrvanRender, StationTextPrintsWithTheReadyLayoutOfItsKind)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("bon.pdf");
    const Result r = runTool(
        {"render", "--kind", "3", "--data", stationOrder, "--locale", "de_DE", "--out", pdf});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString text = pdfText(pdf);
    EXPECT_TRUE(lineWith(text, {"Rechnung Nr. 1877"})) << text.toStdString();
    EXPECT_TRUE(lineWith(text, {"2", "Pizza Salami groß", "20,80"})) << text.toStdString();
    EXPECT_TRUE(lineWith(text, {"Summe", "40,50"}));
    EXPECT_TRUE(lineWith(text, {"Netto", "34,38"}));

    const Result none = runTool({"render", "--kind", "5", "--data", stationOrder, "--out", pdf});
    EXPECT_EQ(none.exitCode, 1);
}

// The listing is what a layout receives: the hand-checked values of the
// vocabulary appear in it in the same order, and the carry-over of each record
// counts every line once.
TEST(OrvanJobVars, ListsEveryDefinitionInTheEnginesOrder)
{
    const Result r =
        runTool({"job", "vars", "--kind", "3", "--locale", "de_DE", "--data", stationOrder});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList got = lines(r.out);
    QFile expectedFile(
        QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/vars/order-delivery.tsv"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly));
    const QStringList expected = lines(expectedFile.readAll());
    qsizetype at = 0;
    for (const QString &line : expected) {
        const qsizetype found = got.indexOf(line, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << line.toStdString();
        at = found + 1;
    }
    for (const QString &line : got)
        EXPECT_EQ(line.count(u'\t'), 4) << line.toStdString();
    QStringList carry;
    for (const QString &line : got)
        if (line.contains(u"\tAuftrag.Uebertrag\t"))
            carry << line.section(u'\t', 0, 0) + u' ' + line.section(u'\t', 4);
    // Before the start with the first record, as every variable; then from
    // nothing at the start of the records, so that a filter that lets none
    // through leaves 0,00.
    EXPECT_EQ(carry,
              QStringList({"0 19,80", "0 0,00", "0 19,80", "1 20,80", "2 26,00", "3 38,00"}));

    EXPECT_EQ(runTool({"job", "vars", "--kind", "3"}).exitCode, 2);
}

// A document without lines still has its page: the listing of an order
// without articles and a roll layout without margins that shows only the
// records of an empty kitchen ticket both work.
TEST(OrvanJobVars, DocumentsWithoutRecordsPrintTheirPage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto withoutLines = [&](const QString &from, const QString &element) {
        QFile f(from);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList kept;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
            if (!line.trimmed().startsWith(u'<' + element + u' '))
                kept << line;
        const QString path = dir.filePath(element + QStringLiteral(".xml"));
        EXPECT_TRUE(writeFile(path, kept.join(u'\n').toUtf8()));
        return path;
    };

    const Result vars = runTool({"job", "vars", "--kind", "3", "--locale", "de_DE", "--data",
                                 withoutLines(receiptXml, "Artikel")});
    ASSERT_EQ(vars.exitCode, 0) << vars.err.constData();
    EXPECT_TRUE(vars.out.contains("\tFirmendaten.Name\ttext\tGasthaus Zur Linde"));

    const QString layout = dir.filePath("nachrichten.lst");
    ASSERT_TRUE(writeFile(layout, R"(<layout version="1" kind="list">
  <paper size="roll" width="80"/>
  <table><column width="*"/><record-row><cell>{Info.Message}</cell></record-row></table>
</layout>)"));
    const QString pdf = dir.filePath("leer.pdf");
    const Result empty =
        runTool({"render", "--kind", "28", "--locale", "de_DE", "--layout", layout, "--data",
                 withoutLines(layouts + "/examples/kueche-80mm.xml", "Kitcheninfo"), "--out", pdf});
    ASSERT_EQ(empty.exitCode, 0) << empty.err.constData();
    EXPECT_TRUE(QFile::exists(pdf));
}
