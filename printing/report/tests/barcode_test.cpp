/*
 * Tests the barcode builder and painter. Each symbology case is built at 8 and about 11.8 dots per
 * millimetre and checked: it fits its box, its captions sit below the bars, its bar edges fall on
 * whole dots at 203 dpi, and QR output is square. When zbarimg is on the PATH, the drawing is also
 * rendered and scanned back. Module cases check how the narrowest bar is rounded to dots or shrunk
 * to fit the box width. Error cases require makeBarcode to refuse and to report the exact German
 * reason.
 */
#include "barcode.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// Failures show the text, not the bytes of the object.
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace orvan {
namespace {

using Type = BarcodeItem::Type;

constexpr double dpm203 = 8.0;
constexpr double dpm300 = 300 / 25.4;

// Renders the drawing like a page would: white paper, painter in millimetres,
// the box at a whole-dot offset with a margin the scanner needs as quiet zone.
QImage render(const BarcodeDrawing &drawing, double dotsPerMm)
{
    // The margin is in millimetres on every side, so the image is ceil((width + 10) × dots per mm)
    // pixels wide; a 60 mm drawing at 8 dots per mm gives 560 pixels.
    constexpr double margin = 5;
    QImage image(qCeil((drawing.size.width() + 2 * margin) * dotsPerMm),
                 qCeil((drawing.size.height() + 2 * margin) * dotsPerMm), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // After scaling, painter units are millimetres, so the 5 mm offset is 40 dots at 8 dots per mm
    // and the bars keep their whole-dot edges in the image.
    painter.scale(dotsPerMm, dotsPerMm);
    paintBarcode(painter, drawing, QPointF(margin, margin));
    return image;
}

// What zbarimg reads from the image, or an error text starting with '!'.
QString decode(const QImage &image)
{
    // The temporary folder and its PNG are deleted when dir goes out of scope, which is after
    // zbarimg has finished reading the file.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("barcode.png"));
    if (!image.save(file))
        return QStringLiteral("!cannot save PNG");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    // A timeout after 60 seconds or any nonzero exit returns a text starting with '!'. No expected
    // scan result starts with '!', so the comparison in the test fails and shows that text.
    if (!zbar.waitForFinished(60000) || zbar.exitCode() != 0)
        return QStringLiteral("!zbarimg found nothing (exit %1)").arg(zbar.exitCode());
    // --raw prints only the decoded data and -q drops the summary; trimmed() removes the trailing
    // newline.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// True when the length lands on a dot boundary within 1e-6 dots: 0.375 mm at 8 dots per mm is 3
// dots (true), while 0.33 mm is 2.64 dots (false).
bool wholeDots(double mm, double dotsPerMm)
{
    const double dots = mm * dotsPerMm;
    return std::abs(dots - std::round(dots)) < 1e-6;
}

// scanned differs from data where the builder adds the check digit or the scanner drops the Code
// 39 asterisks; captions is empty for QR, which has none.
struct ScanCase
{
    const char *name;
    Type type;
    QString data;
    QSizeF box;
    QString scanned;  // what a scanner reads
    QString captions; // all caption texts, joined
};

// Parameter values print as the case name alone in failure output.
void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.name;
}

class BarcodeScan : public ::testing::TestWithParam<ScanCase>
{};

TEST_P(BarcodeScan, ScansBackAt203And300Dpi)
{
    const ScanCase &c = GetParam();
    // Looked up once per case. Without zbarimg the geometry checks still run at both resolutions,
    // and the case is marked skipped only after them.
    const bool haveZbar = !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
    for (const double dpm : {dpm203, dpm300}) {
        SCOPED_TRACE(dpm);
        QString error;
        // A 0.33 mm module with captions on.
        const auto drawing = makeBarcode(c.type, c.data, 0.33, true, c.box, dpm, &error);
        ASSERT_TRUE(drawing) << error.toStdString();
        EXPECT_LE(drawing->size.width(), c.box.width());
        EXPECT_LE(drawing->size.height(), c.box.height());

        // Caption texts are joined in the order the drawing holds them, so both their split and
        // their order must match the expected string.
        QString captions;
        for (const auto &caption : drawing->captions) {
            captions += caption.text;
            // Under the bars (EAN guards included), inside the box.
            for (const QRectF &bar : drawing->bars)
                EXPECT_GT(caption.baselineCentre.y(), bar.bottom()) << caption.text.toStdString();
            EXPECT_LE(caption.baselineCentre.y(), drawing->size.height());
        }
        EXPECT_EQ(captions, c.captions);

        // Whole-dot bar positions and widths are checked only at 8 dots per mm.
        if (dpm == dpm203) {
            for (const QRectF &bar : drawing->bars) {
                EXPECT_TRUE(wholeDots(bar.x(), dpm) && wholeDots(bar.width(), dpm))
                    << bar.x() << " " << bar.width();
            }
        }
        // The QR drawing must be square even though its 30 × 40 box is not.
        if (c.type == Type::Qr) {
            EXPECT_DOUBLE_EQ(drawing->size.width(), drawing->size.height());
        }
        if (haveZbar) {
            EXPECT_EQ(decode(render(*drawing, dpm)), c.scanned);
        }
    }
    if (!haveZbar)
        GTEST_SKIP() << "zbarimg is not installed, scanning not checked";
}

// Each instance is named after ScanCase::name by the lambda at the end.
INSTANTIATE_TEST_SUITE_P(Symbologies, BarcodeScan,
                         ::testing::Values(
                             // The station frames Code 39 numbers in the start/stop asterisks.
                             ScanCase{"code39_framed",
                                      Type::Code39,
                                      QStringLiteral("*123*"),
                                      {60, 15},
                                      QStringLiteral("123"),
                                      QStringLiteral("*123*")},
                             ScanCase{"code39",
                                      Type::Code39,
                                      QStringLiteral("BON-42 $"),
                                      {80, 15},
                                      QStringLiteral("BON-42 $"),
                                      QStringLiteral("*BON-42 $*")},
                             // The two check characters are printed as bars, not in the caption.
                             ScanCase{"code93",
                                      Type::Code93,
                                      QStringLiteral("TISCH 12"),
                                      {80, 15},
                                      QStringLiteral("TISCH 12"),
                                      QStringLiteral("TISCH 12")},
                             ScanCase{"code128",
                                      Type::Code128,
                                      QStringLiteral("Bon 4711/ab"),
                                      {80, 15},
                                      QStringLiteral("Bon 4711/ab"),
                                      QStringLiteral("Bon 4711/ab")},
                             // Twelve digits: the check digit is added.
                             ScanCase{"ean13",
                                      Type::Ean13,
                                      QStringLiteral("400638133393"),
                                      {50, 25},
                                      QStringLiteral("4006381333931"),
                                      QStringLiteral("4006381333931")},
                             ScanCase{"ean13_complete",
                                      Type::Ean13,
                                      QStringLiteral("4006381333931"),
                                      {50, 25},
                                      QStringLiteral("4006381333931"),
                                      QStringLiteral("4006381333931")},
                             ScanCase{"ean8",
                                      Type::Ean8,
                                      QStringLiteral("1234567"),
                                      {40, 20},
                                      QStringLiteral("12345670"),
                                      QStringLiteral("12345670")},
                             // zbar reports UPC-A as the EAN-13 it is a subset of.
                             ScanCase{"upca",
                                      Type::UpcA,
                                      QStringLiteral("03600029145"),
                                      {50, 25},
                                      QStringLiteral("0036000291452"),
                                      QStringLiteral("036000291452")},
                             ScanCase{"qr_utf8",
                                      Type::Qr,
                                      QStringLiteral("Käse, Brötchen: 4,50 € – Tisch 7"),
                                      {30, 40},
                                      QStringLiteral("Käse, Brötchen: 4,50 € – Tisch 7"),
                                      QString()}),
                         [](const auto &info) { return std::string(info.param.name); });

// A dotsPerMm of 0 means no resolution: the module stays in millimetres and is not rounded to
// dots.
struct ModuleCase
{
    const char *name;
    double module;
    double boxWidth;
    double dotsPerMm;
    double narrowest; // mm
};

void PrintTo(const ModuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class BarcodeModule : public ::testing::TestWithParam<ModuleCase>
{};

// "12345678" is Code 128 set C: start, four pairs, check, stop = 79 modules.
TEST_P(BarcodeModule, NarrowestBarIsTheModule)
{
    // The "12345678" comment above gives 79 modules; captions are off and the box is 10 mm high.
    const ModuleCase &c = GetParam();
    QString error;
    const auto drawing = makeBarcode(Type::Code128, QStringLiteral("12345678"), c.module, false,
                                     {c.boxWidth, 10}, c.dotsPerMm, &error);
    ASSERT_TRUE(drawing) << error.toStdString();
    // front() needs at least one bar; an empty result would be undefined here.
    double narrowest = drawing->bars.front().width();
    for (const QRectF &bar : drawing->bars)
        narrowest = std::min(narrowest, bar.width());
    EXPECT_NEAR(narrowest, c.narrowest, 1e-9);
    // Every module has the narrowest width, so the width is 79 modules: 3 dots at 8 dots per mm is
    // 0.375 mm, and 79 × 0.375 = 29.625 mm.
    EXPECT_NEAR(drawing->size.width(), 79 * c.narrowest, 1e-9);
    EXPECT_TRUE(drawing->captions.empty());
    // Without a caption the bars take the whole box height.
    EXPECT_DOUBLE_EQ(drawing->bars.front().height(), 10);
}

// 0.33 mm × 8 = 2.64 dots rounds to 3; 0.01 mm is 0.08 dots and is raised to 1. For 0.5 mm, 4 dots
// give 79 × 0.5 = 39.5 mm, too wide for 20 mm, while 2 dots give 19.75 mm, which fits. Without
// resolution, 0.33 mm is kept in a 100 mm box and shrinks to 15.8 / 79 = 0.2 mm.
INSTANTIATE_TEST_SUITE_P(
    Rounding, BarcodeModule,
    ::testing::Values(ModuleCase{"rounded_to_dots", 0.33, 100, dpm203, 3 / dpm203},
                      ModuleCase{"at_least_one_dot", 0.01, 100, dpm203, 1 / dpm203},
                      // 4 dots wanted, 2 fit into 20 mm (3 would need 29.6 mm).
                      ModuleCase{"shrunk_in_whole_dots", 0.5, 20, dpm203, 2 / dpm203},
                      ModuleCase{"exact_without_resolution", 0.33, 100, 0, 0.33},
                      ModuleCase{"shrunk_without_resolution", 0.33, 15.8, 0, 0.2}),
    [](const auto &info) { return std::string(info.param.name); });

// 427 bytes fill version 13 at level L (69 cells a side); level M needs
// version 16 (81 cells). A receipt's code must be M or better.
TEST(BarcodeQr, ErrorCorrectionAtLeastLevelM)
{
    QString error;
    // With a 1 mm module and no resolution, the drawing's width in millimetres equals its cell
    // count, so 81 means version 16.
    const auto drawing = makeBarcode(Type::Qr, QString(427, u'a'), 1, false, {200, 200}, 0, &error);
    ASSERT_TRUE(drawing) << error.toStdString();
    EXPECT_DOUBLE_EQ(drawing->size.width(), 81);
}

// error holds the exact German text makeBarcode must report.
struct ErrorCase
{
    const char *name;
    Type type;
    QString data;
    QSizeF box;
    QString error;
};

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class BarcodeError : public ::testing::TestWithParam<ErrorCase>
{};

TEST_P(BarcodeError, RefusedWithReason)
{
    const ErrorCase &c = GetParam();
    QString error;
    // The result must be empty or null and error must be filled; the cases use a 0.33 mm module
    // with captions at 8 dots per mm.
    EXPECT_FALSE(makeBarcode(c.type, c.data, 0.33, true, c.box, dpm203, &error));
    EXPECT_EQ(error, c.error);
}

// In too_narrow the needed 9.875 mm is shown rounded up to one decimal with a German comma, 9,9.
// In qr_too_small, 21 cells of one dot make 21 × 0.125 = 2.625 mm, shown as 2,7.
INSTANTIATE_TEST_SUITE_P(
    Refused, BarcodeError,
    ::testing::Values(
        ErrorCase{"empty",
                  Type::Code128,
                  QString(),
                  {60, 15},
                  QStringLiteral("Strichcode Code 128: kein Inhalt")},
        ErrorCase{"code39_only_frame",
                  Type::Code39,
                  QStringLiteral("**"),
                  {60, 15},
                  QStringLiteral("Strichcode Code 39: kein Inhalt")},
        ErrorCase{"code39_character",
                  Type::Code39,
                  QStringLiteral("12_3"),
                  {60, 15},
                  QStringLiteral("Strichcode Code 39: Zeichen „_“ nicht erlaubt")},
        ErrorCase{"code128_euro",
                  Type::Code128,
                  QStringLiteral("5 €"),
                  {60, 15},
                  QStringLiteral("Strichcode Code 128: Zeichen „€“ nicht erlaubt")},
        ErrorCase{"ean13_check_digit",
                  Type::Ean13,
                  QStringLiteral("4006381333932"),
                  {50, 25},
                  QStringLiteral("Strichcode EAN-13: ungültige Prüfziffer")},
        ErrorCase{"upca_check_digit",
                  Type::UpcA,
                  QStringLiteral("036000291453"),
                  {50, 25},
                  QStringLiteral("Strichcode UPC-A: ungültige Prüfziffer")},
        ErrorCase{"ean13_letter",
                  Type::Ean13,
                  QStringLiteral("40063813339A"),
                  {50, 25},
                  QStringLiteral("Strichcode EAN-13: Zeichen „A“ nicht erlaubt (nur Ziffern)")},
        // zint would silently make an EAN-8 of it.
        ErrorCase{"ean13_seven_digits",
                  Type::Ean13,
                  QStringLiteral("1234567"),
                  {50, 25},
                  QStringLiteral("Strichcode EAN-13: 12 oder 13 Ziffern erwartet, nicht 7")},
        ErrorCase{"qr_too_long",
                  Type::Qr,
                  QString(3000, u'x'),
                  {100, 100},
                  QStringLiteral("Strichcode QR: Text zu lang")},
        // 79 modules of one dot each need 9.875 mm.
        ErrorCase{"too_narrow",
                  Type::Code128,
                  QStringLiteral("12345678"),
                  {9.8, 15},
                  QStringLiteral("Strichcode Code 128: Feld zu schmal (mindestens 9,9 mm breit "
                                 "nötig)")},
        ErrorCase{"qr_too_small",
                  Type::Qr,
                  QStringLiteral("1"),
                  {30, 2},
                  QStringLiteral("Strichcode QR: Feld zu klein (mindestens 2,7 × 2,7 mm nötig)")},
        // The caption takes 9.45 modules of 3 dots, the bars need at least one.
        ErrorCase{"too_low_for_caption",
                  Type::Code128,
                  QStringLiteral("12345678"),
                  {60, 1},
                  QStringLiteral("Strichcode Code 128: Feld zu niedrig (mindestens 4,0 mm hoch "
                                 "nötig)")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace orvan
