#include "barcode.h"

#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace orvan {

namespace {

using Type = BarcodeItem::Type;

const QString proportionalFace = QStringLiteral("DejaVu Sans");
const QString monospacedFace = QStringLiteral("DejaVu Sans Mono");

// DejaVu Sans Mono advances 1233/2048 em per glyph. zint gives the digits it
// sets beside the guard bars an anchor at one end; our captions are anchored
// at their centre, so the half width is worked out from that advance.
constexpr double monospacedAdvance = 0.602;

// Bar edges a hair off a whole dot would round to the next one.
constexpr double dotSlack = 1e-9;

QString nameOf(Type type)
{
    switch (type) {
    case Type::Code39:
        return QStringLiteral("Code 39");
    case Type::Code93:
        return QStringLiteral("Code 93");
    case Type::Code128:
        return QStringLiteral("Code 128");
    case Type::Ean8:
        return QStringLiteral("EAN-8");
    case Type::Ean13:
        return QStringLiteral("EAN-13");
    case Type::UpcA:
        return QStringLiteral("UPC-A");
    case Type::Qr:
        return QStringLiteral("QR");
    }
    return QStringLiteral("?");
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isEanUpc(Type type)
{
    return type == Type::Ean8 || type == Type::Ean13 || type == Type::UpcA;
}

// Digits without the check digit; the check digit itself is optional.
int digitsWithoutCheck(Type type)
{
    switch (type) {
    case Type::Ean8:
        return 7;
    case Type::Ean13:
        return 12;
    default:
        return 11;
    }
}

int zintSymbology(Type type, qsizetype length)
{
    switch (type) {
    case Type::Code39:
        return BARCODE_CODE39;
    case Type::Code93:
        return BARCODE_CODE93;
    case Type::Code128:
        return BARCODE_CODE128;
    case Type::Ean8:
    case Type::Ean13:
        // Plain EANX picks EAN-8 or EAN-13 by length and pads eight digits
        // into an EAN-13; the _CHK variant takes the complete number and
        // verifies its check digit.
        return length == digitsWithoutCheck(type) ? BARCODE_EANX : BARCODE_EANX_CHK;
    case Type::UpcA:
        return BARCODE_UPCA; // verifies a twelfth digit itself
    case Type::Qr:
        return BARCODE_QRCODE;
    }
    return BARCODE_CODE128;
}

bool carries(Type type, QChar c)
{
    switch (type) {
    case Type::Code39: {
        // zint upper-cases Code 39 itself.
        const char16_t u = c.toUpper().unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') ||
               QStringView(u" -.$/+%").contains(QChar(u));
    }
    case Type::Code93:
        return c.unicode() < 0x80;
    case Type::Code128:
        return c.unicode() < 0x100;
    default:
        return isAsciiDigit(c);
    }
}

QString invalidCharacter(Type type, const QString &text)
{
    for (const QChar c : text) {
        if (!carries(type, c))
            return QStringLiteral("Zeichen „%1“ nicht erlaubt").arg(c);
    }
    return QStringLiteral("Zeichen nicht erlaubt");
}

QString reasonFor(int rc, Type type, const QString &text, const char *zintText)
{
    switch (rc) {
    case ZINT_ERROR_TOO_LONG:
        return QStringLiteral("Text zu lang");
    case ZINT_ERROR_INVALID_DATA:
        return invalidCharacter(type, text);
    case ZINT_ERROR_INVALID_CHECK:
        return QStringLiteral("ungültige Prüfziffer");
    default:
        return QStringLiteral("nicht darstellbar (zint: %1)").arg(QString::fromUtf8(zintText));
    }
}

QString millimetres(double mm)
{
    return QLocale(QLocale::German).toString(std::ceil(mm * 10) / 10, 'f', 1);
}

struct SymbolDeleter
{
    void operator()(zint_symbol *symbol) const { ZBarcode_Delete(symbol); }
};

} // namespace

std::optional<BarcodeDrawing> makeBarcode(BarcodeItem::Type type, const QString &data,
                                          double moduleMm, bool showText, QSizeF boxMm,
                                          double dotsPerMm, QString *error)
{
    const auto fail = [&](const QString &reason) -> std::optional<BarcodeDrawing> {
        if (error)
            *error = QStringLiteral("Strichcode %1: %2").arg(nameOf(type), reason);
        return std::nullopt;
    };

    QString text = data;
    if (type == Type::Code39) {
        // Stations send Code 39 numbers framed as "*123*"; zint draws the
        // start and stop characters itself and refuses a '*' in the data.
        if (text.startsWith(u'*'))
            text.remove(0, 1);
        if (text.endsWith(u'*'))
            text.chop(1);
    }
    if (text.isEmpty())
        return fail(QStringLiteral("kein Inhalt"));
    if (!std::isfinite(moduleMm) || moduleMm <= 0)
        return fail(QStringLiteral("Modulbreite muss größer als 0 sein"));

    if (isEanUpc(type)) {
        // Checked here because zint quietly pads short numbers and turns
        // seven digits given for EAN-13 into an EAN-8.
        if (!std::all_of(text.cbegin(), text.cend(), isAsciiDigit))
            return fail(QStringLiteral("%1 (nur Ziffern)").arg(invalidCharacter(type, text)));
        const int digits = digitsWithoutCheck(type);
        if (text.size() != digits && text.size() != digits + 1)
            return fail(QStringLiteral("%1 oder %2 Ziffern erwartet, nicht %3")
                            .arg(digits)
                            .arg(digits + 1)
                            .arg(text.size()));
    }

    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol)
        return fail(QStringLiteral("kein Speicher"));
    symbol->symbology = zintSymbology(type, text.size());
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = showText ? 1 : 0;
    // Left to itself zint picks the smallest single-byte character set for
    // QR text (Windows-1252 for a "€"), which phone scanners and zbar read
    // back as Latin-1. UTF-8 announced by ECI 26 reads back right; plain
    // ASCII needs no announcement, and old scanners stumble over one.
    // At least level M: a receipt is crumpled and scratched before an
    // auditor scans it, and L leaves too little to correct that.
    if (type == Type::Qr)
        symbol->option_1 = 2;
    if (type == Type::Qr &&
        !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        symbol->eci = 26;
    // Quiet zones stay as zint has them: EAN and UPC keep theirs (the leading
    // digit is printed inside the left one, and scanners need it as part of
    // the symbol), the other codes get none, so that a layout places the bars
    // exactly where its box is and keeps the margin around it itself.
    const QByteArray utf8 = text.toUtf8();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(
        symbol.get(), reinterpret_cast<const unsigned char *>(utf8.constData()),
        static_cast<int>(utf8.size()), 0);
    if (rc >= ZINT_ERROR)
        return fail(reasonFor(rc, type, text, symbol->errtxt));
    if (!symbol->vector || !symbol->vector->rectangles || symbol->width <= 0)
        return fail(QStringLiteral("nicht darstellbar (zint lieferte keine Striche)"));

    const zint_vector &vector = *symbol->vector;
    // zint's vector units per module depend on its scale conventions; the
    // symbol always begins and ends with a dark module, so the span of the
    // rectangles measures symbol->width modules.
    double left = std::numeric_limits<double>::max();
    double right = std::numeric_limits<double>::lowest();
    double barBottom = std::numeric_limits<double>::max();
    for (const zint_vector_rect *r = vector.rectangles; r; r = r->next) {
        left = std::min<double>(left, r->x);
        right = std::max<double>(right, r->x + r->width);
        barBottom = std::min<double>(barBottom, r->y + r->height);
    }
    const double unitsPerModule = (right - left) / symbol->width;
    const double widthModules = vector.width / unitsPerModule;

    const bool matrix = type == Type::Qr;
    const double available = matrix ? std::min(boxMm.width(), boxMm.height()) : boxMm.width();
    const auto tooSmall = [&](double minimum) {
        if (matrix)
            return fail(QStringLiteral("Feld zu klein (mindestens %1 × %1 mm nötig)")
                            .arg(millimetres(minimum)));
        return fail(QStringLiteral("Feld zu schmal (mindestens %1 mm breit nötig)")
                        .arg(millimetres(minimum)));
    };

    double module = 0;
    if (dotsPerMm > 0) {
        const double fitting = std::floor(available * dotsPerMm / widthModules + dotSlack);
        if (!(fitting >= 1))
            return tooSmall(widthModules / dotsPerMm);
        const double wanted = std::max(1.0, std::round(moduleMm * dotsPerMm));
        module = std::min(wanted, fitting) / dotsPerMm;
    } else {
        module = std::min(moduleMm, available / widthModules);
        if (!(module > 0))
            return tooSmall(widthModules * moduleMm);
    }
    const double mmPerUnit = module / unitsPerModule;

    BarcodeDrawing drawing;
    if (matrix) {
        // Square, at the top left of the box like the linear codes.
        drawing.size = QSizeF(vector.width * mmPerUnit, vector.height * mmPerUnit);
        for (const zint_vector_rect *r = vector.rectangles; r; r = r->next) {
            drawing.bars.emplace_back(r->x * mmPerUnit, r->y * mmPerUnit, r->width * mmPerUnit,
                                      r->height * mmPerUnit);
        }
        return drawing;
    }

    // Below the ordinary bars zint keeps what must stay in proportion to the
    // module: the guard bars that reach down between the EAN digits and the
    // caption. The bars take whatever height of the box is left above it.
    const double belowMm = (vector.height - barBottom) * mmPerUnit;
    double barHeight = boxMm.height() - belowMm;
    if (dotsPerMm > 0)
        barHeight = std::floor(barHeight * dotsPerMm + dotSlack) / dotsPerMm;
    if (!(barHeight > 0))
        return fail(QStringLiteral("Feld zu niedrig (mindestens %1 mm hoch nötig)")
                        .arg(millimetres(belowMm + module)));
    const auto mapY = [&](double y) {
        return y <= barBottom ? y * barHeight / barBottom : barHeight + (y - barBottom) * mmPerUnit;
    };

    drawing.size = QSizeF(vector.width * mmPerUnit, barHeight + belowMm);
    for (const zint_vector_rect *r = vector.rectangles; r; r = r->next) {
        const double top = mapY(r->y);
        drawing.bars.emplace_back(r->x * mmPerUnit, top, r->width * mmPerUnit,
                                  mapY(r->y + r->height) - top);
    }
    for (const zint_vector_string *s = vector.strings; s; s = s->next) {
        BarcodeDrawing::Caption caption;
        caption.text = QString::fromUtf8(reinterpret_cast<const char *>(s->text));
        caption.fontSize = s->fsize * mmPerUnit;
        caption.fontFamily = isEanUpc(type) ? monospacedFace : proportionalFace;
        double centre = s->x;
        const double halfWidth = monospacedAdvance * s->fsize * caption.text.size() / 2;
        if (s->halign == 1)
            centre += halfWidth;
        else if (s->halign == 2)
            centre -= halfWidth;
        caption.baselineCentre = QPointF(centre * mmPerUnit, mapY(s->y));
        drawing.captions.push_back(std::move(caption));
    }
    return drawing;
}

void paintBarcode(QPainter &painter, const BarcodeDrawing &drawing, QPointF origin)
{
    painter.save();
    // Bars lie on whole dots where the printer's resolution was known;
    // antialiased edges would only turn into ragged grey on 1-bit output.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QRectF &bar : drawing.bars)
        painter.fillRect(bar.translated(origin), Qt::black);

    // Font pixel sizes are whole numbers: under an extra scale of 1/100 one
    // pixel is 0.01 mm, fine enough for any caption size.
    painter.setPen(Qt::black);
    painter.scale(0.01, 0.01);
    for (const BarcodeDrawing::Caption &caption : drawing.captions) {
        QFont font(caption.fontFamily.isEmpty() ? proportionalFace : caption.fontFamily);
        font.setPixelSize(std::max(1, qRound(caption.fontSize * 100)));
        painter.setFont(font);
        const double width = QFontMetricsF(font, painter.device()).horizontalAdvance(caption.text);
        const QPointF baseline = (origin + caption.baselineCentre) * 100;
        painter.drawText(QPointF(baseline.x() - width / 2, baseline.y()), caption.text);
    }
    painter.restore();
}

} // namespace orvan
