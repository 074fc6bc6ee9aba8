#include "bonomat_icon.h"

#include "gui_tools.h"

#include <QPainter>
#include <QPainterPath>

namespace orvan {

namespace {

// Small sizes leave out the printed lines, which would only blur.
void Draw(QPainter &p, bool small)
{
    const QColor body(0x2f, 0x4a, 0x5c);
    const QColor paper(0xfa, 0xfa, 0xf5);
    const QColor ink(0x8a, 0x96, 0xa0);

    // Paper waiting at the back.
    p.setPen(QPen(body, 2));
    p.setBrush(paper);
    p.drawRect(QRectF(17, 5, 30, 20));

    // The printer.
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5, 22, 54, 24), 6, 6);
    p.setBrush(QColor(0x5b, 0xd1, 0x6b));
    p.drawEllipse(QRectF(48, 27, 6, 6));

    // The receipt with its torn edge.
    QPainterPath receipt;
    receipt.moveTo(15, 38);
    receipt.lineTo(49, 38);
    receipt.lineTo(49, 58);
    for (int i = 0; i < 6; ++i) {
        const double x = 49 - i * 34.0 / 6;
        receipt.lineTo(x - 34.0 / 12, 62);
        receipt.lineTo(x - 34.0 / 6, 58);
    }
    receipt.closeSubpath();
    p.setPen(QPen(body, 2));
    p.setBrush(paper);
    p.drawPath(receipt);
    if (!small) {
        p.setPen(QPen(ink, 2.5));
        for (int y = 44; y <= 54; y += 5)
            p.drawLine(QLineF(20, y, y == 54 ? 34 : 44, y));
    }
}

} // namespace

QIcon BonomatIcon()
{
    return DrawnIcon(Draw);
}

} // namespace orvan
