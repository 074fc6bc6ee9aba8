/*
 * Google Test checks for the layout preview: a PreviewModel renders a layout, printer file and
 * data file into pages of placed objects, watches those files and renders again when they are
 * saved, and a PreviewWindow shows the pages, status, warnings and the object under a click. Most
 * tests build a throw-away Workspace of small files, change one of them on disk, and then wait
 * with QTest::qWaitFor until the model or window shows the change. Further groups check the
 * thermal dot view against the ESC/POS raster encoder, PDF and PNG export, a job loaded from a
 * station's queue table, and the tool's preview command line. Some tests call external programs
 * (zbarimg, pdftoppm, pdftotext) or an optional PostgreSQL server, and skip or narrow themselves
 * when those are absent.
 */
#include "bonomat_station.h"
#include "db_settings.h"
#include "orvandb.h"
#include "output_escpos.h"
#include "preview_model.h"
#include "preview_window.h"
#include "print_daten_auftrag.h"
#include "run_tool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace orvan;
using namespace orvan::cli;

namespace {

// Root of the source tree from a compile-time macro; every ready layout and example data file
// below is read from it, so the tests never change those originals and only write copies into
// temporary folders.
const QString Source = QStringLiteral(ORVAN_SOURCE_DIR);
const QString BillData = Source + QStringLiteral("/layouts/examples/rechnung-80mm.xml");
const QString BillLayout = Source + QStringLiteral("/layouts/rechnung-80mm.lst");

// A small bill layout with a picture, so that every kind of watched file
// changes something visible. Line 5 holds the greeting, line 6 the logo.
const QByteArray SmallLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<layout version="1" kind="list">
  <paper size="roll" width="80" printable-width="72"/>
  <report-header>
    <text name="Gruss" width="72">Hallo {Firmendaten.Name}</text>
    <picture name="Logo" y="10" width="10" height="10" file="logo.png" fit="stretch"/>
  </report-header>
  <table><column width="*"/><record-row><cell name="Artikel">{Artikel.Name}</cell></record-row></table>
</layout>
)";

// Builds a PDF printer file whose printable width is always 8 mm less than the paper, e.g. width
// 80 gives printable-width 72 and width 58 gives 50; the watch test reads the paper width back
// from the rendered page size.
QByteArray printerFile(int width)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<printer version=\"1\" output=\"pdf\">\n"
                          "  <paper size=\"roll\" width=\"%1\" printable-width=\"%2\"/>\n"
                          "</printer>\n")
        .arg(width)
        .arg(width - 8)
        .toUtf8();
}

// Encodes a 20×20 image of one colour as PNG bytes in memory, so a logo can be swapped between
// white and black without any file on disk.
QByteArray png(Qt::GlobalColor colour)
{
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Yields an empty array when the file cannot be opened, so a missing source file shows up later as
// a failed render rather than here.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERTs here end only this helper, not the calling test; a failed write is still recorded as
// a failure of the test that called it.
void writeInPlace(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// As editors save: a new file beside the old one, renamed over it.
void writeByRename(const QString &file, const QByteArray &bytes)
{
    // The temporary name sits in the same folder as the target, so the rename replaces the file in
    // one step and the watched path briefly points to a new file.
    const QString temp = file + QStringLiteral(".~tmp");
    writeInPlace(temp, bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()),
              0);
}

// Substring search over every placed object of every page; with no pages at all it is false, which
// lets the wait loops below poll it until a render lands.
bool printed(const PreviewModel &model, const QString &value)
{
    for (const PreviewPage &page : model.pages())
        for (const PlacedObject &o : page.objects)
            if (o.value.contains(value))
                return true;
    return false;
}

// Owns a temporary folder holding one copy of each watched file; the folder and everything in it
// are removed when the Workspace goes out of scope.
struct Workspace
{
    QTemporaryDir dir;
    QString layout, printer, data, logo;

    Workspace()
    {
        // The layout names its picture as "logo.png" without a folder, so the logo is written into
        // the same folder as the layout for that name to resolve.
        layout = dir.filePath(QStringLiteral("bon.lst"));
        printer = dir.filePath(QStringLiteral("bon.lsp"));
        data = dir.filePath(QStringLiteral("bon.xml"));
        logo = dir.filePath(QStringLiteral("logo.png"));
        writeInPlace(layout, SmallLayout);
        writeInPlace(printer, printerFile(80));
        // Starts from the example bill data, whose company name is the "Gasthaus Zur Linde" that
        // the greeting line prints after "Hallo".
        writeInPlace(data, readAll(BillData));
        writeInPlace(logo, png(Qt::white));
    }

    PreviewSource source() const
    {
        PreviewSource s;
        s.layoutFile = layout;
        s.printerFile = printer;
        s.dataFile = data;
        // Kind 3 and the German locale are the same values readySource and the tool calls below
        // pass, so all tests render the same sort of document.
        s.kind = 3;
        s.locale = QLocale(QStringLiteral("de_DE"));
        return s;
    }
};

// A ready layout with its example data, as a layout author starts.
PreviewSource readySource(const QString &layout, const QString &data)
{
    // Leaves printerFile unset, so these sources render with whatever the model does without a
    // printer file; tests that need one assign it afterwards.
    PreviewSource s;
    s.layoutFile = Source + QStringLiteral("/layouts/") + layout;
    s.dataFile = Source + QStringLiteral("/layouts/examples/") + data;
    s.kind = 3;
    s.locale = QLocale(QStringLiteral("de_DE"));
    return s;
}

// The colour of the page at a point (mm) of the first page.
QRgb pixelAt(const PreviewModel &model, QPointF mm)
{
    // Needs at least one rendered page; front() on an empty page list is not checked here.
    const QImage &image = model.pages().front().image;
    // Converts mm to pixels of the page image: at 96 dpi, 5 mm × 3.78 gives 18.9, truncated to
    // pixel 18.
    const double s = model.dpi() / 25.4;
    return image.pixel(int(mm.x() * s), int(mm.y() * s));
}

// ---------------------------------------------------------------------------
// Watching

struct WatchCase
{
    // Used as the suffix of each instantiated test's name.
    const char *name;
    bool byRename;
};

class PreviewWatch : public ::testing::TestWithParam<WatchCase>
{};

// One run per save style renders the workspace, then changes the layout, printer, data and logo
// files twice each and waits after every save for the matching visible change, without ever
// calling render() again.
TEST_P(PreviewWatch, EveryWatchedFileRendersAgainWhenSaved)
{
    Workspace w;
    PreviewModel model(w.source());
    ASSERT_TRUE(model.render()) << qPrintable(model.error());
    ASSERT_TRUE(printed(model, QStringLiteral("Hallo Gasthaus Zur Linde")));
    // The point 5,15 mm lies in the 10×10 mm logo placed at y 10, so its grey value follows
    // logo.png: 255 while the logo is white, 0 when black.
    EXPECT_EQ(qGray(pixelAt(model, {5, 15})), 255);
    const auto save = [&](const QString &file, const QByteArray &bytes) {
        if (GetParam().byRename)
            writeByRename(file, bytes);
        else
            writeInPlace(file, bytes);
    };
    // qWaitFor keeps the event loop running and polls until the condition holds or 10 seconds
    // pass; a timeout returns false and fails only that EXPECT.
    const auto settles = [&](const std::function<bool()> &done) {
        return QTest::qWaitFor([&] { return done(); }, 10000);
    };

    // Twice each: a file replaced by rename must still be watched afterwards.
    for (const QString &word : {QStringLiteral("Moin"), QStringLiteral("Servus")}) {
        // Works on a copy of the layout; replace changes only that copy, so every save starts from
        // the original text.
        save(w.layout, QByteArray(SmallLayout).replace("Hallo", word.toUtf8()));
        EXPECT_TRUE(settles([&] { return printed(model, word + u" Gasthaus Zur Linde"); }))
            << qPrintable(word);
    }
    for (const int width : {58, 76}) {
        save(w.printer, printerFile(width));
        // The checked page width is the paper width of the printer file, so 58 and then 76 must
        // each appear in turn.
        EXPECT_TRUE(settles([&] { return model.pages().front().sizeMm.width() == width; }))
            << width;
    }
    for (const QString &name :
         {QStringLiteral("Gasthof Zum Hirsch"), QStringLiteral("Café Blau")}) {
        // The layout still greets with "Servus" from the second layout save above, so the data
        // change is awaited as "Servus " followed by the new name.
        save(w.data, readAll(BillData).replace("Gasthaus Zur Linde", name.toUtf8()));
        EXPECT_TRUE(settles([&] { return printed(model, u"Servus " + name); })) << qPrintable(name);
    }
    save(w.logo, png(Qt::black));
    EXPECT_TRUE(settles([&] { return qGray(pixelAt(model, {5, 15})) == 0; }));
    // Turning the logo back to white proves a second change of the same file is picked up, not
    // only the first.
    save(w.logo, png(Qt::white));
    EXPECT_TRUE(settles([&] { return qGray(pixelAt(model, {5, 15})) == 255; }));
    EXPECT_TRUE(model.error().isEmpty()) << qPrintable(model.error());
}

// The lambda gives the cases readable names, so runs appear as
// Saves/PreviewWatch.EveryWatchedFileRendersAgainWhenSaved/InPlace and .../ByRename.
INSTANTIATE_TEST_SUITE_P(Saves, PreviewWatch,
                         ::testing::Values(WatchCase{"InPlace", false},
                                           WatchCase{"ByRename", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A save that leaves the file as it was (or a file beside it that changes)
// does not render again.
TEST(PreviewModel, NeighboursDoNotRenderAgain)
{
    Workspace w;
    PreviewModel model(w.source());
    ASSERT_TRUE(model.render());
    // renderCount counts renders, so comparing it before and after shows whether anything rendered
    // in between.
    const int before = model.renderCount();
    writeInPlace(w.dir.filePath(QStringLiteral("notizen.txt")), "nichts");
    // A fixed 300 ms wait: a render set off by the new file beside the watched ones would need to
    // happen within this time to be seen.
    QTest::qWait(300);
    EXPECT_EQ(model.renderCount(), before);
}

// ---------------------------------------------------------------------------
// Errors and warnings

TEST(PreviewModel, BrokenLayoutKeepsTheLastPagesAndSaysWhere)
{
    Workspace w;
    PreviewModel model(w.source());
    ASSERT_TRUE(model.render());
    // A copy of the last good page image, compared after the failed render to show the pages were
    // kept unchanged.
    const QImage before = model.pages().front().image;

    // Line 5 loses the end of its element.
    writeInPlace(w.layout, QByteArray(SmallLayout).replace("</text>", "</txet>"));
    EXPECT_FALSE(model.render());
    EXPECT_TRUE(model.error().contains(QStringLiteral("Zeile 5, Spalte")))
        << qPrintable(model.error());
    // A failed render leaves the previous single page in place instead of clearing the list.
    ASSERT_EQ(model.pages().size(), 1u);
    EXPECT_EQ(model.pages().front().image, before);

    // Mended: the error goes, new pages come.
    writeInPlace(w.layout, QByteArray(SmallLayout).replace("Hallo", "Tach"));
    EXPECT_TRUE(model.render());
    EXPECT_TRUE(model.error().isEmpty());
    EXPECT_TRUE(printed(model, QStringLiteral("Tach Gasthaus")));
}

TEST(PreviewModel, BrokenDataOrPrinterFileKeepsThePagesToo)
{
    Workspace w;
    PreviewModel model(w.source());
    ASSERT_TRUE(model.render());
    // Truncated data; the error names the data file by its full path, so a user can tell which of
    // the three files is at fault.
    writeInPlace(w.data, "<Druckdaten");
    EXPECT_FALSE(model.render());
    EXPECT_TRUE(model.error().startsWith(QStringLiteral("Druckdaten ") + w.data))
        << qPrintable(model.error());
    // The data is restored first, so the next failure can come only from the printer file and its
    // unknown output kind.
    writeInPlace(w.data, readAll(BillData));
    writeInPlace(w.printer, "<printer version=\"1\" output=\"nirgends\"/>");
    EXPECT_FALSE(model.render());
    EXPECT_TRUE(model.error().startsWith(QStringLiteral("Druckereinstellungen ")))
        << qPrintable(model.error());
    // After two failed renders in a row the page from the first good render is still there.
    EXPECT_EQ(model.pages().size(), 1u);
}

TEST(PreviewModel, WarningsNameTheObjectAndItsPlaceInTheFile)
{
    Workspace w;
    QByteArray layout = SmallLayout;
    // A misspelt field name and a logo file that is not an image both leave the render successful,
    // but each must yield a warning.
    layout.replace("Hallo {Firmendaten.Name}", "Hallo {Firmendaten.Nam}");
    writeInPlace(w.layout, layout);
    writeInPlace(w.logo, "kein Bild");
    PreviewModel model(w.source());
    ASSERT_TRUE(model.render()) << qPrintable(model.error());

    struct Expected
    {
        QString object;
        int line, column;
        QString says;
    };
    for (const Expected &e :
         {Expected{"Gruss", 5, 5, "Firmendaten.Nam"}, Expected{"Logo", 6, 5, "logo.png"}}) {
        // Warnings are found by object name, not by position, so the order in which the model
        // reports them does not matter.
        const auto it = std::find_if(model.warnings().begin(), model.warnings().end(),
                                     [&](const PreviewWarning &x) { return x.object == e.object; });
        ASSERT_NE(it, model.warnings().end()) << qPrintable(e.object);
        EXPECT_EQ(it->line, e.line) << qPrintable(e.object);
        EXPECT_EQ(it->column, e.column) << qPrintable(e.object);
        EXPECT_TRUE(it->message.contains(e.says)) << qPrintable(it->message);
    }

    // The window's list says it the same way.
    PreviewWindow window(&model, QStringLiteral("bon.lst"));
    window.renderNow();
    const QStringList list = window.warningTexts();
    // filter matches by substring, and size() == 1 also checks the Gruss warning is not listed
    // twice.
    EXPECT_TRUE(list.filter(QStringLiteral("Zeile 5, Spalte 5: Objekt \"Gruss\"")).size() == 1)
        << qPrintable(list.join(u'\n'));
}

// A misspelt name in the ready bill is used in objects, table cells and
// row conditions: every warning says where in the file.
TEST(PreviewModel, EveryWarningOfAReadyLayoutHasItsPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ready(Source + QStringLiteral("/layouts/rechnung-80mm.lst"));
    ASSERT_TRUE(ready.open(QIODevice::ReadOnly));
    QByteArray layout = ready.readAll();
    // More than three occurrences make sure the misspelling reaches several objects, cells and
    // conditions, not just one place.
    ASSERT_GT(layout.count("Auftrag.Summe."), 3);
    layout.replace("Auftrag.Summe.", "Auftrag.Sume.");
    PreviewSource source =
        readySource(QStringLiteral("rechnung-80mm.lst"), QStringLiteral("rechnung-80mm.xml"));
    // Only the layout moves to the temporary folder; the data file still comes from the source
    // tree.
    source.layoutFile = dir.filePath(QStringLiteral("rechnung.lst"));
    writeInPlace(source.layoutFile, layout);
    PreviewModel model(source);
    ASSERT_TRUE(model.render()) << qPrintable(model.error());
    ASSERT_FALSE(model.warnings().empty());
    // Every warning, whatever part of the layout raised it, must carry a line number above zero.
    for (const PreviewWarning &w : model.warnings())
        EXPECT_GT(w.line, 0) << qPrintable(w.message);
}

// ---------------------------------------------------------------------------
// The window

TEST(PreviewWindow, ClickMapNamesTheObjectsOfTheReadyBill)
{
    PreviewModel model(
        readySource(QStringLiteral("rechnung-80mm.lst"), QStringLiteral("rechnung-80mm.xml")));
    PreviewWindow window(&model, QStringLiteral("rechnung-80mm.lst"));
    window.resize(900, 800);
    window.show();
    // Double zoom makes each object several pixels large, so a click at a computed point lands
    // inside the intended object.
    window.setZoom(PreviewWindow::Zoom::Double);
    ASSERT_TRUE(model.error().isEmpty()) << qPrintable(model.error());

    // Points (mm on the page) picked from the layout file: the page header's
    // name at the top, the title in the report header, the first article's
    // name and amount in the table, and the white margin beside the roll.
    struct Point
    {
        QPointF mm;
        const char *object; // nullptr: nothing there
        const char *value;
    };
    for (const Point &p :
         {Point{{40, 6}, "Firmenname", "Gasthaus Zur Linde"},
          Point{{30, 31}, "Belegtitel", "Rechnung"}, Point{{1, 10}, nullptr, nullptr}}) {
        SCOPED_TRACE(p.object ? p.object : "margin");
        // viewPointOf turns page millimetres into a point of the window for the current zoom, and
        // clickAt returns the placed object found there, or nullptr for empty paper.
        const PlacedObject *hit = window.clickAt(window.viewPointOf(p.mm));
        if (!p.object) {
            EXPECT_EQ(hit, nullptr) << qPrintable(hit->name);
            continue;
        }
        // On a miss, the lambda lists every placed object with its rectangle so the failure
        // message shows where things really are.
        ASSERT_NE(hit, nullptr) << [&] {
            QString all;
            for (const PlacedObject &o : model.pages().front().objects)
                all += QStringLiteral("%1 %2,%3 %4x%5\n")
                           .arg(o.name)
                           .arg(o.rect.x())
                           .arg(o.rect.y())
                           .arg(o.rect.width())
                           .arg(o.rect.height());
            return all.toStdString();
        }();
        EXPECT_EQ(hit->name, QLatin1String(p.object));
        EXPECT_TRUE(hit->value.contains(QLatin1String(p.value))) << qPrintable(hit->value);
        // The details text must name the object and begin its line reference with "(Zeile ".
        EXPECT_TRUE(
            window.objectText().contains(QStringLiteral("Objekt: %1 (Zeile ").arg(p.object)))
            << qPrintable(window.objectText());
    }
    // The first article row: its name cell, with the template it comes from.
    const PlacedObject *article = nullptr;
    // Finds the first article row by its printed value, since its place in mm depends on the data.
    for (const PlacedObject &o : model.pages().front().objects)
        if (o.value == u"Apfelschorle 0,4 l" || o.value.startsWith(u"Apfelschorle")) {
            article = &o;
            break;
        }
    ASSERT_NE(article, nullptr);
    // Clicking the centre of the cell's own rectangle must hit that cell, not its row or the
    // table.
    const PlacedObject *hit = window.clickAt(window.viewPointOf(article->rect.center()));
    ASSERT_NE(hit, nullptr);
    // Table cells carry a made-up name of cell number and data row, and their expression is the
    // cell's template from the layout.
    EXPECT_EQ(hit->name, QStringLiteral("Zelle 3 in Datenzeile 1"));
    EXPECT_TRUE(hit->expression.contains(QStringLiteral("{Artikel.Name}")));
    EXPECT_GT(hit->line, 0);
}

TEST(PreviewWindow, StatusBarZoomAndPagesOfTheA4Invoice)
{
    PreviewModel model(
        readySource(QStringLiteral("rechnung-a4.lst"), QStringLiteral("rechnung-a4.xml")));
    PreviewWindow window(&model, QStringLiteral("rechnung-a4.lst"));
    window.resize(900, 800);
    window.show();
    window.setZoom(PreviewWindow::Zoom::Actual);
    ASSERT_GE(window.pageCount(), 1);
    EXPECT_TRUE(window.statusText().contains(QStringLiteral("Papier: A4, Seite 210 × 297 mm")))
        << qPrintable(window.statusText());
    EXPECT_TRUE(
        window.statusText().endsWith(QStringLiteral("Seite 1 von %1").arg(window.pageCount())));
    // Width of the page image at actual size, in pixels, used as the base for the zoom checks.
    const int at100 = model.pages().front().image.width();
    window.setZoom(PreviewWindow::Zoom::Double);
    // Double zoom renders the page at twice the width, allowing two pixels for rounding.
    EXPECT_NEAR(model.pages().front().image.width(), 2 * at100, 2);
    window.setZoom(PreviewWindow::Zoom::FitWidth);
    // Fit to width must make the page no wider than the scroll area's visible part.
    EXPECT_LE(model.pages().front().image.width(), window.scrollArea()->viewport()->width());
    // A page number past the end is clamped to the last page rather than rejected.
    window.setPage(99);
    EXPECT_EQ(window.page(), window.pageCount() - 1);
}

// Re-rendering keeps page, zoom and scroll position: only the picture changes.
TEST(PreviewWindow, RenderAgainKeepsZoomAndScrollPosition)
{
    Workspace w;
    PreviewModel model(w.source());
    PreviewWindow window(&model, QStringLiteral("bon.lst"));
    window.resize(500, 400);
    window.show();
    window.setZoom(PreviewWindow::Zoom::Double);
    QScrollBar *bar = window.scrollArea()->verticalScrollBar();
    // The window is kept small so that at double zoom the page is taller than the view and can be
    // scrolled at all.
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    const double dpi = model.dpi();
    // Only the file changes; the render comes from the model's file watching.
    writeInPlace(w.layout, QByteArray(SmallLayout).replace("Hallo", "Moin"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed(model, QStringLiteral("Moin")); }, 10000));
    // A short extra wait lets the window handle the new pages before zoom, dpi and scroll position
    // are compared.
    QTest::qWait(50);
    EXPECT_EQ(window.zoom(), PreviewWindow::Zoom::Double);
    // An unchanged dpi shows the new render used the same zoom as before.
    EXPECT_EQ(model.dpi(), dpi);
    EXPECT_EQ(bar->value(), scrolled);
}

// The frame marks the selected object where the newest render put it, on
// the page and on the printer's dots alike.
TEST(PreviewWindow, SelectionFollowsARenderAndShowsOnTheDots)
{
    Workspace w;
    PreviewModel model(w.source());
    PreviewWindow window(&model, QStringLiteral("bon.lst"));
    window.resize(900, 800);
    window.show();
    window.setView(PreviewWindow::View::Both);
    // The point 5,2 mm lies in the greeting line at the top of the report header.
    const PlacedObject *hit = window.clickAt(window.viewPointOf({5, 2}));
    ASSERT_NE(hit, nullptr);
    ASSERT_EQ(hit->name, QStringLiteral("Gruss"));
    ASSERT_TRUE(window.selection());
    // The selection rectangle is in page millimetres, so a top near 0 places the greeting at the
    // top of the page.
    EXPECT_NEAR(window.selection()->top(), 0, 0.5);

    // Adds y="30" to the greeting text only, moving it 30 mm down in the layout.
    writeInPlace(w.layout, QByteArray(SmallLayout).replace("width=\"72\">Hallo",
                                                           "y=\"30\" width=\"72\">Hallo"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.selection() && window.selection()->top() > 29; }, 10000));
    EXPECT_TRUE(window.objectText().contains(QStringLiteral("Gruss")));

    // Searches a grab of the window for the exact frame colour; any pixel of that colour counts as
    // a drawn frame.
    const auto framed = [&] {
        const QImage shot = window.grab().toImage();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == qRgb(0x20, 0x60, 0xe0))
                    return true;
        return false;
    };
    // The thermal view must keep the selection and draw the same frame over the printer's dots.
    window.setView(PreviewWindow::View::Thermal);
    EXPECT_TRUE(window.selection());
    EXPECT_TRUE(framed());

    // Gone from the layout: no frame, and the details say so.
    writeInPlace(w.layout, QByteArray(SmallLayout).replace("name=\"Gruss\"", "name=\"Titel\""));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.selection(); }, 10000));
    EXPECT_FALSE(window.objectText().contains(QStringLiteral("Gruss")));
    EXPECT_FALSE(framed());
}

// A data file refused at the start: one render, one report, and no claim
// that an earlier state is shown; one save is one render again.
TEST(PreviewWindow, RefusedDataRendersOncePerChange)
{
    Workspace w;
    writeInPlace(w.data, "<Druckdaten");
    PreviewModel model(w.source());
    // Counts emissions of the model's rendered signal from here on, which counts renders including
    // failed ones.
    QSignalSpy renders(&model, &PreviewModel::rendered);
    PreviewWindow window(&model, QStringLiteral("bon.lst"));
    window.resize(900, 800);
    window.setZoom(PreviewWindow::Zoom::Actual);
    window.setView(PreviewWindow::View::Both);
    window.show();
    window.renderNow();
    // The pause leaves room for any render that should not happen, so exactly one counted render
    // means no repeat.
    QTest::qWait(400);
    EXPECT_EQ(renders.count(), 1);
    // With no good render ever made, the error must say nothing was printed yet, not that a last
    // printed state is shown.
    EXPECT_TRUE(window.errorText().contains(QStringLiteral("Noch nichts gedruckt")))
        << qPrintable(window.errorText());
    EXPECT_FALSE(window.errorText().contains(QStringLiteral("letzte gedruckte Stand")));

    // Different, still broken data: the change must bring exactly one more render, checked again
    // after a further pause.
    writeInPlace(w.data, "<Druckdaten Typ=");
    ASSERT_TRUE(QTest::qWaitFor([&] { return renders.count() == 2; }, 10000));
    QTest::qWait(400);
    EXPECT_EQ(renders.count(), 2);
}

TEST(PreviewWindow, ExportNamesGetTheirType)
{
    const struct
    {
        // The file name as typed, the export type, and the name expected to be written.
        const char *typed, *suffix, *written;
    } cases[] = {
        {"bon", "pdf", "bon.pdf"},          {"bon.PDF", "pdf", "bon.PDF"},
        {"bon.v2", "png", "bon.v2.png"},    {"/tmp/bon.png", "png", "/tmp/bon.png"},
        {"", "pdf", ""},
    };
    // Read from the cases: the suffix is added unless the name already ends in it in any letter
    // case, a dot elsewhere in the name does not count, and an empty name stays empty.
    for (const auto &c : cases)
        EXPECT_EQ(withSuffix(QString::fromUtf8(c.typed), QString::fromUtf8(c.suffix)),
                  QString::fromUtf8(c.written))
            << c.typed;
}

// Not a check: the pictures of the preview for docs/layout-format.md. Runs
// only when ORVAN_UI_SCREENSHOTS names a folder, on a real display:
//   QT_QPA_PLATFORM=xcb ORVAN_UI_SCREENSHOTS=docs/images xvfb-run -a
//       orvan_preview_tests --gtest_filter='PreviewScreenshots.*'
// (in a sanitizer build with ASAN_OPTIONS=detect_leaks=0).
TEST(PreviewScreenshots, BillAndWarnings)
{
    // Without the variable the test is skipped, so normal runs never write pictures.
    const QString folder = qEnvironmentVariable("ORVAN_UI_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "ORVAN_UI_SCREENSHOTS not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The waits give the window time to show and lay out before the view is switched, an object
    // clicked and the window grabbed.
    const auto shoot = [&](const PreviewSource &source, const char *file, bool clickArticle) {
        PreviewModel model(source);
        PreviewWindow window(&model, QFileInfo(source.layoutFile).fileName());
        window.resize(1000, 860);
        window.show();
        QTest::qWait(200);
        window.setView(PreviewWindow::View::Both);
        QTest::qWait(200);
        // Clicking the first article fills the object details, so the picture also shows what a
        // click reveals.
        if (clickArticle) {
            for (const PlacedObject &o : model.pages().front().objects)
                if (o.value.startsWith(u"Apfelschorle")) {
                    window.clickAt(window.viewPointOf(o.rect.center()));
                    break;
                }
        }
        QTest::qWait(200);
        const QString path = QDir(folder).filePath(QString::fromLatin1(file));
        ASSERT_TRUE(window.grab().save(path, "PNG")) << qPrintable(path);
    };
    shoot(readySource(QStringLiteral("rechnung-80mm.lst"), QStringLiteral("rechnung-80mm.xml")),
          "preview-rechnung-80mm.png", true);

    // The bill with two slips of a layout author: a misspelt name and a
    // picture that is no picture.
    QTemporaryDir dir;
    QByteArray layout = readAll(BillLayout);
    // A misspelt field and an extra picture whose file is not an image give the warnings list
    // something to show.
    layout.replace("{Firmendaten.Name}", "{Firmendaten.Nam}");
    layout.replace("<page-header>",
                   "<page-header>\n    <picture name=\"Logo\" x=\"0\" width=\"12\" "
                   "height=\"5\" file=\"logo.png\"/>");
    PreviewSource broken =
        readySource(QStringLiteral("rechnung-80mm.lst"), QStringLiteral("rechnung-80mm.xml"));
    broken.layoutFile = dir.filePath(QStringLiteral("mein-bon.lst"));
    writeInPlace(broken.layoutFile, layout);
    // The broken logo is written beside the copied layout, where the relative file name in the
    // picture element is looked up.
    writeInPlace(dir.filePath(QStringLiteral("logo.png")), "kein Bild");
    shoot(broken, "preview-warnungen.png", false);
}

// ---------------------------------------------------------------------------
// Thermal view

TEST(PreviewThermal, DecodesTheRasterThatThePrinterGets)
{
    // Pages of odd widths and longer than one raster strip, two in a row.
    QImage first(577, 600, QImage::Format_RGB32);
    // A 577-pixel width is one more than the 576-dot raster width, and 600 rows run longer than
    // one raster strip, as the comment above says.
    first.fill(Qt::white);
    {
        QPainter p(&first);
        p.fillRect(QRect(0, 0, 40, 600), Qt::black);
        // A three-pixel bar at row 257 sits away from any likely strip edge, so the decoder must
        // join strips correctly to keep it.
        p.fillRect(QRect(300, 257, 100, 3), Qt::black);
    }
    QImage second(576, 30, QImage::Format_RGB32);
    second.fill(Qt::black);
    const int width = 576;
    // The byte stream a printer would get: two pages, each followed by a feed and cut, then a
    // drawer kick the decoder has to step over.
    const QByteArray bytes = escpos::initialize() + escpos::raster(first, width) +
                             escpos::feedAndCut(true) + escpos::raster(second, width) +
                             escpos::feedAndCut(false) + escpos::drawerKick();
    // Each raster image in the stream must come back as one page image.
    const std::vector<QImage> pages = decodeEscPosRaster(bytes);
    ASSERT_EQ(pages.size(), 2u);
    // Encoding what was decoded gives the same bytes: the dots are the same.
    EXPECT_EQ(escpos::raster(pages[0], width), escpos::raster(first, width));
    EXPECT_EQ(escpos::raster(pages[1], width), escpos::raster(second, width));
    EXPECT_EQ(pages[0].height(), 600);
    // Cut short in the middle of a strip: what came is kept, nothing crashes.
    EXPECT_LE(decodeEscPosRaster(bytes.left(bytes.size() / 3)).size(), 1u);
}

// What zbarimg reads from a picture, without its closing line break.
QByteArray scanned(const QString &picture)
{
    // The output is empty when nothing could be read or the program did not run; waitForFinished
    // allows up to 60 seconds.
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
    zbar.waitForFinished(60000);
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return out;
}

// The fiscal code must survive every way a bill reaches paper: the PDF an
// accountant keeps, the 203-dpi picture and the dots the receipt printer
// gets, with the longest signature and key a device gives (ECDSA P-384).
TEST(PreviewThermal, FiscalCodeScansFromPdfPictureAndRaster)
{
    // The whole test is skipped when either external program is missing.
    for (const char *tool : {"zbarimg", "pdftoppm"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const QString data = Source + QStringLiteral("/layouts/examples/rechnung-tse.xml");
    TOwnAuftragPrintDaten order;
    // The expected QR text comes from the data file through the same order class, so the test
    // compares against the content the bill is meant to carry.
    ASSERT_TRUE(order.LoadFromXML(readAll(data), FormatSettings::german()));
    const QByteArray expected = order.TSE.QRText().toUtf8();
    // Over 400 bytes makes sure a long signed code is tested, not a short one.
    ASSERT_GT(expected.size(), 400);

    QTemporaryDir dir;
    for (const char *layout : {"rechnung-80mm.lst", "rechnung-a4.lst"}) {
        SCOPED_TRACE(layout);
        const QString pdf = dir.filePath(QStringLiteral("bon.pdf"));
        // Renders through the tool's own render command into a PDF, as a user would.
        const Result r = runTool({QStringLiteral("render"), QStringLiteral("--layout"),
                                  Source + QStringLiteral("/layouts/") + QLatin1String(layout),
                                  QStringLiteral("--kind"), QStringLiteral("3"),
                                  QStringLiteral("--data"), data, QStringLiteral("--locale"),
                                  QStringLiteral("de_DE"), QStringLiteral("--out"), pdf});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // Standard error must not mention the fiscal device at all, since a warning about it would
        // mean the code was not drawn as expected.
        EXPECT_FALSE(r.err.contains("TSE")) << r.err.constData();
        QProcess raster;
        // pdftoppm writes one PNG per page at 200 dpi, with names starting with "seite" in the
        // temporary folder.
        raster.start(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"), pdf,
                      dir.filePath(QStringLiteral("seite"))});
        ASSERT_TRUE(raster.waitForFinished(60000));
        // The invoice's code is on its last page.
        const QStringList pages =
            QDir(dir.path()).entryList({QStringLiteral("seite*.png")}, QDir::Files, QDir::Name);
        ASSERT_FALSE(pages.isEmpty());
        EXPECT_EQ(scanned(dir.filePath(pages.last())), expected);
        // The page pictures are removed so the next layout's pages cannot be mixed in with these.
        for (const QString &page : pages)
            QFile::remove(dir.filePath(page));
    }

    const QString png = dir.filePath(QStringLiteral("bon.png"));
    // No layout is given here, so the tool renders with whatever layout it picks for kind 3 on its
    // own.
    const Result r =
        runTool({QStringLiteral("render"), QStringLiteral("--kind"), QStringLiteral("3"),
                 QStringLiteral("--data"), data, QStringLiteral("--locale"),
                 QStringLiteral("de_DE"), QStringLiteral("--out"), png});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // 80 mm is 80 / 25.4 × 203 ≈ 639.4 dots, which the test expects as 640.
    EXPECT_EQ(QImage(png).width(), 640); // 80 mm at 203 dpi
    EXPECT_EQ(scanned(png), expected);

    // A failed device: the bill says so and carries no code at all.
    const QString failedData = dir.filePath(QStringLiteral("ausgefallen.xml"));
    QByteArray failedText = readAll(data);
    // Inserts an attribute marking the fiscal device as failed into the data.
    failedText.replace("<TSE ", "<TSE Ausgefallen=\"True\" ");
    writeInPlace(failedData, failedText);
    const QString failedPng = dir.filePath(QStringLiteral("ausgefallen.png"));
    ASSERT_EQ(runTool({QStringLiteral("render"), QStringLiteral("--kind"), QStringLiteral("3"),
                       QStringLiteral("--data"), failedData, QStringLiteral("--locale"),
                       QStringLiteral("de_DE"), QStringLiteral("--out"), failedPng})
                  .exitCode,
              0);
    // An empty scan shows no readable code is on the bill, while the exit code above shows it
    // still rendered.
    EXPECT_EQ(scanned(failedPng), QByteArray());

    const QString printer = dir.filePath(QStringLiteral("bon.lsp"));
    // An ESC/POS printer file at 72 mm print width and 203 dpi makes the model produce thermal dot
    // pages.
    writeInPlace(printer, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<printer version=\"1\" output=\"escpos\" target=\"127.0.0.1:9\" "
                          "print-width=\"72\" dpi=\"203\"/>\n");
    PreviewSource source =
        readySource(QStringLiteral("rechnung-80mm.lst"), QStringLiteral("rechnung-tse.xml"));
    source.printerFile = printer;
    PreviewModel model(source);
    // Thermal pages are only asked for here; the test then expects exactly one dot page for the
    // bill.
    model.setThermal(true);
    ASSERT_TRUE(model.render()) << qPrintable(model.error());
    ASSERT_EQ(model.thermalPages().size(), 1u);
    const QString dots = dir.filePath(QStringLiteral("dots.png"));
    // The dot page is saved to a file because zbarimg reads pictures from disk.
    ASSERT_TRUE(model.thermalPages().front().save(dots));
    EXPECT_EQ(scanned(dots), expected);
}

TEST(PreviewThermal, DotsAtThePrintersResolutionAndWidth)
{
    Workspace w;
    // 58 mm paper, 48 mm print head at 8 dots per mm.
    writeInPlace(w.printer, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<printer version=\"1\" output=\"escpos\" target=\"127.0.0.1:9\" "
                            "print-width=\"48\" dpi=\"203\">\n"
                            "  <paper size=\"roll\" width=\"58\" printable-width=\"48\"/>\n"
                            "</printer>\n");
    PreviewModel model(w.source());
    model.setThermal(true);
    ASSERT_TRUE(model.render()) << qPrintable(model.error());
    ASSERT_EQ(model.thermalPages().size(), 1u);
    const QImage &dots = model.thermalPages().front();
    EXPECT_EQ(dots.format(), QImage::Format_Mono);
    // 48 mm of print head at 8 dots per mm gives 384 dots across.
    EXPECT_EQ(dots.width(), 48 * 8);
    // The dot page is as long as the rendered page at 8 dots per mm, within two rows.
    EXPECT_NEAR(dots.height(), model.pages().front().sizeMm.height() * 8, 2);
    // Black dots where the text is, none in the white below the logo.
    int black = 0;
    // Counts dots with colour index 1 in the top 5 mm, 40 rows, where the greeting text lies.
    for (int y = 0; y < 5 * 8; ++y)
        for (int x = 0; x < dots.width(); ++x)
            black += dots.pixelIndex(x, y);
    EXPECT_GT(black, 50);
}

// Lines one dot thin, nine dots apart, drawn smaller and larger: each stays a
// line of its own. Nearest-neighbour reduction would drop every other one.
TEST(PreviewThermal, NoDotIsLostAtAnySize)
{
    const int lines = 40;
    // Forty one-pixel lines spaced nine rows apart fill an image 576 × 360; index 0 is white and 1
    // is black.
    QImage across(576, 9 * lines, QImage::Format_Mono);
    across.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    across.fill(0);
    // Rotated while still blank, so down is 360 × 576 and its lines are drawn afterwards as
    // columns.
    QImage down = across.transformed(QTransform().rotate(90));
    for (int k = 0; k < lines; ++k) {
        for (int x = 0; x < across.width(); ++x)
            across.setPixel(x, 4 + 9 * k, 1);
        for (int y = 0; y < down.height(); ++y)
            down.setPixel(4 + 9 * k, y, 1);
    }
    // Runs of black rows (or columns) in the picture.
    const auto runs = [](const QImage &image, bool rows) {
        int count = 0;
        bool before = false;
        const int n = rows ? image.height() : image.width();
        for (int i = 0; i < n; ++i) {
            bool black = false;
            for (int j = 0; j < (rows ? image.width() : image.height()) && !black; ++j)
                black = qGray(rows ? image.pixel(j, i) : image.pixel(i, j)) < 128;
            count += black && !before;
            before = black;
        }
        return count;
    };
    // 96/203 ≈ 0.47 is a screen shown at the printer's resolution; the other scales cover
    // reduction and enlargement.
    for (const double scale : {96.0 / 203, 1.0 / 3, 0.5, 1.0, 1.37, 2.0}) {
        SCOPED_TRACE(scale);
        const QImage a = dotsAtSize(across, (QSizeF(across.size()) * scale).toSize());
        const QImage d = dotsAtSize(down, (QSizeF(down.size()) * scale).toSize());
        EXPECT_EQ(runs(a, true), lines);
        EXPECT_EQ(runs(d, false), lines);
        // Nothing black that was white: the line spans the whole width.
        EXPECT_EQ(runs(a, false), 1);
    }
    // A null image in gives a null image out, whatever size is asked for.
    EXPECT_TRUE(dotsAtSize(QImage(), QSize(10, 10)).isNull());
}

// ---------------------------------------------------------------------------
// Export

TEST(PreviewModel, ExportsPdfAndPng)
{
    Workspace w;
    PreviewModel model(w.source());
    ASSERT_TRUE(model.render());
    QString why;
    const QString pdf = w.dir.filePath(QStringLiteral("export.pdf"));
    ASSERT_TRUE(model.exportPdf(pdf, &why)) << qPrintable(why);
    QProcess text;
    // The "-" argument makes pdftotext print the text to standard output, which is then searched
    // for the greeting.
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    EXPECT_TRUE(text.readAllStandardOutput().contains("Hallo Gasthaus Zur Linde"));

    QStringList written;
    // exportPng reports the files it wrote; one page gives one file.
    ASSERT_TRUE(model.exportPng(w.dir.filePath(QStringLiteral("export.png")), &written, &why))
        << qPrintable(why);
    ASSERT_EQ(written.size(), 1);
    EXPECT_FALSE(QImage(written.front()).isNull());

    // A broken layout later exports the last good state.
    writeInPlace(w.layout, "<layout");
    EXPECT_FALSE(model.render());
    EXPECT_TRUE(model.exportPdf(pdf, &why)) << qPrintable(why);
}

// ---------------------------------------------------------------------------
// A queued job

std::vector<QString> jobDatabases(const QTemporaryDir &dir)
{
    // The local database in the temporary folder is always tested; a server database is added only
    // when a host is set in the environment.
    std::vector<QString> out{QStringLiteral("local:") + dir.path()};
    const QString host = qEnvironmentVariable("ORVAN_TEST_PG_HOST");
    if (!host.isEmpty()) {
        // A database of its own: other tests print from the job table of theirs.
        const QString name = QStringLiteral("preview_%1").arg(QCoreApplication::applicationPid());
        const QString server =
            QStringLiteral("server:%1:%2/").arg(host, qEnvironmentVariable("ORVAN_TEST_PG_PORT"));
        // The password is handed on through the tool's own environment variable, which the runTool
        // calls below read.
        qputenv("ORVAN_DB_PASSWORD", qgetenv("ORVAN_TEST_PG_PASSWORD"));
        const QString user = qEnvironmentVariable("ORVAN_TEST_PG_USER");
        // Drops and recreates the database through the tool's sql command; its result is not
        // checked, so a failure shows up in the test that uses it.
        runTool({"sql", "--database", server + u"postgres", "--user", user},
                ("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name).toUtf8());
        out.push_back(server + name);
    } else if (qEnvironmentVariableIntValue("ORVAN_REQUIRE_PG") == 1) {
        // ADD_FAILURE marks the test failed but goes on, returning only the local database.
        ADD_FAILURE() << "ORVAN_TEST_PG_HOST not set, but ORVAN_REQUIRE_PG=1";
    }
    return out;
}

TEST(PreviewJob, ShowsTheQueuedJobAndLeavesItInTheQueue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString user = qEnvironmentVariable("ORVAN_TEST_PG_USER");
    for (const QString &database : jobDatabases(dir)) {
        SCOPED_TRACE(database.toStdString());
        // Queued as a station does, with the layout and a printer file inside.
        ASSERT_EQ(runTool({"station", "init", "--database", database, "--user", user}).exitCode, 0);
        const Result queued =
            runTool({"station", "queue", "--database", database, "--user", user, "--kind", "3",
                     "--data", BillData, "--layout", BillLayout, "--no-wake"});
        ASSERT_EQ(queued.exitCode, 0) << queued.err.constData();
        // The queue command prints the new job's id on standard output.
        const qint32 iid = QString::fromUtf8(queued.out).trimmed().toInt();
        ASSERT_GT(iid, 0);

        auto settings = ParseDatabaseLocation(database);
        ASSERT_TRUE(settings);
        settings->UserName = user;
        settings->Password = qEnvironmentVariable("ORVAN_TEST_PG_PASSWORD");
        TOpenDatabase db = OpenDatabase(*settings);
        ASSERT_TRUE(db.database->Connected()) << qPrintable(db.database->errorString());
        PreviewSource source;
        QString why;
        // loadQueuedJob fills the preview source from the stored row; the locale is set
        // afterwards.
        ASSERT_TRUE(loadQueuedJob(db.database.get(), iid, &source, &why)) << qPrintable(why);
        // The station wrote under German settings, as the print server reads.
        source.locale = QLocale(QStringLiteral("de_DE"));
        PreviewModel model(source);
        ASSERT_TRUE(model.render()) << qPrintable(model.error());
        EXPECT_TRUE(printed(model, QStringLiteral("Gasthaus Zur Linde")));
        EXPECT_TRUE(printed(model, QStringLiteral("Apfelschorle")));
        // An id 1000 past the real one is not in the table, so loading fails and says so.
        EXPECT_FALSE(loadQueuedJob(db.database.get(), iid + 1000, &source, &why));
        EXPECT_TRUE(why.contains(QStringLiteral("steht nicht in der Tabelle"))) << qPrintable(why);

        // The tool's window, drawn once, and the row afterwards.
        const QString shot = dir.filePath(QStringLiteral("job.png"));
        const Result r = runTool({"preview", "--job", QString::number(iid), "--database", database,
                                  "--user", user, "--locale", "de_DE", "--snapshot", shot});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_FALSE(QImage(shot).isNull());
        // Counting the row after the preview shows that showing a job does not take it out of the
        // queue.
        const Result count = runTool(
            {"sql", "--database", database, "--user", user},
            QStringLiteral("SELECT count(*) FROM tblbonomatdata WHERE iid = %1").arg(iid).toUtf8());
        EXPECT_EQ(count.out.trimmed(), "1") << count.err.constData();
    }
}

// ---------------------------------------------------------------------------
// The command line

TEST(PreviewTool, HelpUsageAndSnapshot)
{
    const Result help = runTool({"preview", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--snapshot")) << help.out.constData();

    const QString kind = QStringLiteral("3");
    // Each argument set here must be refused as misuse with exit code 2: missing layout, missing
    // kind, job with data, job without database, job with no number, data "-", an unknown view
    // name and a snapshot that is not PNG.
    for (const QStringList &args :
         {QStringList{"preview", "--kind", kind, "--data", BillData},
          QStringList{"preview", "--layout", BillLayout, "--data", BillData},
          QStringList{"preview", "--job", "1", "--data", BillData, "--database", "local:/x"},
          QStringList{"preview", "--job", "1"},
          QStringList{"preview", "--job", "--database", "local:/x"},
          QStringList{"preview", "--layout", BillLayout, "--kind", kind, "--data", "-"},
          QStringList{"preview", "--layout", BillLayout, "--kind", kind, "--data", BillData,
                      "--view", "quer"},
          QStringList{"preview", "--layout", BillLayout, "--kind", kind, "--data", BillData,
                      "--snapshot", "x.jpg"}}) {
        EXPECT_EQ(runTool(args).exitCode, 2) << qPrintable(args.join(u' '));
    }

    // Without a display (over ssh, say) the window cannot open: said in
    // German, not by Qt's platform plug-in.
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removing every display variable leaves Qt no platform to open the window on.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ORVAN_TOOL),
                {QStringLiteral("preview"), QStringLiteral("--layout"), BillLayout,
                 QStringLiteral("--kind"), kind, QStringLiteral("--data"), BillData});
        ASSERT_TRUE(p.waitForFinished(60000));
        // Exit code 1 with a German message, not a crash of Qt's platform plug-in.
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(p.readAllStandardError().contains("keine Anzeige"));
    }

    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("bon.png"));
    const Result r = runTool({"preview", "--layout", BillLayout, "--kind", kind, "--data", BillData,
                              "--locale", "de_DE", "--view", "beide", "--snapshot", shot});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // Nothing but the file's name: the offscreen platform's notes are not
    // the user's business.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    const QImage image(shot);
    // The snapshot is a picture of the whole window at 1000 × 860 pixels.
    EXPECT_EQ(image.size(), QSize(1000, 860));

    // A layout that does not parse: the picture is still written, the exit
    // code and standard error say why.
    const QString broken = dir.filePath(QStringLiteral("kaputt.lst"));
    // The text element is never closed and the layout ends early, so parsing fails.
    writeInPlace(broken, "<layout version=\"1\">\n  <text>\n");
    const Result bad = runTool(
        {"preview", "--layout", broken, "--kind", kind, "--data", BillData, "--snapshot", shot});
    // Exit code 1 reports the parse failure, and standard error names a line.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains("Zeile ")) << bad.err.constData();
}

} // namespace
