#include "ringscan_icon.h"

#include "gui_tools.h"

#include <QPainter>
#include <QPainterPath>

namespace orvan {

namespace {

// Small sizes leave out the outer ring.
void draw(QPainter &p, bool small)
{
    const QColor body(0x2f, 0x4a, 0x5c);
    const QColor signal(0x3a, 0x9a, 0xd9);

    // The receiver: two ear pieces joined by a curved grip.
    QPainterPath receiver;
    receiver.moveTo(10, 20);
    receiver.cubicTo(8, 40, 24, 56, 44, 54);
    receiver.lineTo(50, 46);
    receiver.lineTo(40, 38);
    receiver.lineTo(34, 42);
    receiver.cubicTo(28, 40, 24, 36, 22, 30);
    receiver.lineTo(26, 24);
    receiver.lineTo(18, 14);
    receiver.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(receiver);

    // The ring going out.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(signal, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(30, 6, 24, 24), 0, 90 * 16);
    if (!small)
        p.drawArc(QRectF(26, -2, 40, 40), 0, 90 * 16);
}

} // namespace

QIcon RingscanIcon()
{
    return DrawnIcon(draw);
}

} // namespace orvan
