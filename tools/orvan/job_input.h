#pragma once

#include "format_settings.h"
#include "layout.h"
#include "ovgastro_print_helper.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <memory>
#include <optional>

namespace orvan::cli {

// Reading a job's print data the way the print server does, shared by the
// subcommands that take one (job, render). Every function reports its
// failure on standard error under the given command's name.

// The bytes of a file, or of standard input for "-"; none after an error.
std::optional<QByteArray> readInput(const QString &command, const QString &file);

// The value of --kind; none (a usage error) for anything but a number.
std::optional<qint32> parseKind(const QString &command, const QString &value);
// The value of --locale; none (a usage error) for a name QLocale does not know.
std::optional<QLocale> parseLocale(const QString &command, const QString &value);

// The ready layout of a kind (bill, waiter revenue, kitchen ticket) from
// $ORVAN_LAYOUT_DIR, the installed share folder beside the program
// (/usr/bin/../share/orvan/layouts) or the source tree the program was built
// in (found by walking up from it). Empty for another kind or a missing file.
QString readyLayout(qint32 kind);

// The project type that print data and the layout catalogue give a layout of
// this kind: 1 label, 2 card, 0 list.
qint32 printDataTypOf(LayoutKind kind);

struct LoadedJob
{
    qint32 kind = 0;
    std::unique_ptr<TTavoPrintDaten> document;
    TOwnFirmendaten company;
    bool hasCompany = false;
};

// The document of the given kind, or of the kind its root's "Typ" names when
// none is given, read under the settings the station wrote with, and the
// company section beside it. None when the kind has no print data or the
// text is refused.
std::optional<LoadedJob> loadJob(const QString &command, const QByteArray &text,
                                 std::optional<qint32> kind, const FormatSettings &settings);
// The same, with the reason in *why instead of on standard error.
std::optional<LoadedJob> loadJob(const QByteArray &text, std::optional<qint32> kind,
                                 const FormatSettings &settings, QString *why);

} // namespace orvan::cli
