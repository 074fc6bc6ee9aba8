#pragma once

// The layout catalogue between the document print driver and a print engine:
// it hands a document to the engine, and answers the engine's question for
// the print data of a list id.

#include "print_engine.h"
#include "print_helper.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcPrintCatalogue)

class TOrvanPrint;

// Fills the list with the layouts to take over.
using TGetImportDataEvent = std::function<void(TOrvanPrint *sender, TImportLayoutDaten &list)>;
// The print data of a list id; nullptr when there is none.
using TGetListDataEvent =
    std::function<std::unique_ptr<TPrintData>(TOrvanPrint *sender, qint32 listId)>;

// The catalogue without storage: every lookup answers none. Used by one
// thread.
//
// The engine is not owned. Its owner must clear it with SetPrintEngine(nullptr)
// before destroying it (the print driver does so after every print); the
// catalogue touches the engine only in SetPrintEngine, PrintData and its own
// destructor.
class TOrvanPrint : public QObject
{
    Q_OBJECT
public:
    explicit TOrvanPrint(QObject *owner = nullptr);
    // Takes its print-data callback back from an engine still set.
    ~TOrvanPrint() override;

    TOrvanPrintEngine *PrintEngine() const { return m_printEngine; }
    // Remembers the engine and installs GetPrintData as its print-data
    // callback; an engine set before loses the callback. nullptr forgets it.
    void SetPrintEngine(TOrvanPrintEngine *engine);

    // The installation's name for the printer settings of its layouts.
    QString GUID() const { return m_guid; }
    void SetGUID(const QString &guid) { m_guid = guid; }

    // Prints the document through the engine: false without an engine or
    // document, true once the engine was asked to print (however the print
    // went). The
    // document is freed before PrintData returns, in every case.
    bool PrintData(std::unique_ptr<TPrintDaten> document, qint32 copies, qint32 kind,
                   qint32 listId);
    // The document PrintData is printing; nullptr outside of it.
    TPrintDaten *Document() const { return m_document.get(); }

    // Fills a list through OnGetImportData and takes it over with
    // ImportLayoutList. False without a handler or with nothing to take over.
    bool ImportLayouts();

    virtual TListenTypen GetListTypes();
    virtual std::unique_ptr<TPrintData> GetPrintData(qint32 listId);
    virtual bool ImportLayoutList(TImportLayoutDaten &list);

    TGetImportDataEvent OnGetImportData;

private:
    TOrvanPrintEngine *m_printEngine = nullptr;
    QString m_guid;
    std::unique_ptr<TPrintDaten> m_document;
};

} // namespace orvan
