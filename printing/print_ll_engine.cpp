#include "print_ll_engine.h"

#include "german_texts.h"
#include "printer_settings.h"
#include "stdtools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRect>

#include <algorithm>

namespace orvan {

Q_LOGGING_CATEGORY(lcPrintEngine, "orvan.printing.engine", QtWarningMsg)

namespace {

// The file extensions of a kind: layout, printer settings, and the preview
// file other report engines leave beside them.
struct KindFiles
{
    const char *layout;
    const char *printer;
    const char *preview;
};

constexpr KindFiles FilesOfKind[] = {
    {"lst", "lsp", "lsv"},
    {"lbl", "lbp", "lbv"},
    {"crd", "crp", "crv"},
};

const KindFiles &filesOf(qint32 layoutKind)
{
    if (layoutKind < 0 || layoutKind >= static_cast<qint32>(std::size(FilesOfKind)))
        return FilesOfKind[LayoutKindList];
    return FilesOfKind[layoutKind];
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("Die Datei %1 konnte nicht geschrieben werden: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

} // namespace

qint32 LayoutKindOf(qint32 typ)
{
    switch (typ) {
    case 1:
        return LayoutKindLabel;
    case 2:
        return LayoutKindCard;
    default:
        return LayoutKindList;
    }
}

ProjectType ProjectTypeOf(qint32 layoutKind)
{
    switch (layoutKind) {
    case LayoutKindLabel:
        return ProjectType::Label;
    case LayoutKindCard:
        return ProjectType::Card;
    default:
        return ProjectType::List;
    }
}

TLLPrintEngine::TLLPrintEngine(TOrvanPrint *owner) : TOrvanPrintEngine(owner) {}

TLLPrintEngine::~TLLPrintEngine() = default;

void TLLPrintEngine::SetONDrawUserObject(TLLDrawUserObjectEvent handler)
{
    m_drawUserObject = std::move(handler);
    if (!m_drawUserObject) {
        m_ll.setDrawUserObjectHandler({});
        return;
    }
    m_ll.setDrawUserObjectHandler([this](DrawUserObjectRequest &request) {
        TDrawUserObjectRec rec;
        rec.VarName = request.name;
        rec.Contents = request.contents;
        rec.Parameter = request.parameter;
        rec.Isotropic = request.isotropic;
        rec.DC = request.painter;
        rec.Left = request.rect.x();
        rec.Top = request.rect.y();
        rec.Right = request.rect.x() + request.rect.width();
        rec.Bottom = request.rect.y() + request.rect.height();
        rec.PaintMode = request.paintMode;
        // A copy: the handler may replace itself while it runs.
        const TLLDrawUserObjectEvent handler = m_drawUserObject;
        if (handler)
            handler(*this, CurrentKind(), rec);
        request.name = rec.VarName;
        request.contents = rec.Contents;
        request.parameter = rec.Parameter;
        request.isotropic = rec.Isotropic;
        request.painter = rec.DC;
        request.rect = QRect(rec.Left, rec.Top, rec.Right - rec.Left, rec.Bottom - rec.Top);
        request.paintMode = rec.PaintMode;
    });
}

void TLLPrintEngine::setOutputFactory(
    std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int, QString *)> factory)
{
    m_ll.setOutputFactory(std::move(factory));
}

void TLLPrintEngine::setDefaultPrinterSettings(const PrinterSettings &settings)
{
    m_ll.setDefaultPrinterSettings(settings);
}

void TLLPrintEngine::setResourceFolder(const QString &folder)
{
    m_ll.setResourceFolder(folder);
}

void TLLPrintEngine::setLocale(const ExpressionLocale &locale)
{
    m_ll.setLocale(locale);
}

QString TLLPrintEngine::lastError() const
{
    return m_error;
}

QStringList TLLPrintEngine::warnings() const
{
    return m_ll.warnings();
}

bool TLLPrintEngine::DoPrint(QWidget *window, qint32 copies, TPrintData *data, qint32 kind)
{
    const auto *listData = dynamic_cast<const TPrintListData *>(data);
    if (!listData) {
        m_error = QStringLiteral("Für den Druck liegt kein Layout vor.");
        qCWarning(lcPrintEngine) << "kein Layout für Belegart" << kind;
        return false;
    }
    return RunPrint(window, copies, *listData, kind);
}

int TLLPrintEngine::DoDefine(bool field, const QString &name, quint32 type, const QString &text)
{
    if (field)
        m_ll.defineField(name, text, type);
    else
        m_ll.defineVariable(name, text, type);
    return 0;
}

void TLLPrintEngine::Fire(const TLLPrintEvent &event, qint32 kind)
{
    if (event)
        event(*this, kind);
}

void TLLPrintEngine::Fire(const TLLPositionEvent &event, qint32 kind, qint32 position)
{
    if (event)
        event(*this, kind, position);
}

void TLLPrintEngine::FireVarData(qint32 kind, qint32 position)
{
    Fire(ONDefaultVarDataRequired, kind, position);
    Fire(ONVarDataRequired, kind, position);
}

void TLLPrintEngine::FireSum(const TLLPositionEvent &event, qint32 kind, qint32 position)
{
    Fire(event, kind, position);
    Fire(ONSumRequired, kind);
}

QString NamedAsQueued(QString error, const QString &layoutFile, const QString &layoutName)
{
    // The files the engine read are a copy made for this print and gone
    // after it: whoever reads the reason looks for the layout that was
    // queued, by its name in the catalogue.
    if (layoutFile.isEmpty())
        return error;
    const QString name = layoutName.isEmpty() ? QStringLiteral("(ohne Namen)") : layoutName;
    error.replace(PrinterSettings::fileBeside(layoutFile), name);
    error.replace(layoutFile, name);
    return error;
}

void TLLPrintEngine::Fail(const QString &error)
{
    // The reason goes to the failure list and the journal as it is.
    if (m_error.isEmpty())
        m_error = GermanErrorText(error);
}

bool TLLPrintEngine::RunPrint(QWidget *window, qint32 copies, const TPrintListData &data,
                              qint32 kind)
{
    m_error.clear();
    m_currentKind = kind;
    m_ll.defineFieldStart();
    m_ll.defineVariableStart();
    m_layoutKind = LayoutKindOf(data.Typ);
    m_layoutText = data.LayoutStream.value_or(QByteArray());

    // Every variable and field must be known to the report engine before the
    // start, which checks the layout's expressions against them.
    Fire(ONInitSum, kind);
    FireVarData(kind, 0);
    DefineValue(DefineVariable, QStringLiteral("toAdress"), QString());
    Fire(ONFieldDataRequired, kind, 0);
    FireSum(ONIncSum, kind, 0);

    const qint32 copiesWanted = std::max<qint32>(copies, 1);
    qint32 copiesDone = 0;
    int result = ReportResult::Ok;
    do {
        const QString layoutFile = WriteLayoutFiles(data, m_layoutKind);
        if (layoutFile.isEmpty()) {
            result = ReportResult::NotStarted;
            break;
        }
        result = m_ll.printStart(ProjectTypeOf(m_layoutKind), layoutFile);
        if (result == ReportResult::Ok) {
            if (m_layoutKind == LayoutKindLabel)
                m_ll.selectOffset(window);
            qint32 count = 0;
            if (ONGetDataCount)
                ONGetDataCount(*this, kind, count);
            if (m_layoutKind == LayoutKindList)
                result = PrintListRecords(kind, count, copiesDone);
            else
                result = PrintLabelRecords(kind, count, copiesWanted);
            // The job is ended whatever happened, so that its output is
            // closed; a failure to close fails the run as well.
            const int end = m_ll.printEnd();
            if (result >= 0 && end < 0)
                result = end;
        }
        if (result < 0)
            Fail(m_ll.lastError().isEmpty()
                     ? QStringLiteral("Der Druck ist mit dem Fehler %1 abgebrochen.").arg(result)
                     : NamedAsQueued(m_ll.lastError(), layoutFile, data.LayoutName));
        else
            result = ReportResult::Ok;
        DeleteLayoutFiles(m_layoutKind, layoutFile);
    } while (result == ReportResult::Ok && m_layoutKind == LayoutKindList &&
             copiesDone < copiesWanted && (!ONCopyDone || ONCopyDone(*this, kind, copiesDone)));

    if (result != ReportResult::Ok)
        qCWarning(lcPrintEngine).noquote()
            << "Druck der Belegart" << kind << "fehlgeschlagen:" << m_error;
    return result == ReportResult::Ok;
}

int TLLPrintEngine::PrintListRecords(qint32 kind, qint32 count, qint32 &copiesDone)
{
    int result = ReportResult::Ok;
    // The sum variables still hold what the definition pass before the start
    // added; a filter that rejects every record would leave them standing.
    Fire(ONInitSum, kind);
    Fire(ONSumRequired, kind);
    qint32 position = 0;
    // The record that last went to a new page: if it does not fit on the
    // fresh page either, repeating it would never end.
    qint32 movedRecord = -1;
    for (;;) {
        const int page = m_ll.print();
        if (page < 0 && page != ReportResult::Repeat) {
            result = page;
            break;
        }
        while (position < count && result >= 0) {
            Fire(ONFieldDataRequired, kind, position);
            if (m_ll.printWillMatchFilter())
                FireSum(ONIncSum, kind, position);
            result = m_ll.printFields();
            if (result == ReportResult::Repeat && m_ll.printDidMatchFilter())
                FireSum(ONDecSum, kind, position);
            ++position;
        }
        if (result == ReportResult::Repeat) {
            --position;
            if (position == movedRecord) {
                Fail(QStringLiteral("Datensatz %1 passt auch auf eine neue Seite nicht.")
                         .arg(position + 1));
                break;
            }
            movedRecord = position;
            result = ReportResult::Ok;
        }
        if (result < 0 || position >= count)
            break;
    }
    if (result >= 0) {
        result = m_ll.printFieldsEnd();
        // The footer did not fit under the last record and goes to a new page.
        if (result == ReportResult::Repeat)
            result = m_ll.printFieldsEnd();
    }
    ++copiesDone;
    return result;
}

int TLLPrintEngine::PrintLabelRecords(qint32 kind, qint32 count, qint32 copiesWanted)
{
    // The copies are made here, label by label, rather than by the printer
    // page by page: otherwise a sheet would repeat labels of several records.
    m_ll.setPrintOption(0, copiesWanted);
    copiesWanted = std::max(m_ll.printOption(0), 1);
    m_ll.setPrintOption(0, 1);

    int result = ReportResult::Ok;
    // As with lists: a label that does not fit on a fresh sheet ends the job.
    bool repeatedOnFreshSheet = false;
    qint32 position = 0;
    while (position < count && result >= 0) {
        qint32 labels = 1;
        if (GetRecMultiplier)
            GetRecMultiplier(*this, kind, position, labels);
        qint64 left = qint64(labels) * copiesWanted;
        FireVarData(kind, position);
        while (left > 0) {
            result = m_ll.print();
            if (result < 0)
                break;
            repeatedOnFreshSheet = false;
            --left;
        }
        if (result == ReportResult::Repeat) {
            if (repeatedOnFreshSheet) {
                Fail(QStringLiteral("Datensatz %1 passt auch auf einen neuen Bogen nicht.")
                         .arg(position + 1));
                break;
            }
            repeatedOnFreshSheet = true;
            // The whole record again, from its first label on the new sheet.
            result = ReportResult::Ok;
            continue;
        }
        ++position;
    }
    return result;
}

QString TLLPrintEngine::WriteLayoutFiles(const TPrintListData &data, qint32 layoutKind)
{
    // A private folder for every job: a fixed name in the shared temporary
    // folder could be prepared by another user to catch or swap the layout.
    const QString folder = TempFolderName(QString(), true);
    if (QDir::cleanPath(folder) == QDir::cleanPath(TempFolder())) {
        Fail(QStringLiteral("Im temporären Ordner %1 konnte kein Ordner für das Layout angelegt "
                            "werden.")
                 .arg(QDir::toNativeSeparators(TempFolder())));
        return {};
    }
    m_layoutFolder = folder;
    const KindFiles &files = filesOf(layoutKind);
    const QString base = PathJoin(folder, QStringLiteral("layout."));
    const QString layoutFile = base + QLatin1String(files.layout);
    QString error;
    bool written = writeFile(layoutFile, data.LayoutStream.value_or(QByteArray()), &error);
    if (written && data.PrinterStream && !data.PrinterStream->isEmpty())
        written = writeFile(base + QLatin1String(files.printer), *data.PrinterStream, &error);
    if (!written) {
        Fail(error);
        DeleteLayoutFiles(layoutKind, layoutFile);
        return {};
    }
    m_layoutFile = layoutFile;
    return layoutFile;
}

void TLLPrintEngine::DeleteLayoutFiles(qint32 layoutKind, const QString &layoutFile)
{
    const KindFiles &files = filesOf(layoutKind);
    // In our own folder the folder goes as a whole; the files one by one
    // only where there is none.
    if (!layoutFile.isEmpty() && m_layoutFolder.isEmpty()) {
        const QFileInfo info(layoutFile);
        const QString base = PathJoin(info.absolutePath(), info.completeBaseName());
        for (const char *extension : {files.layout, files.printer, files.preview}) {
            QFile::remove(QString(base + u'.' + QLatin1String(extension)));
            QFile::remove(QString(base + u".~" + QLatin1String(extension)));
        }
    }
    // The folder is ours alone; whatever else the job left there goes too.
    if (!m_layoutFolder.isEmpty() && !DeleteFolder(m_layoutFolder))
        qCWarning(lcPrintEngine).noquote()
            << "temporärer Layout-Ordner nicht gelöscht:" << m_layoutFolder;
    m_layoutFolder.clear();
    m_layoutFile.clear();
}

} // namespace orvan
