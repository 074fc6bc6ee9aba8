#pragma once

#include "expression.h"
#include "format_settings.h"
#include "job_input.h"
#include "layout.h"
#include "output.h"
#include "printer_settings.h"
#include "report_job.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvan {
class TLLPrintEngine;
}

namespace orvan::cli {

// Printing a document with a layout in-process, exactly as the print server
// does: shared by `orvan render` (into files) and `orvan preview` (onto the
// screen), so that both show what the printer gets.

// ---------------------------------------------------------------------------
// The values file (--vars): NAME=VALUE lines in blocks (docs/orvan-tool.md).

struct VarValue
{
    QString name;
    quint32 type = ReportType::Text;
    QString text;
};

using VarBlock = std::vector<VarValue>;

struct VarsFile
{
    // The first block is the document's; each further block is one record.
    std::vector<VarBlock> blocks;
    // The names of the record blocks, in the order they first appear, with
    // their type: every record defines all of them, so that a value never
    // leaks from one record into the next.
    std::vector<std::pair<QString, quint32>> recordNames;

    qint32 recordCount() const { return std::max<qint32>(1, qint32(blocks.size()) - 1); }
};

// None with *why (German, with the file and line) when the file is refused.
std::optional<VarsFile> parseVars(const QString &file, const QByteArray &bytes, QString *why);

// What record `position` sees: the document's block, then its own block,
// where a name it leaves out keeps the document's value or is empty.
void defineRecord(TLLPrintEngine &engine, qint32 which, const VarsFile &vars, qint32 position);

// ---------------------------------------------------------------------------

ExpressionLocale expressionLocaleOf(const QLocale &locale);

using OutputFactory =
    std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int job, QString *error)>;

struct RenderInput
{
    QByteArray layout; // already accepted by Layout::load
    LayoutKind layoutKind = LayoutKind::List;
    // Where relative pictures are; empty: beside the layout file the engine
    // prints from, as the print server has it.
    QString resourceFolder;
    std::optional<QByteArray> printer;
    const VarsFile *vars = nullptr; // set: these values instead of the document's
    LoadedJob job;                  // its document is used up
    FormatSettings settings;
    QLocale locale;
};

struct RenderResult
{
    bool printed = false;
    QString lastError;
    QStringList warnings;
};

// Prints once through outputFactory; the engine's warnings come back, not
// on standard error.
RenderResult renderDocument(RenderInput &input, const OutputFactory &outputFactory);

} // namespace orvan::cli
