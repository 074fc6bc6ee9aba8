#pragma once

#include "format_settings.h"
#include "ovgastro_print_helper.h"
#include "print_values.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace orvan {

class TObject;
class TOrvanPrint;

// ---------------------------------------------------------------------------
// Print data

// What the layout catalogue hands the engine for one print: the document and
// the layout's name. The document is either a print-data object, which the
// record owns and frees, or any other object, which it only points to.
class TPrintData
{
public:
    TPrintData();
    virtual ~TPrintData();
    TPrintData(const TPrintData &) = delete;
    TPrintData &operator=(const TPrintData &) = delete;

    // Takes the print-data object; an earlier owned one is freed.
    void SetDocument(std::unique_ptr<TPrintDaten> document);
    // Points to an object that someone else frees; an earlier owned
    // print-data object is freed.
    void SetDocument(TObject *document);
    // Gives the owned print-data object back to the caller.
    std::unique_ptr<TPrintDaten> TakeDaten();

    // At most one of both is set.
    TPrintDaten *Daten() const { return m_daten.get(); }
    TObject *Object() const { return m_object; }

    QString LayoutName;

private:
    std::unique_ptr<TPrintDaten> m_daten;
    TObject *m_object = nullptr;
};

// Print data of a layout from the catalogue: its project kind and the bytes
// of its layout file and of the printer-settings file that belongs to it.
class TPrintListData : public TPrintData
{
public:
    TPrintListData();
    ~TPrintListData() override;

    // 1 label project, 2 card project, any other value a list project.
    qint32 Typ = 0;
    // None prints from an empty layout file, which the report engine refuses.
    std::optional<QByteArray> LayoutStream;
    // None and empty alike leave the printer-settings file away, so that the
    // layout's own paper and the default output apply.
    std::optional<QByteArray> PrinterStream;
};

// ---------------------------------------------------------------------------
// The print engine

// The catalogue's answer for a list id; nullptr when it has no layout for it.
using TPrintDataCallback = std::function<std::unique_ptr<TPrintData>(qint32 listId)>;

// Prints one document at a time through a layout of the catalogue. The
// catalogue is asked for the print data on every print, so that a changed
// layout applies from the next document on. The engine prints on a clone of
// a print-data document: the definition routines of the print driver read the
// clone, and whatever they change never reaches the caller's object.
// Used by one thread; Print does not nest.
class TOrvanPrintEngine
{
public:
    // What DefineValue and friends define.
    static constexpr qint32 DefineVariable = 0;
    static constexpr qint32 DefineField = 1;

    explicit TOrvanPrintEngine(TOrvanPrint *owner = nullptr);
    virtual ~TOrvanPrintEngine();
    TOrvanPrintEngine(const TOrvanPrintEngine &) = delete;
    TOrvanPrintEngine &operator=(const TOrvanPrintEngine &) = delete;

    TOrvanPrint *Owner() const { return m_owner; }
    void SetPrintDataCallback(TPrintDataCallback callback) { m_printData = std::move(callback); }
    const TPrintDataCallback &PrintDataCallback() const { return m_printData; }

    // Prints a clone of the document with the layout of listId, copies times
    // (the caller passes at least 1). The document itself is never changed
    // nor freed; the clone is freed before Print returns. False when there is
    // no print data or the print failed.
    bool Print(QWidget *window, qint32 copies, const TPrintDaten &document, qint32 listId,
               qint32 kind);
    // The same for a document that is no print-data object: printed as it is.
    bool Print(QWidget *window, qint32 copies, TObject *document, qint32 listId, qint32 kind);

    // The document being printed, during Print only: the clone of a
    // print-data document, or the other object as it was passed.
    TPrintDaten *CurrentDaten() const { return m_currentDaten; }
    TObject *CurrentObject() const { return m_currentObject; }

    // Definitions for the report engine; kind DefineVariable or DefineField,
    // other kinds define nothing. The result is the report engine's (0 here,
    // as defining cannot fail).
    int DefineValue(qint32 kind, const QString &name, const QString &text);
    int DefineTypedValue(qint32 kind, const QString &name, quint32 type, const QString &text);
    int DefineBoolean(qint32 kind, const QString &name, bool value);
    // "<prefix>.Thumb", "<prefix>.CustomThumb" and "<prefix>.FullPict" as
    // user-drawn objects whose contents are the picture id; the handler of
    // the drawing looks the picture up in the current document.
    int DefinePictureValues(qint32 kind, const QString &prefix, qint32 pictureId);

    // Text forms of values for the report engine.
    static QString BoolText(bool value);
    // Empty for 0; with asterisks "*123*", the form a Code 39 barcode reads.
    static QString NumberText(qint64 value, bool asterisks);
    // Empty for values up to the date-time zero. The format has the letters of
    // the stations' date formats: d dd ddd dddd, m mm mmm mmmm (minutes right
    // after h or hh), yy yyyy, h hh, n nn, s ss, z zzz, am/pm, "/" and ":"
    // for the separators of the settings, 'quoted' or "quoted" literals.
    static QString DateText(const QString &format, TDateTime value,
                            const FormatSettings &settings = SystemFormatSettings());
    // The default text for 0; with mask "x.xxxx" or "x.xx"; else the amount
    // with 4 or 2 decimals, no grouping, the decimal separator of the settings.
    static QString AmountText(bool fourDecimals, const QString &defaultText, bool mask, Money value,
                              const FormatSettings &settings = SystemFormatSettings());
    static QString AmountText(bool fourDecimals, const QString &defaultText, bool mask,
                              long double value,
                              const FormatSettings &settings = SystemFormatSettings());
    static QString Amount4Text(const QString &defaultText, Money value,
                               const FormatSettings &settings = SystemFormatSettings());
    static QString Amount4Text(const QString &defaultText, long double value,
                               const FormatSettings &settings = SystemFormatSettings());
    // The default text for 0, else the general float text of the print data.
    static QString FloatText(const QString &defaultText, long double value,
                             const FormatSettings &settings = SystemFormatSettings());

    // The machine's settings, read once.
    static const FormatSettings &SystemFormatSettings();

protected:
    // Prints the print data; the base has no report engine and prints
    // nothing. data is nullptr when the catalogue had none.
    virtual bool DoPrint(QWidget *window, qint32 copies, TPrintData *data, qint32 kind);
    // Hands one definition to the report engine; field tells a field from a
    // variable. The base has none and ignores it.
    virtual int DoDefine(bool field, const QString &name, quint32 type, const QString &text);

private:
    bool PrintDocument(QWidget *window, qint32 copies, std::unique_ptr<TPrintDaten> clone,
                       TObject *object, qint32 listId, qint32 kind);

    TOrvanPrint *m_owner = nullptr;
    TPrintDataCallback m_printData;
    TPrintDaten *m_currentDaten = nullptr;
    TObject *m_currentObject = nullptr;
};

// The pattern for QLocale/QDateTime formatting that a date format of the
// stations (see DateText) stands for; "/" and ":" become the separators of
// the settings.
QString DateFormatToQt(QStringView format, const FormatSettings &settings);

} // namespace orvan
