/*
 * Drives printing for one connection. TTavoPrint holds a catalogue, either a TDBISAMPrint bound to
 * a database or a THandlerPrint that knows only the list-data handler. PrintDocument lends the
 * catalogue an engine only for the duration of one print. AcquireEngine and ReleaseEngine count
 * the users of that engine and connect its events to the value, sum, company-data and picture
 * routines; these share m_summen, m_firmendaten and m_settings. TPrintAppNames lists the document
 * kinds, which RegisterKinds gives to a database catalogue. FiscalWarnings checks a printed bill's
 * layout against its fiscal data.
 */
#include "ovgastro_print.h"

#include "print_daten_auftrag.h"
#include "print_dbisam_helper.h"

#include <QBrush>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>

#include <cmath>

namespace orvan {

namespace {

// Used only to report pictures that cannot be decoded.
Q_LOGGING_CATEGORY(lcPrintDriver, "orvan.printing.driver")

// The catalogue of a driver without a shop database: every layout comes from
// the list-data handler, as it does for queued jobs anyway.
class THandlerPrint final : public TOrvanPrint
{
public:
    std::unique_ptr<TPrintData> GetPrintData(qint32 listId) override
    {
        // nullptr when no handler is set, so the layout is not found.
        return OnGetListData ? OnGetListData(this, listId) : nullptr;
    }
    TGetListDataEvent OnGetListData;
};

} // namespace

TPrintAppNames::TPrintAppNames()
{
    // Copied in the order of PrintKinds.
    for (const TPrintKind &kind : PrintKinds())
        m_items.push_back({kind.Kind, kind.Name.toString(), kind.StockKind});
}

// A linear search that returns the first match.
const TPrintAppName *TPrintAppNames::FindKind(qint32 code) const
{
    for (const TPrintAppName &item : m_items)
        if (item.Code == code)
            return &item;
    return nullptr;
}

QString TPrintAppNames::KindName(qint32 code) const
{
    const TPrintAppName *kind = FindKind(code);
    return kind ? kind->Name : QString();
}

TTavoPrint::TTavoPrint() = default;

TTavoPrint::~TTavoPrint()
{
    // The catalogue drops its engine pointer before the engine is destroyed, and the engine goes
    // before the catalogue.
    if (m_catalogue)
        m_catalogue->SetPrintEngine(nullptr);
    m_engine.reset();
    m_catalogue.reset();
}

void TTavoPrint::SetListDataHandler(TGetListDataEvent handler)
{
    // Stored for catalogues made later and copied into the current one, for both catalogue
    // classes.
    m_listDataHandler = std::move(handler);
    if (auto *db = dynamic_cast<TDBISAMPrint *>(m_catalogue.get()))
        db->OnGetListData = m_listDataHandler;
    else if (auto *plain = dynamic_cast<THandlerPrint *>(m_catalogue.get()))
        plain->OnGetListData = m_listDataHandler;
}

void TTavoPrint::AttachDatabase(TOrvanSession *session, TOrvanDatabase *database,
                                const QString &guid)
{
    auto *db = dynamic_cast<TDBISAMPrint *>(m_catalogue.get());
    // An existing database catalogue is kept and only given the new session and database; any
    // other catalogue is replaced by a new TDBISAMPrint.
    if (db) {
        db->SetSession(session);
        db->SetDatabase(database);
    } else {
        DetachDatabase();
        auto created = std::make_unique<TDBISAMPrint>(nullptr, database, session);
        db = created.get();
        // The import callback reads the old layouts from whatever database the catalogue holds at
        // call time.
        db->OnGetImportData = [db](TOrvanPrint *, TImportLayoutDaten &list) {
            ReadOldLayouts(db->Database(), list);
        };
        db->OnGetListData = m_listDataHandler;
        m_catalogue = std::move(created);
    }
    // The GUID is set even without a connection.
    db->SetGUID(guid);
    // Without a connection every statement would fail and log, once per
    // kind; the next attach after the connection comes back does the work.
    if (!database || !database->Connected())
        return;
    // Takeover comes before registration: it happens only while the catalogue has no kinds yet, so
    // registering first would prevent it.
    TakeOverOldLayouts();
    RegisterKinds();
}

void TTavoPrint::AttachWithoutDatabase()
{
    DetachDatabase();
    // Replaces any catalogue, including a database one.
    auto plain = std::make_unique<THandlerPrint>();
    plain->OnGetListData = m_listDataHandler;
    m_catalogue = std::move(plain);
}

void TTavoPrint::DetachDatabase()
{
    // The count is zeroed first, so ReleaseEngine frees the engine however many acquires are
    // outstanding: max(0, -1) gives 0.
    m_engineUsers = 0;
    ReleaseEngine();
    m_catalogue.reset();
}

bool TTavoPrint::PrintDocument(std::unique_ptr<TPrintDaten> document, qint32 copies, qint32 kind,
                               qint32 listId)
{
    // Cleared first, so both describe this call only.
    m_lastError.clear();
    m_warnings.clear();
    if (!m_catalogue) {
        m_lastError = QStringLiteral("Keine Datenbank angebunden: Dokument nicht gedruckt");
        return false; // the document goes with the unique_ptr
    }
    // The fiscal data is copied before the document is moved into the catalogue, because the
    // document cannot be reached afterwards.
    const auto *order = dynamic_cast<const TOwnAuftragPrintDaten *>(document.get());
    const std::optional<TAuftragTSEPrint> fiscal =
        order && order->TSE.Vorhanden ? std::optional(order->TSE) : std::nullopt;
    // When a caller already holds an engine, this print shares it, and the release below leaves it
    // alive.
    AcquireEngine();
    m_catalogue->SetPrintEngine(m_engine.get());
    const bool result = m_catalogue->PrintData(std::move(document), copies, kind, listId);
    if (m_engine) {
        m_lastError = m_engine->lastError();
        m_warnings = m_engine->warnings();
        // Fiscal warnings are added only after a successful print, checked against the layout text
        // the engine used.
        if (result && fiscal)
            m_warnings += FiscalWarnings(*fiscal, m_engine->LayoutText());
    }
    m_catalogue->SetPrintEngine(nullptr);
    ReleaseEngine();
    return result;
}

void TTavoPrint::AcquireEngine()
{
    // Nested acquires share one engine and only raise the count.
    if (m_engine) {
        ++m_engineUsers;
        return;
    }
    m_engineUsers = 1;
    m_engine = m_engineFactory ? m_engineFactory() : std::make_unique<TLLPrintEngine>(nullptr);
    TLLPrintEngine &e = *m_engine;
    // The handlers capture this and read m_summen and m_settings when the event fires, so settings
    // changed between prints take effect. Variables and fields differ only in the define mode they
    // pass.
    e.ONVarDataRequired = [this](TLLPrintEngine &engine, qint32 kind, qint32 position) {
        DefinePrintValues(TOrvanPrintEngine::DefineVariable, engine, kind, m_summen, position,
                          m_settings);
    };
    e.ONFieldDataRequired = [this](TLLPrintEngine &engine, qint32 kind, qint32 position) {
        DefinePrintValues(TOrvanPrintEngine::DefineField, engine, kind, m_summen, position,
                          m_settings);
    };
    e.ONDefaultVarDataRequired = [this](TLLPrintEngine &engine, qint32, qint32) {
        DefineFirmendaten(engine, m_firmendaten, m_settings);
    };
    e.ONInitSum = [this](TLLPrintEngine &engine, qint32 kind) {
        InitPrintSums(engine, kind, 0, m_summen);
    };
    e.ONIncSum = [this](TLLPrintEngine &engine, qint32 kind, qint32 position) {
        IncPrintSums(engine, kind, position, m_summen);
    };
    e.ONDecSum = [this](TLLPrintEngine &engine, qint32 kind, qint32 position) {
        DecPrintSums(engine, kind, position, m_summen);
    };
    e.ONSumRequired = [this](TLLPrintEngine &engine, qint32 kind) {
        DefinePrintSums(engine, kind, 0, m_summen, m_settings);
    };
    // The item count of the engine's current document, or 0 for any other document type.
    e.ONGetDataCount = [](TLLPrintEngine &engine, qint32, qint32 &count) {
        const auto *document = dynamic_cast<const TTavoPrintDaten *>(engine.CurrentDaten());
        count = document ? document->ItemCount() : 0;
    };
    e.SetONDrawUserObject([this](TLLPrintEngine &engine, qint32 kind, TDrawUserObjectRec &request) {
        DrawPicture(engine, kind, request);
    });
    // The setup runs last, so it can replace any handler set above.
    if (m_engineSetup)
        m_engineSetup(e);
}

void TTavoPrint::ReleaseEngine()
{
    // Without an engine the count is reset and there is nothing to free.
    if (!m_engine) {
        m_engineUsers = 0;
        return;
    }
    // The count never goes below zero.
    m_engineUsers = std::max(0, m_engineUsers - 1);
    if (m_engineUsers == 0) {
        // The catalogue's pointer is cleared only when it points at this engine.
        if (m_catalogue && m_catalogue->PrintEngine() == m_engine.get())
            m_catalogue->SetPrintEngine(nullptr);
        m_engine.reset();
    }
}

bool TTavoPrint::TakeOverOldLayouts()
{
    auto *db = dynamic_cast<TDBISAMPrint *>(m_catalogue.get());
    // Only a database catalogue that has both a database and a session takes over old layouts.
    if (!db || !db->Database() || !db->Session())
        return false;
    return TakeOverOldStore(*db);
}

void TTavoPrint::RegisterKinds()
{
    auto *db = dynamic_cast<TDBISAMPrint *>(m_catalogue.get());
    if (!db)
        return;
    for (qint32 i = 0; i < m_kinds.Count(); ++i) {
        const TPrintAppName &kind = m_kinds.Items(i);
        // Stock kinds are skipped; only the other kinds are registered.
        if (!kind.StockKind)
            db->RegisterListType(kind.Code, kind.Name); // a kind already there fails quietly
    }
}

void TTavoPrint::DrawPicture(TLLPrintEngine &engine, qint32, TDrawUserObjectRec &request)
{
    if (request.Contents.isEmpty() || !request.DC)
        return;
    bool ok = false;
    // Contents holds the picture id as decimal text: " 12 " gives 12. A non-number or an id of
    // zero or less draws nothing.
    const qint32 id = request.Contents.trimmed().toInt(&ok);
    if (!ok || id <= 0)
        return;
    const auto *document = dynamic_cast<const TTavoPrintDaten *>(engine.CurrentDaten());
    const TOwnPrintPicture *picture = document ? document->FindPicture(id) : nullptr;
    if (!picture)
        return;
    // The request's Right and Bottom are exclusive, while QRect's corner points are inclusive.
    // Left 10 and Right 110 therefore give a width of 100.
    const QRect rect(QPoint(request.Left, request.Top), QPoint(request.Right - 1, request.Bottom - 1));
    // For PaintMode 2 a black cross-hatched rectangle is drawn instead of the picture.
    if (request.PaintMode == 2) {
        request.DC->fillRect(rect, QBrush(Qt::black, Qt::DiagCrossPattern));
        return;
    }
    // The variant is the text after the last dot, so "Bild.Thumb" gives Thumb and a name without a
    // dot gives FullPict. Unknown variants find no stream and draw nothing.
    const qsizetype dot = request.VarName.lastIndexOf(u'.');
    const QString variant = dot < 0 ? QStringLiteral("FullPict") : request.VarName.mid(dot + 1);
    const std::optional<QByteArray> *stream = nullptr;
    if (variant == u"Thumb")
        stream = &picture->Thumb;
    else if (variant == u"CustomThumb")
        stream = &picture->CThumb;
    else if (variant == u"FullPict")
        stream = &picture->Full;
    if (!stream || !stream->has_value())
        return;
    try {
        if (!DrawImageFit(request.DC, rect, **stream))
            qCWarning(lcPrintDriver).noquote()
                << "Bild" << id << "von" << request.VarName << "nicht lesbar";
    } catch (...) {
        // A picture must never stop a receipt.
    }
}

bool TTavoPrint::DrawImageFit(QPainter *painter, const QRect &rect, const QByteArray &image)
{
    if (!painter || image.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer); // the format comes from the bytes, not from a name
    reader.setDecideFormatFromContent(true);
    const QImage decoded = reader.read();
    if (decoded.isNull() || decoded.width() <= 0 || decoded.height() <= 0)
        return false;
    // Scales are in percent and the smaller one wins. For example, a 200×100 rectangle and a
    // 400×400 image give sx 50 and sy 25, so the image is drawn 100×100 at the top left. A
    // rectangle side of zero counts as 100.
    const double sx = rect.width() > 0 ? rect.width() * 100.0 / decoded.width() : 100;
    const double sy = rect.height() > 0 ? rect.height() * 100.0 / decoded.height() : 100;
    const double scale = std::min(sx, sy);
    const QSize size(int(std::lround(decoded.width() * scale / 100)),
                     int(std::lround(decoded.height() * scale / 100)));
    // save and restore keep the smoothing hint from staying on the engine's painter.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRect(rect.topLeft(), size), decoded);
    painter->restore();
    return true;
}

TTavoPrint &TavoPrint()
{
    // Created on first use and lives until the process ends.
    static TTavoPrint instance;
    return instance;
}

QStringList FiscalWarnings(const TAuftragTSEPrint &tse, const QByteArray &layoutText)
{
    // The largest QR code (version 40) at level M holds this many bytes.
    constexpr qsizetype QrCapacityM = 2331;
    QStringList warnings;
    if (!tse.Vorhanden)
        return warnings;
    // Ausgefallen selects which variable the layout must contain; the check is a plain substring
    // search of the layout text.
    const char *needed = tse.Ausgefallen ? "Auftrag.TSE.Ausgefallen" : "Auftrag.TSE.QRCode";
    if (!layoutText.contains(needed))
        warnings.append(
            tse.Ausgefallen
                ? QStringLiteral("TSE-Daten: die Vorlage zeigt den Ausfall der TSE nicht an "
                                 "(Auftrag.TSE.Ausgefallen fehlt); der Beleg ist ohne diesen "
                                 "Hinweis gedruckt")
                : QStringLiteral("TSE-Daten: die Vorlage druckt keinen TSE-QR-Code "
                                 "(Auftrag.TSE.QRCode fehlt); der Beleg ist ohne seine "
                                 "Sicherheitsdaten gedruckt"));
    // The length is counted in UTF-8 bytes, the unit the capacity above is given in.
    const qsizetype bytes = tse.QRText().toUtf8().size();
    if (bytes > QrCapacityM)
        warnings.append(QStringLiteral("TSE-Daten: der QR-Text hat %1 Bytes, ein QR-Code fasst "
                                       "höchstens %2; der Beleg trägt die TSE-Daten nur als Text")
                            .arg(bytes)
                            .arg(QrCapacityM));
    return warnings;
}

} // namespace orvan
