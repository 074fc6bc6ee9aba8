/*
 * Holds the receipt layout text, a generator for its line data and a driver that runs one layout
 * through a ReportJob into an output chosen by the caller. ReceiptFile writes receiptLayout into a
 * temporary file, and printReceipt takes the path of such a file. printReceipt makes its calls in
 * a fixed order: variables, printStart, print, one field set per line, printFieldsEnd, printEnd. A
 * failed file write, or a nonzero result from printStart or printEnd, aborts the process.
 */
#pragma once

// The 40-line receipt of report_bench.cpp (same layout, same data), for the
// benchmarks that print it elsewhere.

#include "output.h"
#include "report_job.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace orvan::bench {

// The names in braces are filled from printReceipt: Firma.*, Tisch, Datum and Summe as variables,
// and Menge, Artikel and Betrag as fields for each line. The starred column takes what is left of
// the 72 width: 72 − 8 − 18 = 46.
inline const QByteArray receiptLayout = R"(<layout version="1" kind="list">
  <font size="9"/>
  <paper size="roll" width="80" printable-width="72" margin-top="3" margin-bottom="5"/>
  <report-header>
    <text width="72" align="center" size="12" bold="true">{Firma.Name}</text>
    <text y="6" width="72" align="center">{Firma.Strasse}, {Firma.Ort}</text>
    <text y="11" width="36">Tisch {Tisch}</text>
    <text x="36" y="11" width="36" align="right">{Datum}</text>
    <line y="16" x2="72" y2="16"/>
  </report-header>
  <table>
    <column width="8" align="right"/><column width="*"/><column width="18" align="right"/>
    <record-row><cell>{Menge}</cell><cell>{Artikel}</cell><cell>{Betrag}</cell></record-row>
    <footer-row><cell/><cell bold="true">Summe</cell><cell bold="true">{Summe}</cell></footer-row>
  </table>
  <report-footer><text y="2" width="72" align="center">Vielen Dank für Ihren Besuch!</text></report-footer>
</layout>)";

struct ReceiptLine
{
    QString menge, artikel, betrag;
};

// The result is the same on every call; count 0 or less gives an empty vector. For example, i = 4
// gives Menge "2" (1 + 4 % 3), "… Nr. 4" and Betrag "11,50" (7 + 4 % 9).
inline std::vector<ReceiptLine> receiptLines(int count)
{
    std::vector<ReceiptLine> out;
    for (int i = 0; i < count; ++i)
        out.push_back({QString::number(1 + i % 3),
                       QStringLiteral("Pizza Margherita groß Nr. %1").arg(i),
                       QStringLiteral("%1,50").arg(7 + i % 9)});
    return out;
}

// The layout as a file, as the engine reads it.
class ReceiptFile
{
public:
    // Aborts when the file cannot be opened or the write comes up short, so no benchmark runs on a
    // truncated layout.
    ReceiptFile()
    {
        path = dir.filePath(QStringLiteral("bon.lst"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(receiptLayout) != receiptLayout.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::abort();
        }
    }
    // Owns the folder that bon.lst lives in; QTemporaryDir deletes the folder with it when the
    // object goes.
    QTemporaryDir dir;
    QString path;
};

// The receipt (or any layout over the same names, such as the invoice of
// the report benchmark) through the whole engine into the output `make` creates.
inline void printReceipt(const QString &layout, int count,
                         const std::function<std::unique_ptr<ReportOutput>()> &make)
{
    ReportJob job;
    job.setLocale(ExpressionLocale::german());
    // Ignores the printer settings and the other arguments and returns a new output from make on
    // each call. make is captured by reference, and it outlives the job because it is this
    // function's parameter.
    job.setOutputFactory([&](const PrinterSettings &, int, QString *) { return make(); });
    job.defineVariableStart();
    job.defineVariable(QStringLiteral("Firma.Name"), QStringLiteral("Gasthaus Zur Linde"));
    job.defineVariable(QStringLiteral("Firma.Strasse"), QStringLiteral("Hauptstraße 1"));
    job.defineVariable(QStringLiteral("Firma.Ort"), QStringLiteral("12345 Musterstadt"));
    job.defineVariable(QStringLiteral("Tisch"), QStringLiteral("12"));
    job.defineVariable(QStringLiteral("Nr"), QStringLiteral("2026-1877"));
    job.defineVariable(QStringLiteral("Datum"), QStringLiteral("12.12.2026 18:42"));
    job.defineVariable(QStringLiteral("Summe"), QStringLiteral("412,00"));
    if (job.printStart(ProjectType::List, layout) != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(job.lastError()));
        std::abort();
    }
    job.print();
    const auto data = receiptLines(count);
    // i advances only when printFields does not answer Repeat. On Repeat the job prints, and the
    // same line's fields are defined again and retried, so a line that did not fit is never lost.
    for (size_t i = 0; i < data.size();) {
        job.defineFieldStart();
        job.defineField(QStringLiteral("Menge"), data[i].menge);
        job.defineField(QStringLiteral("Artikel"), data[i].artikel);
        job.defineField(QStringLiteral("Betrag"), data[i].betrag);
        if (job.printFields() == ReportResult::Repeat) {
            job.print();
            continue;
        }
        ++i;
    }
    // The end of the fields may also ask for one repeat; the second call's result is not checked
    // again.
    if (job.printFieldsEnd() == ReportResult::Repeat)
        job.printFieldsEnd();
    if (job.printEnd() != 0) {
        std::fprintf(stderr, "%s\n", qPrintable(job.lastError()));
        std::abort();
    }
}

} // namespace orvan::bench
