#pragma once

#include "layout.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace orvan {

// The printer-settings file beside a layout (docs/printer-settings.md): where
// the output goes and how. What the file leaves out keeps the layout's own
// paper and the defaults below.
struct PrinterSettings
{
    static constexpr int currentVersion = 1;
    static constexpr double maxDpi = 2400;
    static constexpr int maxCopies = 999;

    static constexpr double maxTimeout = 3600;    // seconds
    static constexpr double maxPrintWidth = 1000; // mm
    static constexpr quint16 defaultEscPosPort = 9100;

    // DefaultPrinter: the CUPS server's default destination.
    enum class Backend { Pdf, Png, Cups, DefaultPrinter, EscPos };
    // What a CUPS queue receives: a PDF for its filters, or the ESC/POS
    // bytes of our own raster for a raw queue in front of a receipt printer.
    enum class CupsFormat { Pdf, EscPos };

    Backend backend = Backend::Pdf;
    // Pdf, Png: a file or a folder (a folder gets one new file per job, never
    // overwriting); empty: the default output folder of the suite.
    // Cups: the queue's name. EscPos: "host[:port]" or the absolute path of a
    // device. DefaultPrinter: empty.
    QString target;
    // Cups, DefaultPrinter: "host[:port]" or the path of the server's local
    // socket; empty: the system's CUPS server (CUPS_SERVER, client.conf).
    QString server;
    CupsFormat format = CupsFormat::Pdf;
    // Seconds. Cups, DefaultPrinter: how long to wait for the job's end;
    // EscPos: connecting, each write and the status answer. 0: the
    // back-end's default (60 s for CUPS, 5 s for ESC/POS).
    double timeout = 0;
    // ESC/POS bytes (EscPos, or a CUPS queue with format EscPos): cut the
    // paper after every page; kick the cash drawer after the job; the
    // printer's printable width in mm (0: the paper's printable width when
    // this file sets a roll, else 72).
    bool cut = true;
    bool drawer = false;
    double printWidth = 0;
    // EscPos over the network: ask the printer for paper and cover first.
    bool status = true;
    // Set: replaces the layout's paper (size, orientation, margins).
    std::optional<Paper> paper;
    // Pixels per inch of raster output (PNG, ESC/POS); the PDF keeps its
    // vectors. 0 < dpi <= maxDpi.
    double dpi = 203;
    // PNG only: 1 bit per pixel, exactly what a thermal printer receives.
    bool monochrome = false;
    int copies = 1;

    // nullopt with *error set (German, line and column first) when the file is
    // not valid settings.
    static std::optional<PrinterSettings> load(QByteArrayView xml, QString *error = nullptr);
    // Leaves out everything that equals its default, and what the back-end
    // does not use (dpi and monochrome for PDF).
    QByteArray save() const;
    // Whether output goes to files (PDF, PNG) rather than to a printer.
    bool writesFiles() const;
    // Bytes in the ESC/POS command language: EscPos, or CUPS with that format.
    bool sendsEscPos() const;
    // The width the printer prints in mm (see printWidth).
    double escPosPrintWidth() const;
    // "host", "host:port", "[v6]:port" -> host and port (defaultPort when
    // none is given). False for anything else, including a path.
    static bool splitHostPort(const QString &text, quint16 defaultPort, QString *host,
                              quint16 *port);
    // The file that belongs to a layout file: same name, the extension's last
    // letter replaced by "p" ("bon.lst" -> "bon.lsp", "bon.xml" -> "bon.xmp");
    // no extension gets ".p". An extension that already ends in "p" gives the
    // layout's own name: such a layout has no printer file.
    static QString fileBeside(const QString &layoutFile);
    // The settings for a layout file: its printer file where there is one (a
    // relative file target then counts from the layout's folder), else the
    // defaults. nullopt with *error (naming the file) when the printer file
    // exists but cannot be read or is invalid.
    static std::optional<PrinterSettings> loadBeside(const QString &layoutFile,
                                                     QString *error = nullptr);
    // Where output goes when no target is given (~/.local/share/Orvan/Ausdrucke).
    // Not created here; the back-end creates it when it writes.
    static QString defaultFolder();

    friend bool operator==(const PrinterSettings &, const PrinterSettings &) = default;
};

} // namespace orvan
