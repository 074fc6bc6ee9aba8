#include "ringscan_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orvan {

namespace {

// Drawn on a 64 x 64 grid and scaled; small sizes leave out the outer ring.
QPixmap draw(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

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
    if (size >= 32)
        p.drawArc(QRectF(26, -2, 40, 40), 0, 90 * 16);
    return pixmap;
}

} // namespace

QIcon RingscanIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(draw(size));
    return icon;
}

} // namespace orvan
