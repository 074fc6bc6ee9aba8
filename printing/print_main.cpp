#include "print_main.h"

#include "print_engine.h"

namespace orvan {

Q_LOGGING_CATEGORY(lcPrintCatalogue, "orvan.printing.catalogue", QtWarningMsg)

TOrvanPrint::TOrvanPrint(QObject *owner) : QObject(owner) {}

TOrvanPrint::~TOrvanPrint()
{
    // An engine that outlives the catalogue must not call back into it.
    SetPrintEngine(nullptr);
}

void TOrvanPrint::SetPrintEngine(TOrvanPrintEngine *engine)
{
    if (m_printEngine && m_printEngine != engine)
        m_printEngine->SetPrintDataCallback({});
    m_printEngine = engine;
    if (m_printEngine)
        m_printEngine->SetPrintDataCallback([this](qint32 listId) { return GetPrintData(listId); });
}

bool TOrvanPrint::PrintData(std::unique_ptr<TPrintDaten> document, qint32 copies, qint32 kind,
                            qint32 listId)
{
    if (!m_printEngine || !document)
        return false; // the document goes with the argument
    m_document = std::move(document);
    // Freed however Print leaves, so that no document outlives its print.
    struct FreeDocument
    {
        std::unique_ptr<TPrintDaten> &document;
        ~FreeDocument() { document.reset(); }
    } freeDocument{m_document};
    m_printEngine->Print(nullptr, copies, *m_document, listId, kind);
    return true;
}

bool TOrvanPrint::ImportLayouts()
{
    if (!OnGetImportData)
        return false;
    TImportLayoutDaten list;
    OnGetImportData(this, list);
    if (list.empty())
        return false;
    return ImportLayoutList(list);
}

TListenTypen TOrvanPrint::GetListTypes()
{
    return {};
}

std::unique_ptr<TPrintData> TOrvanPrint::GetPrintData(qint32)
{
    return nullptr;
}

bool TOrvanPrint::ImportLayoutList(TImportLayoutDaten &)
{
    return false;
}

} // namespace orvan
