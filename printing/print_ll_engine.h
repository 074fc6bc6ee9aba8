#pragma once

#include "print_engine.h"

#include "report_job.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace orvan {

// The report job of an engine. The job options of other report engines
// (sorting of the variable list, dialog styles, storage compression, the
// conversion of line breaks) have no counterpart here: our engine keeps
// definitions in the order given, shows no dialogs but the label offset,
// reads line breaks as they are and has a single expression language.
class Tcmbtll : public ReportJob
{};

// Internal layout kinds of a run.
inline constexpr qint32 LayoutKindList = 0;
inline constexpr qint32 LayoutKindLabel = 1;
inline constexpr qint32 LayoutKindCard = 2;

// The internal kind of a catalogue "Typ": 1 label, 2 card, anything else list.
qint32 LayoutKindOf(qint32 typ);
// The report engine's project type of an internal kind; list for unknown ones.
ProjectType ProjectTypeOf(qint32 layoutKind);

// A user-drawn object to draw, as the handler of ONDrawUserObject sees it.
// Right and bottom lie just outside the rectangle, as with a device
// rectangle: the width is Right - Left.
struct TDrawUserObjectRec
{
    QString VarName;
    QString Contents;
    qint32 Parameter = 0;
    bool Isotropic = true;
    QPainter *DC = nullptr; // device pixels
    qint32 Left = 0;
    qint32 Top = 0;
    qint32 Right = 0;
    qint32 Bottom = 0;
    int PaintMode = 0; // 0 print, 2 preview placeholder
};

class TLLPrintEngine;

// Events of the engine; each gets the engine and the document kind first.
using TLLPrintEvent = std::function<void(TLLPrintEngine &engine, qint32 kind)>;
using TLLPositionEvent = std::function<void(TLLPrintEngine &engine, qint32 kind, qint32 position)>;
using TLLDataCountEvent = std::function<void(TLLPrintEngine &engine, qint32 kind, qint32 &count)>;
using TLLRecMultiplierEvent =
    std::function<void(TLLPrintEngine &engine, qint32 kind, qint32 position, qint32 &labels)>;
using TLLDrawUserObjectEvent =
    std::function<void(TLLPrintEngine &engine, qint32 kind, TDrawUserObjectRec &rec)>;

// Prints the print data of the catalogue through our report engine: writes
// the layout and its printer settings into a private temporary folder, runs
// the print loop of the layout's project kind and asks the print driver,
// through the events, for the variables, fields and running totals of each
// record. An unassigned event is skipped. One engine prints one document at
// a time, in one thread.
class TLLPrintEngine : public TOrvanPrintEngine
{
public:
    explicit TLLPrintEngine(TOrvanPrint *owner = nullptr);
    ~TLLPrintEngine() override;

    // Before the first definitions of a run, and again at the start of a
    // list's record loop.
    TLLPrintEvent ONInitSum;
    // Right before every ONVarDataRequired.
    TLLPositionEvent ONDefaultVarDataRequired;
    // Position 0 before the start; labels and cards again for every record.
    TLLPositionEvent ONVarDataRequired;
    // Position 0 before the start; lists for every record.
    TLLPositionEvent ONFieldDataRequired;
    // Position 0 before the start; lists for each record the layout's filter
    // lets through.
    TLLPositionEvent ONIncSum;
    // Lists: a record that passed the filter moves to the next page, so its
    // sums are taken back before the page break (and added again after it).
    TLLPositionEvent ONDecSum;
    // Right after every ONIncSum and ONDecSum.
    TLLPrintEvent ONSumRequired;
    // Once after the start: the number of records (0 when unassigned).
    TLLDataCountEvent ONGetDataCount;
    // Labels and cards, per record: how many labels it gets (1 by default).
    TLLRecMultiplierEvent GetRecMultiplier;
    // Lists: after each copy that more copies follow, with the copies done;
    // false ends the print there (a print server that is asked to stop).
    std::function<bool(TLLPrintEngine &engine, qint32 kind, qint32 copiesDone)> ONCopyDone;

    // Whenever the report engine draws a user-drawn object; the record is
    // written back into the drawing request after the handler. Without a
    // handler the report engine draws such objects itself.
    void SetONDrawUserObject(TLLDrawUserObjectEvent handler);
    const TLLDrawUserObjectEvent &ONDrawUserObject() const { return m_drawUserObject; }

    // Prints the print data copies times; false when the layout could not be
    // started or a record failed (lastError() says why). Lists print one job
    // per copy, labels and cards each label copies times in one job.
    bool RunPrint(QWidget *window, qint32 copies, const TPrintListData &data, qint32 kind);

    // The internal layout kind of the current or last run.
    qint32 LayoutKind() const { return m_layoutKind; }
    // The document kind of the current or last run.
    qint32 CurrentKind() const { return m_currentKind; }
    // The layout file of the current job, in its private folder; both are
    // deleted when the job ends. Empty outside a job.
    const QString &LayoutFileName() const { return m_layoutFile; }
    // The layout text of the current or last run, for checks on what it prints.
    const QByteArray &LayoutText() const { return m_layoutText; }

    // Passed on to the report job, for previews, `orvan render` and tests.
    void setOutputFactory(
        std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int, QString *)>
            factory);
    void setDefaultPrinterSettings(const PrinterSettings &settings);
    // Where relative picture files of a layout are found: the layout is
    // printed from a temporary copy, so its own folder is no help.
    void setResourceFolder(const QString &folder);
    void setLocale(const ExpressionLocale &locale);

    // Why the last print failed, in German; empty after a success.
    QString lastError() const;
    // What the report job noticed without failing, in German.
    QStringList warnings() const;
    const Tcmbtll &Job() const { return m_ll; }

protected:
    // Nothing without print data; otherwise RunPrint of list print data.
    bool DoPrint(QWidget *window, qint32 copies, TPrintData *data, qint32 kind) override;
    int DoDefine(bool field, const QString &name, quint32 type, const QString &text) override;

    // Writes the layout file and, when there is one, the printer file of the
    // internal kind into a new private folder; the layout file's name, or
    // empty (with lastError()) when that failed.
    QString WriteLayoutFiles(const TPrintListData &data, qint32 layoutKind);
    // Removes the files of the kind beside the layout file, then its folder.
    void DeleteLayoutFiles(qint32 layoutKind, const QString &layoutFile);

private:
    int PrintListRecords(qint32 kind, qint32 count, qint32 &copiesDone);
    int PrintLabelRecords(qint32 kind, qint32 count, qint32 copiesWanted);
    void Fire(const TLLPrintEvent &event, qint32 kind);
    void Fire(const TLLPositionEvent &event, qint32 kind, qint32 position);
    void FireVarData(qint32 kind, qint32 position);
    void FireSum(const TLLPositionEvent &event, qint32 kind, qint32 position);
    void Fail(const QString &error);

    Tcmbtll m_ll;
    qint32 m_layoutKind = LayoutKindList;
    qint32 m_currentKind = 0;
    QString m_layoutFolder;
    QString m_layoutFile;
    QString m_error;
    QByteArray m_layoutText;
    TLLDrawUserObjectEvent m_drawUserObject;
};

// A reason of the report engine with the print's own copies of layout and
// printer file named by the layout's catalogue name.
QString NamedAsQueued(QString error, const QString &layoutFile, const QString &layoutName);

} // namespace orvan
