#pragma once

#include "expression.h"
#include "layout.h"
#include "printer_settings.h"

#include <QHash>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace orvan {

class ReportOutput;

// Type codes of variables and fields. Text has no code of its own.
namespace ReportType {
constexpr quint32 Text = 0;
constexpr quint32 Boolean = 0x02000000;
constexpr quint32 Date = 0x04000000;
constexpr quint32 Number = 0x08000000;
constexpr quint32 UserDrawn = 0x20000002;
constexpr quint32 BarcodeCode39 = 0x40000004;
constexpr quint32 BarcodeCode93 = 0x40000011;
} // namespace ReportType

enum class ProjectType { Label = 1, List = 2, Card = 3 };

namespace ReportResult {
constexpr int Ok = 0;
// The record (or the footer) did not fit on the page: start a new page with
// print() and hand the same record again.
constexpr int Repeat = -998;
constexpr int NotStarted = -1;
constexpr int LayoutUnreadable = -101; // missing, empty or not readable
constexpr int LayoutInvalid = -102;    // does not parse, or the wrong project type
constexpr int PrinterUnavailable = -103; // printer settings invalid, output cannot be opened
constexpr int OutputFailed = -104;     // writing a page failed
} // namespace ReportResult

// What a user-drawn object asks its handler to draw. The painter is in device
// pixels and rect is in the same pixels; the handler may change any field.
struct DrawUserObjectRequest
{
    QString name;     // the variable the layout object shows
    QString contents; // the variable's value
    qint32 parameter = 0;
    bool isotropic = true;
    QPainter *painter = nullptr;
    QRect rect;
    int paintMode = 0; // 0 print, 2 preview placeholder
};

// One report job at a time, driven by the print loop of the caller:
//
//   defineVariableStart(); defineFieldStart(); defineVariable(...)...
//   printStart(List, file)
//   print()                           starts the first page
//   for each record: define fields; r = printFields();
//                    r == Repeat: print() (next page), same record again
//   printFieldsEnd()                  Repeat once more when the footer moved
//   printEnd()
//
// Labels and cards: print() places one label with the current variables.
// Nothing throws; negative results carry lastError() in German.
class ReportJob
{
public:
    ReportJob();
    ~ReportJob();
    ReportJob(const ReportJob &) = delete;
    ReportJob &operator=(const ReportJob &) = delete;

    void defineVariableStart();
    void defineFieldStart();
    // The text is converted by type: booleans "1"/"0" (also True/False),
    // numbers and dates in the expression locale, everything else as text.
    void defineVariable(const QString &name, const QString &text, quint32 type = ReportType::Text);
    void defineField(const QString &name, const QString &text, quint32 type = ReportType::Text);

    // Reads the layout file and the printer-settings file beside it (an
    // absent one keeps the layout's paper and the default output).
    int printStart(ProjectType type, const QString &layoutFile);
    int print();
    int printFields();
    int printFieldsEnd();
    // Whether the table filter accepts the fields defined now / the record
    // printFields() handled last.
    bool printWillMatchFilter();
    bool printDidMatchFilter() const;
    // Completes the last page and closes the output.
    int printEnd();

    // Option 0: copies the printer makes of each page (labels: of each label).
    void setPrintOption(int option, int value);
    int printOption(int option) const;
    // The first free label on the first sheet, counted from 0 row by row.
    // With a window the user picks it in a dialog; otherwise it stays as set.
    int selectOffset(QWidget *parent);
    void setFirstLabelPosition(int position);

    void setDrawUserObjectHandler(std::function<void(DrawUserObjectRequest &)> handler);
    void setLocale(const ExpressionLocale &locale);
    // Relative picture files start here; default: the layout file's folder.
    void setResourceFolder(const QString &folder);
    // Used instead of the printer-settings file's target for every job from
    // now on (previews, orvan render, tests). The factory is called once per
    // job with its number.
    void setOutputFactory(std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int job,
                                                                      QString *error)>
                              factory);
    // For jobs whose layout has no printer-settings file beside it.
    void setDefaultPrinterSettings(const PrinterSettings &settings);

    QString lastError() const;
    // Problems that did not stop the job (a record clipped, an expression that
    // failed and printed empty), in German, each also logged.
    QStringList warnings() const;
    int pagesPrinted() const;
    int jobsPrinted() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
