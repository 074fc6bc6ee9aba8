// Writes the programs' icons as PNG files for the desktop's icon theme
// (hicolor/<size>x<size>/apps/orvan-<program>.png below the folder given).
// bonomat and ringscan draw theirs in code at run time; the menu and the
// autostart entries need them as files. kickoff has no icon of its own in
// the program, so its entry's icon is drawn here.

#include "bonomat_icon.h"
#include "ringscan_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// A play button on a rising arrow: programs started, updates brought in.
QImage kickoffIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x4a, 0x5c));
    p.drawEllipse(QRectF(4, 4, 56, 56));
    QPainterPath play;
    play.moveTo(25, 18);
    play.lineTo(47, 32);
    play.lineTo(25, 46);
    play.closeSubpath();
    p.setBrush(QColor(0x5b, 0xd1, 0x6b));
    p.drawPath(play);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("Aufruf: orvan_render_icons ZIELVERZEICHNIS\n", stderr);
        return 2;
    }
    const QDir target(QString::fromLocal8Bit(argv[1]));
    const QIcon bonomat = orvan::BonomatIcon();
    const QIcon ringscan = orvan::RingscanIcon();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
        if (!target.mkpath(folder)) {
            std::fprintf(stderr, "orvan_render_icons: %s nicht anlegbar\n",
                         qPrintable(target.filePath(folder)));
            return 1;
        }
        const QSize box(size, size);
        const struct
        {
            const char *name;
            QImage image;
        } icons[] = {
            {"orvan-bonomat", bonomat.pixmap(box).toImage().scaled(box)},
            {"orvan-ringscan", ringscan.pixmap(box).toImage().scaled(box)},
            {"orvan-kickoff", kickoffIcon(size)},
        };
        for (const auto &icon : icons) {
            const QString file =
                target.filePath(folder + QStringLiteral("/%1.png").arg(QLatin1String(icon.name)));
            if (icon.image.isNull() || !icon.image.save(file, "PNG")) {
                std::fprintf(stderr, "orvan_render_icons: %s nicht geschrieben\n",
                             qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
