// The layout preview's save-to-pixels latency: from the moment a layout file
// is saved (written beside and renamed over, as editors do) until the new
// pages stand in the model that the window paints, including the file
// watcher's wake-up and the debounce. 100 saves each of the ready 80 mm bill
// and of the A4 invoice with articles enough for three pages; median and
// 99th percentile beside the targets. The render alone (no watcher) is shown
// for the share of the debounce.

#include "latency.h"
#include "preview_model.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace orvan;
using namespace orvan::cli;

namespace {

const QString Source = QStringLiteral(ORVAN_SOURCE_DIR);

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool save(const QString &file, const QByteArray &bytes)
{
    const QString temp = file + QStringLiteral(".~tmp");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    QFile::remove(file);
    return QFile::rename(temp, file);
}

// A bill's layout and print data as the example files have them.
PreviewSource billSource(const QString &layout, const QString &data)
{
    PreviewSource s;
    s.layoutFile = layout;
    s.dataFile = data;
    s.kind = 3;
    s.locale = QLocale(QStringLiteral("de_DE"));
    return s;
}

// The invoice's articles repeated line by line until the document has three
// pages.
QByteArray threePageInvoice(QTemporaryDir &dir, const QString &layout)
{
    const QByteArray original =
        readAll(Source + QStringLiteral("/layouts/examples/rechnung-a4.xml"));
    const qsizetype from = original.indexOf("<Artikel ");
    const qsizetype to = original.indexOf("</Artikeldaten>");
    if (from < 0 || to < 0)
        return {};
    const QList<QByteArray> lines = original.mid(from, to - from).split('\n');
    const QString file = dir.filePath(QStringLiteral("probe.xml"));
    QByteArray extra;
    for (int i = 0; i < 400; ++i) {
        QByteArray data = original;
        data.insert(to, extra);
        save(file, data);
        PreviewModel probe(billSource(layout, file));
        if (!probe.render() || probe.pages().size() > 3)
            return {};
        if (probe.pages().size() == 3)
            return data;
        // Whole articles only: an option line stays with the one before it.
        const QByteArray &line = lines[i % lines.size()];
        if (line.contains("Stufe=\"1\""))
            continue;
        extra += line + '\n';
    }
    return {};
}

// A word of letters for a number: a number in a name would make the engine
// try smaller sizes where a line breaks beside it, which is no edit's cost.
QByteArray word(int n)
{
    QByteArray w = "Haus";
    do {
        w += char('a' + n % 26);
        n /= 26;
    } while (n > 0);
    return w;
}

struct Figures
{
    bench::LatencyFigures saveToPixels;
    bench::LatencyFigures renderOnly;
    size_t pages = 0;
};

Figures measure(const QString &layoutSource, const QByteArray &data, double dpi, int saves)
{
    Figures out;
    QTemporaryDir dir;
    const QString layout = dir.filePath(QStringLiteral("layout.lst"));
    const QString dataFile = dir.filePath(QStringLiteral("daten.xml"));
    const QByteArray original = readAll(layoutSource);
    if (!save(layout, original) || !save(dataFile, data))
        return out;
    PreviewModel model(billSource(layout, dataFile));
    model.setDpi(dpi);
    if (!model.render())
        return out;
    out.pages = model.pages().size();

    std::vector<double> latencies, renders;
    for (int i = 0; i < saves; ++i) {
        // Every save changes what prints: the shop's name gets a new word.
        QByteArray changed = original;
        changed.replace(">{Firmendaten.Name}<",
                        QByteArray(">{Firmendaten.Name} " + word(2 * i) + '<'));
        const int before = model.renderCount();
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto done = QObject::connect(&model, &PreviewModel::rendered, &loop, [&] {
            if (model.renderCount() > before)
                loop.quit();
        });
        QElapsedTimer clock;
        clock.start();
        if (!save(layout, changed))
            return out;
        timeout.start(5000);
        loop.exec();
        const double ms = clock.nsecsElapsed() / 1e6;
        QObject::disconnect(done);
        if (model.renderCount() == before)
            return out; // no render: the measurement failed
        latencies.push_back(ms);

        // The same kind of change rendered straight away, without watcher
        // and debounce: what the engine itself needs after a save.
        QByteArray again = original;
        again.replace(">{Firmendaten.Name}<",
                      QByteArray(">{Firmendaten.Name} " + word(2 * i + 1) + '<'));
        if (!save(layout, again))
            return out;
        QElapsedTimer direct;
        direct.start();
        model.render();
        renders.push_back(direct.nsecsElapsed() / 1e6);
    }
    out.saveToPixels = bench::summarizeLatencies(latencies);
    out.renderOnly = bench::summarizeLatencies(renders);
    return out;
}

void row(const char *what, const Figures &f, double targetMs)
{
    if (!f.saveToPixels.ok) {
        std::printf("%-34s  measurement failed\n", what);
        return;
    }
    std::printf("%-34s %5zu %10.1f %10.1f %10.0f %12.1f\n", what, f.pages, f.saveToPixels.medianMs,
                f.saveToPixels.p99Ms, targetMs, f.renderOnly.medianMs);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    // The window's "fit width" on a laptop screen: about 100 dpi for A4,
    // 250 dpi for the narrow roll.
    const QString bill = Source + QStringLiteral("/layouts/rechnung-80mm.lst");
    const QString invoice = Source + QStringLiteral("/layouts/rechnung-a4.lst");
    QTemporaryDir scratch;
    const QByteArray invoiceData = threePageInvoice(scratch, invoice);

    std::printf("Layout preview: save (write + rename) to new pages, %d saves\n", saves);
    std::printf("%-34s %5s %10s %10s %10s %12s\n", "document", "pages", "median ms", "p99 ms",
                "target ms", "render ms");
    row("bill 80 mm (rechnung-80mm.lst)",
        measure(bill, readAll(Source + QStringLiteral("/layouts/examples/rechnung-80mm.xml")), 250,
                saves),
        50);
    if (invoiceData.isEmpty())
        std::printf("%-34s  no three-page invoice could be made\n", "invoice A4");
    else
        row("invoice A4 (rechnung-a4.lst)", measure(invoice, invoiceData, 100, saves), 150);
    return 0;
}
