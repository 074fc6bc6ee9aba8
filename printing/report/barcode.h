#pragma once

#include "layout.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

namespace orvan {

// A barcode laid out in millimetres, relative to the top left corner of its
// box, ready to paint at any resolution.
struct BarcodeDrawing
{
    struct Caption
    {
        QPointF baselineCentre; // mm
        double fontSize = 0;    // mm (cap to descent), not points
        QString text;
        QString fontFamily; // EAN and UPC digits use a monospaced face
    };

    QSizeF size; // mm; never larger than the box it was made for
    std::vector<QRectF> bars;
    std::vector<Caption> captions;
};

// Encodes data with zint. The narrowest module is moduleMm wide, made a whole
// number of dots when dotsPerMm > 0 (thermal printers need crisp bars), and
// shrunk to fit the box when the symbol would be wider than it. nullopt with a
// German reason for data the symbology cannot carry (letters in EAN-13, a
// wrong check digit, too long for a QR code), for empty data and for a box
// the symbol cannot fit at one dot per module. Everything sits at the box's
// left edge: linear codes fill its height with the caption under the bars,
// QR codes are square at its top left. EAN and UPC include their quiet
// zones, the other codes none (the layout keeps that margin).
std::optional<BarcodeDrawing> makeBarcode(BarcodeItem::Type type, const QString &data,
                                          double moduleMm, bool showText, QSizeF boxMm,
                                          double dotsPerMm, QString *error);

// The painter's coordinates are millimetres; origin is the box's top left.
void paintBarcode(QPainter &painter, const BarcodeDrawing &drawing, QPointF origin);

} // namespace orvan
