// Station texts reach the PDF writer as whatever Unicode a station sends:
// scripts that need shaping, combining marks, characters no installed font
// has, control characters, broken surrogates. Each input is laid out and
// written as glyph runs and as plain painter text; the document must come
// out whole.

#include "pdf_writer.h"

#include <QBuffer>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include <cstdint>
#include <cstdlib>

using namespace orvan;

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

QGuiApplication &application()
{
    static int argc = 1;
    static char name[] = "fuzz_pdf_text";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(quiet);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

} // namespace

// The application and fontconfig's caches live as long as the process, by
// design: their memory at exit is not a leak of the code under test.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    application();
    if (size == 0)
        return 0;
    // The first byte picks the face and size, the rest is the text.
    const uint8_t pick = data[0];
    QFont font(pick & 1 ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    font.setBold(pick & 2);
    font.setItalic(pick & 4);
    font.setPixelSize(8 + (pick >> 3));
    font.setStyleStrategy(QFont::PreferNoShaping);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1),
                                           qsizetype(size - 1));

    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    PdfWriter writer(&buffer, 300);
    writer.setPageSize(QSizeF(80, 120));
    {
        QPainter painter(&writer);
        QTextLayout layout(text, font);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && y < 1000;
             line = layout.createLine()) {
            line.setLineWidth(900);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        for (const QGlyphRun &run : layout.glyphRuns())
            if (!PdfWriter::drawGlyphRun(painter, QPointF(10, 10), run, text))
                painter.drawGlyphRun(QPointF(10, 10), run);
        painter.setFont(font);
        painter.drawText(QPointF(10, 1200), text.left(200));
    }
    if (!writer.finish())
        std::abort();
    if (!pdf.startsWith("%PDF-") || !pdf.trimmed().endsWith("%%EOF"))
        std::abort();
    return 0;
}
