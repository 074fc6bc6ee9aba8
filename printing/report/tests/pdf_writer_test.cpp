#include "output.h"
#include "pdf_writer.h"
#include "report_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextLayout>

#include <thread>

namespace orvan {
namespace {

struct Ran
{
    int exitCode = -1;
    QString out;
    QString err;
};

Ran run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    const bool finished = p.waitForFinished(60000);
    EXPECT_TRUE(finished) << program.toStdString() << " did not finish";
    return {finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QString pdfText(const QString &file, int page)
{
    const QString n = QString::number(page);
    return run(QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), n, QStringLiteral("-l"), n, file, QStringLiteral("-")})
        .out;
}

// Lays the text out as the report engine does (no shaping, one line) and
// draws it through the output, the top of the line at topLeft.
void drawLine(ReportOutput &out, QPainter &painter, const QString &text, QFont font,
              QPointF topLeft)
{
    font.setStyleStrategy(QFont::PreferNoShaping);
    QTextLayout layout(text, font, painter.device());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    for (const QGlyphRun &run : layout.glyphRuns())
        out.drawGlyphRun(painter, topLeft, run, text);
}

QFont dejaVu(double points, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

struct Line
{
    const char *what;
    QString text;
    double points;
    bool bold;
    int page;
    // Through QPainter::drawText() under a scaled painter, as barcode
    // captions come, instead of as a laid-out glyph run.
    bool drawText = false;
};

const Line lines[] = {
    {"umlauts", QStringLiteral("Grüße aus Köln: Äpfel, Öl, Übermaß"), 9, false, 1},
    {"euro sign", QStringLiteral("Rückgeld 12,50 €"), 9, false, 1},
    // "ff" must come back as two letters, not as a ligature glyph.
    {"double f", QStringLiteral("Kaffee Schiff Pfefferminz"), 9, false, 1},
    {"small digits", QStringLiteral("0123456789"), 4, false, 1},
    {"bold face", QStringLiteral("Summe 99,00 €"), 12, true, 2},
    {"regular on page 2", QStringLiteral("Tisch 7 – Platz 3"), 9, false, 2},
    {"drawText caption", QStringLiteral("4006381333931"), 8, false, 2, true},
    // QPainter::drawText() itself would set "ff" as a ligature.
    {"drawText double f", QStringLiteral("Schiff und Kaffee"), 9, false, 2, true},
};

// Writes `lines` on two pages, 80 × 120 mm and A5.
bool writeDocument(PdfOutput &out, QString *error)
{
    if (!out.open(error))
        return false;
    const double px = out.dpi() / 25.4;
    for (int page = 1; page <= 2; ++page) {
        QPainter *painter = out.beginPage(page == 1 ? QSizeF(80, 120) : QSizeF(148, 210), error);
        if (!painter)
            return false;
        double y = 5;
        for (const Line &line : lines) {
            if (line.page != page)
                continue;
            if (line.drawText) {
                painter->save();
                painter->scale(0.01 * px, 0.01 * px); // as barcode.cpp paints captions
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPixelSize(qRound(line.points * 25.4 / 72 * 100));
                painter->setFont(font);
                painter->drawText(QPointF(500, (y + 4) * 100), line.text);
                painter->restore();
            } else {
                drawLine(out, *painter, line.text, dejaVu(line.points, line.bold),
                         QPointF(5 * px, y * px));
            }
            y += 8;
        }
        if (!out.endPage(error))
            return false;
    }
    return out.close(error);
}

TEST(PdfWriter, TextReadsBackFromEmbeddedFontSubsets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("text.pdf"));
    PdfOutput out(file);
    QString error;
    ASSERT_TRUE(writeDocument(out, &error)) << error.toStdString();

    for (const Line &line : lines) {
        const QString text = pdfText(file, line.page);
        EXPECT_TRUE(text.contains(line.text))
            << line.what << ": " << line.text.toStdString() << " not in\n"
            << text.toStdString();
    }
    // Boxes exactly as asked for, not rounded to whole points.
    const QString info =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QStringLiteral("2"), file})
            .out;
    static const QRegularExpression size(
        QStringLiteral(R"(Page\s+(\d) size:\s+([\d.]+) x ([\d.]+) pts)"));
    const QSizeF expected[] = {{80, 120}, {148, 210}};
    int pages = 0;
    for (const QRegularExpressionMatch &m : size.globalMatch(info)) {
        const int page = m.captured(1).toInt();
        ASSERT_TRUE(page == 1 || page == 2) << info.toStdString();
        EXPECT_NEAR(m.captured(2).toDouble(), expected[page - 1].width() / 25.4 * 72, 0.01);
        EXPECT_NEAR(m.captured(3).toDouble(), expected[page - 1].height() / 25.4 * 72, 0.01);
        ++pages;
    }
    EXPECT_EQ(pages, 2) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Orvan\\n"))));

    // name, type (2 words), encoding, emb, sub, uni, object, generation
    QStringList fonts =
        run(QStringLiteral("pdffonts"), {file}).out.split(u'\n', Qt::SkipEmptyParts).mid(2);
    fonts.sort();
    ASSERT_EQ(fonts.size(), 2) << fonts.join(u'\n').toStdString();
    const QRegularExpression row(QStringLiteral(
        R"(^[A-Z]{6}\+(DejaVuSans(-Bold)?)\s+CID TrueType\s+Identity-H\s+yes\s+yes\s+yes\s)"));
    QStringList faces;
    for (const QString &font : std::as_const(fonts)) {
        const QRegularExpressionMatch m = row.match(font);
        EXPECT_TRUE(m.hasMatch()) << font.toStdString();
        faces << m.captured(1);
    }
    faces.sort();
    EXPECT_EQ(faces,
              QStringList({QStringLiteral("DejaVuSans"), QStringLiteral("DejaVuSans-Bold")}));

    const Ran check = run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
}

// The font cache is shared by every print thread, and a later document gets
// its subsets from it: each document must still carry its own glyphs.
TEST(PdfWriter, DocumentsFromSeveralThreadsReadBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int threads = 3;
    constexpr int documents = 3;
    // Thread t prints words of its own, so the subsets differ.
    const auto textOf = [](int t, int n) {
        return QStringLiteral("Bon %1 von Kasse %2 – Größe %3")
            .arg(n)
            .arg(QString(QChar(u'A' + t)).repeated(3))
            .arg(t * 7);
    };
    std::vector<std::thread> workers;
    std::vector<QString> errors(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int n = 0; n < documents; ++n) {
                const QString file = dir.filePath(QStringLiteral("t%1-%2.pdf").arg(t).arg(n));
                PdfOutput out(file);
                if (!out.open(&errors[t]))
                    return;
                QPainter *painter = out.beginPage(QSizeF(80, 40), &errors[t]);
                if (!painter)
                    return;
                drawLine(out, *painter, textOf(t, n), dejaVu(9, n % 2 == 1), QPointF(100, 100));
                if (!out.endPage(&errors[t]) || !out.close(&errors[t]))
                    return;
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_TRUE(errors[t].isEmpty()) << errors[t].toStdString();
        for (int n = 0; n < documents; ++n) {
            const QString file = dir.filePath(QStringLiteral("t%1-%2.pdf").arg(t).arg(n));
            EXPECT_TRUE(pdfText(file, 1).contains(textOf(t, n))) << file.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------
// Pictures

// A grey picture with a transparent border, and an opaque coloured one.
QImage greyWithAlpha()
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(QRect(5, 5, 30, 20), QColor(60, 60, 60));
    return image;
}

QImage colouredImage()
{
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    return image;
}

// pdfimages -list: page, kind ("image"/"smask"), colour ("gray"/"rgb") and
// object number of every placed picture.
struct Placed
{
    int page;
    QString kind;
    QString colour;
    int object;
};

std::vector<Placed> placedImages(const QString &file)
{
    std::vector<Placed> out;
    const QStringList rows =
        run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file}).out.split(u'\n');
    for (const QString &row : rows.mid(2)) {
        const QStringList c = row.split(u' ', Qt::SkipEmptyParts);
        if (c.size() >= 12)
            out.push_back({c[0].toInt(), c[2], c[5], c[10].toInt()});
    }
    return out;
}

TEST(PdfWriter, PicturesAreWrittenOnceWithTheirAlpha)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("bilder.pdf"));
    const QImage logo = greyWithAlpha();
    const QImage stamp = colouredImage();
    {
        PdfOutput out(file);
        QString error;
        ASSERT_TRUE(out.open(&error));
        for (int page = 1; page <= 2; ++page) {
            QPainter *painter = out.beginPage(QSizeF(80, 50), &error);
            ASSERT_TRUE(painter) << error.toStdString();
            painter->drawImage(QRectF(100, 100, 800, 600), logo);
            if (page == 2)
                painter->drawImage(QRectF(1000, 100, 400, 400), stamp);
            ASSERT_TRUE(out.endPage(&error));
        }
        ASSERT_TRUE(out.close(&error)) << error.toStdString();
    }
    const std::vector<Placed> images = placedImages(file);
    ASSERT_EQ(images.size(), 5u) << "logo + mask on both pages, stamp once";
    // The logo on page 2 is the object written for page 1.
    EXPECT_EQ(images[0].page, 1);
    EXPECT_EQ(images[0].kind, QStringLiteral("image"));
    EXPECT_EQ(images[0].colour, QStringLiteral("gray"));
    EXPECT_EQ(images[1].kind, QStringLiteral("smask"));
    EXPECT_EQ(images[2].page, 2);
    EXPECT_EQ(images[2].object, images[0].object);
    EXPECT_EQ(images[3].object, images[1].object);
    EXPECT_EQ(images[4].colour, QStringLiteral("rgb"));
    EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).exitCode, 0);
}

// ---------------------------------------------------------------------------
// The PDF as it prints, beside the same page painted as an image

QImage rasterised(const QString &pdf, int dpi)
{
    const QString prefix = QFileInfo(pdf).absolutePath() + QStringLiteral("/raster");
    const Ran r = run(QStringLiteral("pdftoppm"),
                      {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"),
                       QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                       QStringLiteral("1"), pdf, prefix});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList made =
        QDir(QFileInfo(pdf).absolutePath()).entryList({QStringLiteral("raster*.pgm")});
    EXPECT_EQ(made.size(), 1);
    return made.isEmpty() ? QImage()
                          : QImage(QFileInfo(pdf).absolutePath() + u'/' + made.first())
                                .convertToFormat(QImage::Format_Grayscale8);
}

int ink(const QImage &grey, const QRect &area)
{
    int dark = 0;
    const QRect r = area.intersected(grey.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            dark += grey.constScanLine(y)[x] < 128;
    return dark;
}

// Whether the grey at (x, y) of `a` is found in `b` within one pixel.
bool nearby(const QImage &a, const QImage &b, int x, int y)
{
    const int grey = a.constScanLine(y)[x];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int bx = x + dx;
            const int by = y + dy;
            if (bx >= 0 && by >= 0 && bx < b.width() && by < b.height() &&
                std::abs(grey - int(b.constScanLine(by)[bx])) <= 85)
                return true;
        }
    }
    return false;
}

// The share of pixels (of those inked in either picture) whose grey the other
// picture does not have within a pixel, give or take a third of the grey
// range. Antialiasing and rounding to whole pixels differ a little at edges;
// a misplaced, flipped, missing or wrongly sized object differs everywhere
// it is.
double differingShare(const QImage &a, const QImage &b)
{
    const int width = std::min(a.width(), b.width());
    const int height = std::min(a.height(), b.height());
    qint64 inked = 0;
    qint64 differing = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (a.constScanLine(y)[x] < 200 || b.constScanLine(y)[x] < 200)
                ++inked;
            if (!nearby(a, b, x, y) || !nearby(b, a, x, y))
                ++differing;
        }
    }
    return inked == 0 ? 1.0 : double(differing) / double(inked);
}

class PdfMatchesImage : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    static constexpr int rasterDpi = 150;

    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The page through both outputs: the PDF rasterised, and the image.
    std::pair<QImage, QImage> render(const std::function<void(ReportOutput &, QPainter &)> &paint,
                                     QSizeF mm)
    {
        const QString file = dir.filePath(QStringLiteral("seite.pdf"));
        PdfOutput pdf(file);
        ImageOutput image(rasterDpi);
        for (ReportOutput *out :
             {static_cast<ReportOutput *>(&pdf), static_cast<ReportOutput *>(&image)}) {
            QString error;
            EXPECT_TRUE(out->open(&error));
            QPainter *painter = out->beginPage(mm, &error);
            EXPECT_TRUE(painter) << error.toStdString();
            if (!painter)
                return {};
            paint(*out, *painter);
            EXPECT_TRUE(out->endPage(&error));
            EXPECT_TRUE(out->close(&error)) << error.toStdString();
        }
        return {rasterised(file, rasterDpi),
                image.pages().front().convertToFormat(QImage::Format_Grayscale8)};
    }
};

TEST_F(PdfMatchesImage, PaintedPrimitivesClipAndPictures)
{
    const QImage logo = greyWithAlpha();
    // Everything in millimetres, scaled to whichever device paints.
    const auto paint = [&](ReportOutput &out, QPainter &p) {
        const double px = out.dpi() / 25.4;
        drawLine(out, p, QStringLiteral("Rückgeld 12,50 € – Kaffee"), dejaVu(10),
                 QPointF(4 * px, 4 * px));
        drawLine(out, p, QStringLiteral("Summe 99,00"), dejaVu(14, true), QPointF(4 * px, 11 * px));
        p.setPen(QPen(Qt::black, 0.4 * px, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(4 * px, 20 * px), QPointF(76 * px, 20 * px));
        p.setPen(QPen(Qt::black, 0.5 * px, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(QColor(190, 190, 190));
        p.drawRect(QRectF(4 * px, 24 * px, 30 * px, 12 * px));
        p.setBrush(Qt::NoBrush);
        // Sharp edges: viewers differ in how they smooth a scaled picture.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(QRectF(40 * px, 24 * px, 32 * px, 24 * px), logo);
        // Bars as barcode.cpp paints them: in millimetres under a scale.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.scale(px, px);
        for (int i = 0; i < 12; ++i)
            p.fillRect(QRectF(4 + i * 1.3, 40, 0.33 * (1 + i % 3), 14), Qt::black);
        p.restore();
        // A text cut at a clip rectangle: nothing of it right of 30 mm.
        p.save();
        p.setClipRect(QRectF(4 * px, 58 * px, 26 * px, 8 * px), Qt::IntersectClip);
        drawLine(out, p, QStringLiteral("Diese Zeile ist viel zu lang für ihr Feld"), dejaVu(12),
                 QPointF(4 * px, 59 * px));
        p.restore();
        // After the clip, the whole page again.
        drawLine(out, p, QStringLiteral("Ende"), dejaVu(10), QPointF(50 * px, 66 * px));
    };
    const auto [pdf, image] = render(paint, QSizeF(80, 75));
    ASSERT_FALSE(pdf.isNull());
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(std::abs(pdf.width() - image.width()), 1);
    EXPECT_LE(std::abs(pdf.height() - image.height()), 1);

    const double mm = rasterDpi / 25.4;
    const int inkedPdf = ink(pdf, pdf.rect());
    const int inkedImage = ink(image, image.rect());
    EXPECT_GT(inkedImage, 5000); // the page is not empty
    EXPECT_NEAR(inkedPdf, inkedImage, inkedImage * 0.05);
    // Text moved by 2 pixels gives about 0.012 here, text 10 % too large 0.12.
    EXPECT_LT(differingShare(pdf, image), 0.01);

    const auto area = [&](double x, double y, double w, double h) {
        return QRectF(x * mm, y * mm, w * mm, h * mm).toAlignedRect();
    };
    // The clipped line: ink inside the clip, none beside it; the text after
    // the clip is there.
    EXPECT_GT(ink(pdf, area(5, 58, 24, 8)), 200);
    EXPECT_EQ(ink(pdf, area(31, 57, 45, 8)), 0);
    EXPECT_GT(ink(pdf, area(50, 66, 12, 5)), 50);
    // The picture's transparent border stays white, its inside is dark.
    EXPECT_EQ(ink(pdf, area(40.5, 24.5, 31, 3)), 0);
    EXPECT_GT(ink(pdf, area(46, 30, 20, 12)), 0.9 * 20 * 12 * mm * mm);
}

// The real engine: a layout with texts in three styles, a table, a line, a
// box, a picture and an EAN-13 with its caption, printed both ways.
TEST_F(PdfMatchesImage, ReportLayout)
{
    ASSERT_TRUE(greyWithAlpha().save(dir.filePath(QStringLiteral("logo.png"))));
    const QString layout = dir.filePath(QStringLiteral("bon.lst"));
    QFile f(layout);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"(<layout version="1" kind="list">
  <font family="DejaVu Sans" size="9"/>
  <paper size="custom" width="80" height="110"/>
  <report-header>
    <picture x="4" y="2" width="20" height="15" file="logo.png"/>
    <text x="26" y="3" width="50" size="12" bold="true">Gasthaus Linde</text>
    <text x="26" y="9" width="50" italic="true">Hauptstraße 1</text>
    <text x="4" y="18" width="30" underline="true">Tisch 12</text>
    <text x="40" y="18" width="22" wrap="false">Eine viel zu lange Zeile</text>
    <line x="4" y="24" x2="76" y2="24" stroke="0.4"/>
  </report-header>
  <table>
    <column width="8" align="right"/><column width="*"/><column width="18" align="right"/>
    <record-row><cell>{Nr}</cell><cell>{Text}</cell><cell>12,50 €</cell></record-row>
  </table>
  <report-footer>
    <box x="4" y="2" width="72" height="8" fill="#d0d0d0"/>
    <barcode x="14" y="14" width="40" height="20" type="ean13">400638133393</barcode>
  </report-footer>
</layout>)");
    f.close();

    ReportJob job;
    job.setLocale(ExpressionLocale::german());
    const QString file = dir.filePath(QStringLiteral("bon.pdf"));
    std::vector<QImage> images;
    const auto print = [&](bool toPdf) {
        job.setOutputFactory([&, toPdf](const PrinterSettings &, int, QString *) {
            struct Keeping : ImageOutput
            {
                Keeping(std::vector<QImage> *out) : ImageOutput(rasterDpi), out(out) {}
                bool close(QString *error) override
                {
                    const bool ok = ImageOutput::close(error);
                    *out = pages();
                    return ok;
                }
                std::vector<QImage> *out;
            };
            return toPdf ? std::unique_ptr<ReportOutput>(std::make_unique<PdfOutput>(file))
                         : std::unique_ptr<ReportOutput>(std::make_unique<Keeping>(&images));
        });
        ASSERT_EQ(job.printStart(ProjectType::List, layout), 0) << job.lastError().toStdString();
        job.print();
        for (int i = 1; i <= 5; ++i) {
            job.defineFieldStart();
            job.defineField(QStringLiteral("Nr"), QString::number(i), ReportType::Number);
            job.defineField(QStringLiteral("Text"),
                            QStringLiteral("Pfefferminztee groß %1").arg(i));
            ASSERT_EQ(job.printFields(), 0) << job.lastError().toStdString();
        }
        ASSERT_EQ(job.printFieldsEnd(), 0);
        ASSERT_EQ(job.printEnd(), 0) << job.lastError().toStdString();
    };
    print(true);
    print(false);
    ASSERT_EQ(images.size(), 1u);
    const QImage pdf = rasterised(file, rasterDpi);
    const QImage image = images.front().convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(pdf.isNull());

    const int inkedImage = ink(image, image.rect());
    EXPECT_GT(inkedImage, 5000);
    EXPECT_NEAR(ink(pdf, pdf.rect()), inkedImage, inkedImage * 0.05);
    // Text moved by 2 pixels gives about 0.06 here.
    EXPECT_LT(differingShare(pdf, image), 0.02);

    const QString text = pdfText(file, 1);
    for (const QString &expected :
         {QStringLiteral("Gasthaus Linde"), QStringLiteral("Hauptstraße 1"),
          QStringLiteral("Tisch 12"), QStringLiteral("Pfefferminztee groß 5"),
          QStringLiteral("12,50 €"), QStringLiteral("006381"), QStringLiteral("333931")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << " not in\n"
                                             << text.toStdString();
    EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).exitCode, 0);
}

// ---------------------------------------------------------------------------

// Fonts without TrueType outlines (CFF, Type 1) cannot go in as subsets of
// our own making: their glyphs become outlines, still visible.
TEST(PdfWriter, FontsWithoutTrueTypeOutlinesAreDrawn)
{
    const QString otf =
        QStringLiteral("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
    if (!QFileInfo::exists(otf))
        GTEST_SKIP() << "no CFF font installed";
    const QRawFont font(otf, 200);
    ASSERT_TRUE(font.isValid());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("cff.pdf"));
    PdfOutput out(file);
    QString error;
    ASSERT_TRUE(out.open(&error));
    QPainter *painter = out.beginPage(QSizeF(80, 30), &error);
    ASSERT_TRUE(painter);
    QGlyphRun glyphs;
    glyphs.setRawFont(font);
    const QString text = QStringLiteral("HHHH");
    glyphs.setGlyphIndexes(font.glyphIndexesForString(text));
    glyphs.setPositions({{0, 0}, {150, 0}, {300, 0}, {450, 0}});
    out.drawGlyphRun(*painter, QPointF(200, 400), glyphs, text);
    ASSERT_TRUE(out.endPage(&error));
    ASSERT_TRUE(out.close(&error)) << error.toStdString();

    EXPECT_EQ(run(QStringLiteral("pdffonts"), {file}).out.split(u'\n', Qt::SkipEmptyParts).size(),
              2)
        << "no font in the document";
    const QImage page = rasterised(file, 150);
    // 200 px at 1200 dpi, four H from x = 200 px: ink in that band.
    EXPECT_GT(ink(page, QRect(25, 25, 80, 25)), 100);
}

// Station texts may hold characters that no installed font has (emoji, CJK
// on a box with only DejaVu, unpaired surrogates): Qt sets them in a
// stand-in font without tables, which once crashed the writer. They print
// as boxes, and the rest of the line stays text.
TEST(PdfWriter, CharactersWithoutAnyFontLeaveTheRestAsText)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("fremd.pdf"));
    PdfOutput out(file);
    QString error;
    ASSERT_TRUE(out.open(&error));
    QPainter *painter = out.beginPage(QSizeF(80, 40), &error);
    ASSERT_TRUE(painter);
    // Combining marks, an emoji with a skin tone, CJK, Devanagari.
    const QString text =
        QStringLiteral("Pizza ") +
        QString::fromUtf8("e\xcc\x81 a\xcc\x8a\xcc\x81 \xf0\x9f\x8d\x95\xf0\x9f\x91\x8d"
                          "\xf0\x9f\x8f\xbd \xe4\xbd\xa0\xe5\xa5\xbd \xe0\xa4\xa8\xe0\xa4\xae"
                          "\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87 ") +
        QString(QChar(0xd800)) + QStringLiteral(" Salami");
    QFont boldItalic = dejaVu(10, true);
    boldItalic.setItalic(true);
    drawLine(out, *painter, text, dejaVu(10), QPointF(100, 300));
    drawLine(out, *painter, text, boldItalic, QPointF(100, 700));
    painter->setFont(dejaVu(10));
    painter->drawText(QPointF(100, 1200), text);
    ASSERT_TRUE(out.endPage(&error));
    ASSERT_TRUE(out.close(&error)) << error.toStdString();

    const QString read = pdfText(file, 1);
    EXPECT_TRUE(read.contains(QStringLiteral("Pizza"))) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Salami"))) << read.toStdString();
    EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).exitCode, 0);
}

TEST(PdfWriter, WriteErrorsShowAtFinish)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile readOnly(dir.filePath(QStringLiteral("ro.pdf")));
    ASSERT_TRUE(readOnly.open(QIODevice::WriteOnly));
    readOnly.close();
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    PdfWriter writer(&readOnly);
    writer.setPageSize(QSizeF(80, 40));
    {
        QPainter painter(&writer);
        painter.drawRect(QRectF(10, 10, 100, 100));
    }
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(writer.errorString().isEmpty());
}

TEST(PdfWriter, NoPageWritesNothing)
{
    QByteArray bytes;
    PdfOutput out(&bytes);
    QString error;
    ASSERT_TRUE(out.open(&error));
    ASSERT_TRUE(out.close(&error));
    EXPECT_TRUE(bytes.isEmpty());
}

} // namespace
} // namespace orvan
