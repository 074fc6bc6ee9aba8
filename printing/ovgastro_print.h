#pragma once

#include "format_settings.h"
#include "ovgastro_print_helper.h"
#include "ovgastro_print_vars.h"
#include "print_dbisam.h"
#include "print_ll_engine.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace orvan {

// A document kind as the catalogue registers it.
struct TPrintAppName
{
    qint32 Code = 0;
    QString Name;
    bool StockKind = false;
};

// The document kinds, in the order of the kinds table.
class TPrintAppNames
{
public:
    TPrintAppNames();

    qint32 Count() const { return qint32(m_items.size()); }
    const TPrintAppName &Items(qint32 index) const { return m_items.at(size_t(index)); }
    // The first entry with that code, or nullptr.
    const TPrintAppName *FindKind(qint32 code) const;
    // Its name, or empty text.
    QString KindName(qint32 code) const;

private:
    std::vector<TPrintAppName> m_items;
};

// Binds printing together for one database: the layout catalogue, the engine
// (made for every print and freed after it) and the documents. It answers the
// engine's events with the vocabulary of the printed kinds, keeps the running
// totals of a print and draws the pictures of a document.
//
// One thread uses a driver; DetachDatabase and SetListDataHandler may come
// from the thread that owns the connection while no print runs.
class TTavoPrint
{
public:
    TTavoPrint();
    ~TTavoPrint();
    TTavoPrint(const TTavoPrint &) = delete;
    TTavoPrint &operator=(const TTavoPrint &) = delete;

    // Handed to every catalogue as its OnGetListData.
    void SetListDataHandler(TGetListDataEvent handler);
    // Creates the catalogue (or gives the existing one the new connection),
    // takes the older layout store over once and registers the kinds.
    void AttachDatabase(TOrvanSession *session, TOrvanDatabase *database, const QString &guid);
    // A catalogue without database: layouts come only from the list-data
    // handler. For previews and tools that print a job without a shop database.
    void AttachWithoutDatabase();
    void DetachDatabase();
    bool Attached() const { return m_catalogue != nullptr; }

    // Prints the document through the catalogue; takes it over in every case.
    // False without a catalogue; otherwise whether the engine was asked to
    // print (lastError() tells how the print went).
    bool PrintDocument(std::unique_ptr<TPrintDaten> document, qint32 copies, qint32 kind,
                       qint32 listId);

    void AcquireEngine();
    void ReleaseEngine();
    // Takes the layouts of the older two-table store over, when it exists
    // and the catalogue has no kinds yet.
    bool TakeOverOldLayouts();
    void RegisterKinds();

    // The handler of the engine's user-drawn objects: the document's
    // pictures, by id and by the variant the object's name ends in.
    void DrawPicture(TLLPrintEngine &engine, qint32 kind, TDrawUserObjectRec &request);
    // Draws the picture into the rectangle, scaled to fit, proportions kept,
    // at its top left corner; formats are recognised by their content.
    // Nothing for undecodable bytes; false then.
    static bool DrawImageFit(QPainter *painter, const QRect &rect, const QByteArray &image);

    TOwnFirmendaten &Firmendaten() { return m_firmendaten; }
    const TPrintAppNames &Kinds() const { return m_kinds; }
    TPrintSummen &Summen() { return m_summen; }
    TOrvanPrint *Catalogue() const { return m_catalogue.get(); }
    TLLPrintEngine *Engine() const { return m_engine.get(); }

    // The regional settings of the printed values; the machine's by default.
    void SetFormatSettings(const FormatSettings &settings) { m_settings = settings; }
    const FormatSettings &Settings() const { return m_settings; }
    // Called on every new engine: where its output goes, its locale, its
    // resource folder. Previews, `orvan render` and tests use it.
    void SetEngineSetup(std::function<void(TLLPrintEngine &)> setup) { m_engineSetup = std::move(setup); }
    // Makes the engine of every print; a plain TLLPrintEngine by default.
    // Tools that watch what the engine is given put their own subclass here.
    void SetEngineFactory(std::function<std::unique_ptr<TLLPrintEngine>()> factory)
    {
        m_engineFactory = std::move(factory);
    }
    // Why the last print failed and what it noticed, in German.
    QString LastError() const { return m_lastError; }
    QStringList Warnings() const { return m_warnings; }

private:
    qint32 m_engineUsers = 0;
    TOwnFirmendaten m_firmendaten;
    TPrintAppNames m_kinds;
    std::unique_ptr<TOrvanPrint> m_catalogue;
    std::unique_ptr<TLLPrintEngine> m_engine;
    TPrintSummen m_summen;
    TGetListDataEvent m_listDataHandler;
    FormatSettings m_settings = FormatSettings::system();
    std::function<void(TLLPrintEngine &)> m_engineSetup;
    std::function<std::unique_ptr<TLLPrintEngine>()> m_engineFactory;
    QString m_lastError;
    QStringList m_warnings;
};

// The process-wide driver that names document kinds for windows.
TTavoPrint &TavoPrint();

struct TAuftragTSEPrint;

// What a bill with the fiscal device's data lacks when printed with this
// layout: a layout that never shows the code (or the failure), a text too
// long for any QR code. German, one line each; empty when all is printed.
QStringList FiscalWarnings(const TAuftragTSEPrint &tse, const QByteArray &layoutText);

} // namespace orvan
