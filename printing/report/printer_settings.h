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

    enum class Backend { Pdf, Png };

    Backend backend = Backend::Pdf;
    // A file or a folder (a folder gets one new file per job, never
    // overwriting). Empty: the default output folder of the suite.
    QString target;
    // Set: replaces the layout's paper (size, orientation, margins).
    std::optional<Paper> paper;
    // Pixels per inch of raster output (PNG); the PDF keeps its vectors.
    // 0 < dpi <= maxDpi.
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
    // The file that belongs to a layout file: same name, the extension's last
    // letter replaced by "p" ("bon.lst" -> "bon.lsp", "bon.xml" -> "bon.xmp");
    // no extension gets ".p". An extension that already ends in "p" gives the
    // layout's own name: such a layout has no printer file.
    static QString fileBeside(const QString &layoutFile);
    // The settings for a layout file: its printer file where there is one (a
    // relative target then counts from the layout's folder), else the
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
