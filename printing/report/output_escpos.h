#pragma once

#include "output.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace orvan {

struct PrinterSettings;

// How pages become ESC/POS bytes, and where they go.
struct EscPosOptions
{
    // The printer's resolution; 203 dpi printers have 8 dots per mm.
    double dpi = 203;
    // The width the print head covers, in mm; the page is centred on it.
    double printWidthMm = 72;
    bool cut = true;
    bool drawer = false;

    // Only for a printer (not for bytes into memory):
    // "host", "host:port" (port 9100 when none is given) or a device path.
    QString target;
    int timeoutMs = 5000;
    // Ask for paper and cover before printing (network printers only; a
    // device file cannot answer).
    bool askStatus = true;

    static EscPosOptions from(const PrinterSettings &settings);
};

// The commands, as printers of the ESC/POS family take them. Kept apart from
// the output so that tests and other back-ends (CUPS raw queues) share them.
namespace escpos {

// ESC @: the printer forgets modes a previous job left behind.
QByteArray initialize();
// A page as "GS v 0" raster strips of at most maxStripRows rows, widthDots
// wide (padded with white to whole bytes), bit 1 a black dot: a 1-bit page
// (Format_Mono {white, black}) as it is, any other darker than mid grey is
// black, exactly as ImageOutput makes its 1-bit pages.
// The page is centred on that width: a wider page loses its sides, a narrower
// one gets white on both. The engine draws a roll's printable width in the
// middle of the paper's width, so centring puts it exactly under the head.
QByteArray raster(const QImage &page, int widthDots);
constexpr int maxStripRows = 256;
// ESC d n, then GS V 66 0 when cut: the last line clears the cutter.
QByteArray feedAndCut(bool cut);
// ESC p 0 25 250: a 50 ms pulse on drawer pin 2, then 500 ms pause.
QByteArray drawerKick();
// DLE EOT 1, 2 and 4: printer, offline cause and paper sensor, one byte
// each in reply.
QByteArray statusQuery();
// The German reason why a printer with these three status bytes cannot
// print; empty when it can.
QString statusProblem(quint8 printer, quint8 offline, quint8 paper);

} // namespace escpos

// Pages rendered in 1 bit at the printer's resolution (exactly the image
// that ImageOutput makes, and so the PNG preview) and sent as ESC/POS raster
// to a receipt printer: over TCP, to a device file, or into memory.
//
// open() connects (or opens the device), asks the printer's status where it
// answers, and sends ESC @; a printer that cannot take the job fails here.
// Each page goes out at endPage() with feed and cut; close() kicks the
// drawer when asked and waits until the printer has taken every byte. No
// call blocks longer than the time-out without progress. Errors are German
// and name the printer.
class EscPosOutput : public ImageOutput
{
public:
    // To the printer that options.target names.
    explicit EscPosOutput(EscPosOptions options);
    // Into memory: the bytes are appended to *sink (benchmarks, CUPS).
    EscPosOutput(QByteArray *sink, EscPosOptions options);

    // Connects as open() does and asks the status where the printer answers;
    // prints nothing, logs nothing.
    static PrinterProbe probe(const EscPosOptions &options);

    ~EscPosOutput() override;

    bool open(QString *error) override;
    bool endPage(QString *error) override;
    bool close(QString *error) override;
    // "escpos:" and the target after a job went out; empty for memory.
    QStringList writtenFiles() const override;

    // The raster width in dots, from the print width and the resolution.
    int widthDots() const;

private:
    // Marks a failure of the printer (not of the job) as such; false.
    bool printerFailed();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
