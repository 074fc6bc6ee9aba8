#include "bonomat_dialog.h"

#include "bonomat_controller.h"
#include "bonomat_icon.h"
#include "bonomat_settings.h"
#include "bonomat_texts.h"
#include "database_edit_dialog.h"
#include "orvan_controls.h"
#include "orvan_wndprop.h"
#include "ovgastro_print.h"

#include <QBrush>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace orvan {

namespace {

// The kind of search FindNode runs in the job list.
constexpr int kFindByIid = 0;

struct ColumnLook
{
    const char *caption;
    int width; // 0: the header's default
};
constexpr ColumnLook kColumns[TBonomatJobModel::ColumnCount] = {
    {texts::ColumnZeit, 150},   {texts::ColumnTyp, 200},         {texts::ColumnPrioritaet, 0},
    {texts::ColumnStatus, 253}, {texts::ColumnFortschritt, 100},
};
constexpr ColumnLook kFailureColumns[TBonomatFailureModel::ColumnCount] = {
    {texts::ColumnZeit, 150},
    {texts::ColumnAuftrag, 80},
    {texts::ColumnTyp, 150},
    {texts::ColumnGrund, 0},
};

// Dark enough to read on a white list.
const QColor kFailureColor(0xb0, 0, 0);

// A tree view asks its delegate for row heights without the columns'
// widths, so wrapped text would be cut to one line: this one measures each
// cell at the width of its column.
class ColumnWidthDelegate : public QStyledItemDelegate
{
public:
    explicit ColumnWidthDelegate(QHeaderView *header)
        : QStyledItemDelegate(header), m_header(header)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem measured(option);
        // The style wraps only within a valid rectangle.
        measured.rect = QRect(0, 0, m_header->sectionSize(index.column()),
                              option.fontMetrics.height());
        return QStyledItemDelegate::sizeHint(measured, index);
    }

private:
    QHeaderView *m_header;
};

QString kindText(const QString &name, qint32 typ)
{
    return name.isEmpty() ? QString::fromUtf8(texts::KindNumber).arg(typ) : name;
}

} // namespace

// ---------------------------------------------------------------------------
// TBonomatJobModel

TBonomatJobModel::TBonomatJobModel(const FormatSettings &format, QObject *parent)
    : QAbstractTableModel(parent), m_format(format)
{}

int TBonomatJobModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_jobs.size());
}

int TBonomatJobModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TBonomatJobModel::zeitText(const QDateTime &zeit) const
{
    if (!zeit.isValid())
        return QStringLiteral("?");
    // The short date of the regional settings, then hours and minutes.
    return zeit.toString(QString(m_format.shortDateFormat + u" HH:mm"));
}

QVariant TBonomatJobModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_jobs.size())
        return {};
    const TBonomatJob &job = m_jobs.at(index.row());
    if (role == IidRole)
        return job.Iid;
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == ColPrioritaet || index.column() == ColFortschritt)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColZeit:
        // The station's time could not be read; the job sorts by the time
        // the poll found it, which is no time to show as the station's.
        return job.ZeitUnknown ? QStringLiteral("?") : zeitText(job.Zeit);
    case ColTyp:
        return job.KindName;
    case ColPrioritaet:
        return QString::number(job.Priority);
    case ColStatus:
        return job.StatusText;
    case ColFortschritt:
        return job.State == 1 ? QString(QString::number(job.Progress) + u'%') : QString();
    default:
        return {};
    }
}

QVariant TBonomatJobModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromUtf8(kColumns[section].caption);
}

int TBonomatJobModel::rowOf(qint32 iid) const
{
    for (int row = 0; row < m_jobs.size(); ++row)
        if (m_jobs.at(row).Iid == iid)
            return row;
    return -1;
}

void TBonomatJobModel::AppendJobs(const QList<TBonomatJob> &jobs)
{
    QSet<qint32> known;
    for (const TBonomatJob &job : std::as_const(m_jobs))
        known.insert(job.Iid);
    QList<TBonomatJob> fresh;
    for (const TBonomatJob &job : jobs)
        if (!known.contains(job.Iid)) {
            known.insert(job.Iid);
            fresh.append(job);
        }
    if (fresh.isEmpty())
        return;
    const int first = int(m_jobs.size());
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    m_jobs.append(fresh);
    endInsertRows();
}

bool TBonomatJobModel::UpdateJob(const TBonomatJob &job)
{
    const int row = rowOf(job.Iid);
    if (row < 0)
        return false;
    m_jobs[row] = job;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

bool TBonomatJobModel::RemoveRow(int row)
{
    if (row < 0 || row >= m_jobs.size())
        return false;
    beginRemoveRows({}, row, row);
    m_jobs.removeAt(row);
    endRemoveRows();
    return true;
}

// ---------------------------------------------------------------------------
// TBonomatFailureModel

TBonomatFailureModel::TBonomatFailureModel(const FormatSettings &format, QObject *parent)
    : QAbstractTableModel(parent), m_format(format)
{}

int TBonomatFailureModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TBonomatFailureModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TBonomatFailureModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const TBonomatFailure &f = m_rows.at(index.row());
    switch (role) {
    case Qt::ForegroundRole:
        return QBrush(kFailureColor);
    case Qt::ToolTipRole:
        return index.column() == ColGrund ? QVariant(f.Reason) : QVariant();
    case Qt::TextAlignmentRole:
        return index.column() == ColAuftrag ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                            : QVariant();
    case Qt::DisplayRole:
        break;
    default:
        return {};
    }
    switch (index.column()) {
    case ColZeit:
        return f.When.toString(QString(m_format.shortDateFormat + u" HH:mm:ss"));
    case ColAuftrag:
        return QString::number(f.Iid);
    case ColTyp:
        return kindText(f.KindName, f.Typ);
    case ColGrund:
        return f.Reason;
    default:
        return {};
    }
}

QVariant TBonomatFailureModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromUtf8(kFailureColumns[section].caption);
}

void TBonomatFailureModel::Add(const TBonomatFailure &failure)
{
    if (m_rows.size() >= MaxRows) {
        const int last = int(m_rows.size()) - 1;
        beginRemoveRows({}, last, last);
        m_rows.removeLast();
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_rows.prepend(failure);
    endInsertRows();
}

void TBonomatFailureModel::Clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// ---------------------------------------------------------------------------
// TBonomatSortModel

bool TBonomatSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto *model = static_cast<const TBonomatJobModel *>(sourceModel());
    const TBonomatJob &a = model->JobAt(left.row());
    const TBonomatJob &b = model->JobAt(right.row());
    if (a.Priority != b.Priority)
        return a.Priority < b.Priority;
    if (a.Zeit != b.Zeit)
        return a.Zeit < b.Zeit;
    return left.row() < right.row();
}

// ---------------------------------------------------------------------------
// TBonomatDialog

TBonomatDialog::TBonomatDialog(TBonomatController &controller, const FormatSettings &format,
                               QWidget *parent)
    : QMainWindow(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("BonomatDialog"));
    setWindowTitle(QString::fromLatin1(BonomatTitle));
    setWindowIcon(BonomatIcon());
    resize(765, 322);

    m_model = new TBonomatJobModel(format, this);
    m_sorted = new TBonomatSortModel(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setDynamicSortFilter(true);
    m_sorted->sort(0, Qt::AscendingOrder);

    m_doclist = new TOrvanVirtualStringTree(this);
    m_doclist->setObjectName(QStringLiteral("doclist"));
    m_doclist->setModel(m_sorted);
    m_doclist->setRootIsDecorated(false);
    m_doclist->setItemsExpandable(false);
    m_doclist->setUniformRowHeights(true);
    m_doclist->setAllColumnsShowFocus(true);
    m_doclist->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_doclist->setSelectionMode(QAbstractItemView::SingleSelection);
    m_doclist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_doclist->SetGridLines(Qt::Horizontal | Qt::Vertical);
    m_doclist->OnFindNode = [](TOrvanVirtualStringTree *, const QModelIndex &node, int kind,
                               const QVariant &data, bool &found) {
        found = kind == kFindByIid && node.data(TBonomatJobModel::IidRole) == data;
    };
    QHeaderView *header = m_doclist->header();
    header->setSectionsMovable(true);
    header->setSectionsClickable(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int column = 0; column < TBonomatJobModel::ColumnCount; ++column)
        if (kColumns[column].width > 0)
            header->resizeSection(column, kColumns[column].width);
    // The status takes what the other columns leave.
    header->setSectionResizeMode(TBonomatJobModel::ColStatus, QHeaderView::Stretch);

    // Below the queue, shown only while there is something to see.
    m_failures = new TBonomatFailureModel(format, this);
    m_failurePanel = new QWidget(this);
    m_failurePanel->setObjectName(QStringLiteral("failures"));
    auto *failureTitle = new QLabel(QString::fromUtf8(texts::FailureListTitle), m_failurePanel);
    QFont bold = failureTitle->font();
    bold.setBold(true);
    failureTitle->setFont(bold);
    m_clearFailuresAction = new QAction(QString::fromUtf8(texts::ClearFailures), this);
    connect(m_clearFailuresAction, &QAction::triggered, this, &TBonomatDialog::ClearFailures);
    auto *clearButton = new QToolButton(m_failurePanel);
    clearButton->setDefaultAction(m_clearFailuresAction);
    m_failureList = new QTreeView(m_failurePanel);
    m_failureList->setObjectName(QStringLiteral("failureList"));
    m_failureList->setModel(m_failures);
    m_failureList->setRootIsDecorated(false);
    m_failureList->setItemsExpandable(false);
    // A reason is the one thing a shop owner reads here: it wraps in its
    // column instead of ending at the window's edge.
    m_failureList->setUniformRowHeights(false);
    m_failureList->setWordWrap(true);
    m_failureList->setItemDelegate(new ColumnWidthDelegate(m_failureList->header()));
    m_failureList->setTextElideMode(Qt::ElideNone);
    m_failureList->setAllColumnsShowFocus(true);
    m_failureList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_failureList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_failureList->header()->setStretchLastSection(true);
    for (int column = 0; column < TBonomatFailureModel::ColumnCount; ++column)
        if (kFailureColumns[column].width > 0)
            m_failureList->header()->resizeSection(column, kFailureColumns[column].width);
    // The rows' heights follow the width the reason column gets.
    connect(m_failureList->header(), &QHeaderView::sectionResized, m_failureList,
            &QAbstractItemView::doItemsLayout, Qt::QueuedConnection);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(failureTitle);
    titleRow->addStretch();
    titleRow->addWidget(clearButton);
    auto *panelLayout = new QVBoxLayout(m_failurePanel);
    panelLayout->setContentsMargins(0, 2, 0, 0);
    panelLayout->setSpacing(2);
    panelLayout->addLayout(titleRow);
    panelLayout->addWidget(m_failureList);
    m_failurePanel->hide();

    // Three status lines take room from the lists, not from the window's
    // size: each list keeps a few rows at least.
    m_doclist->setMinimumHeight(fontMetrics().height() * 4);
    m_failureList->setMinimumHeight(fontMetrics().height() * 3);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_doclist);
    splitter->addWidget(m_failurePanel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);
    setCentralWidget(splitter);

    auto *menuBar = new TOrvanMainMenu(this);
    setMenuBar(menuBar);
    QMenu *document = menuBar->addMenu(QString::fromUtf8(texts::MenuDocument));
    m_databaseAction = document->addAction(QString::fromUtf8(texts::MenuDatabase), this,
                                           &TBonomatDialog::EditDatabase);
    document->addSeparator();
    m_quitAction =
        document->addAction(QString::fromUtf8(texts::MenuQuit), this, &TBonomatDialog::Quit);

    // One line each: side by side, the three cut each other short at the
    // window's size, and a printer that is off is what must be read.
    auto *statusLines = new QWidget(this);
    auto *statusLayout = new QVBoxLayout(statusLines);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    m_connectionLabel = new QLabel(statusLines);
    m_connectionLabel->setObjectName(QStringLiteral("connection"));
    m_printerLabel = new QLabel(statusLines);
    m_printerLabel->setObjectName(QStringLiteral("printerState"));
    m_printerLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    m_failureLabel = new QLabel(statusLines);
    m_failureLabel->setObjectName(QStringLiteral("failureCount"));
    m_failureLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    for (QLabel *line : {m_connectionLabel, m_printerLabel, m_failureLabel}) {
        // A reason longer than the window wraps instead of being cut.
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        statusLayout->addWidget(line);
    }
    m_printerLabel->hide();
    m_failureLabel->hide();
    statusBar()->addWidget(statusLines, 1);
    statusBar()->setSizeGripEnabled(true);

    m_wndProp = new TOrvanWndProp(this);
    m_wndProp->SetAppKey(QString::fromLatin1(BonomatTitle));
    m_wndProp->SetOptions(wpSize | wpPosition | wpWndState);
    // A minimised window lives in the tray; it comes back as a normal one.
    m_wndProp->OnSaveWndProps = [](TOrvanWndProp *, int &state, int &, int &, int &, int &,
                                   const TAddWndPropEvent &) {
        if (state == WndStateMinimized)
            state = WndStateNormal;
    };

    m_tray = new QSystemTrayIcon(BonomatIcon(), this);
    m_tray->setToolTip(QString::fromLatin1(BonomatTitle));
    // Some trays deliver no double-click; the menu keeps the commands
    // reachable there.
    auto *trayMenu = new TOrvanPopUpMenu(this);
    trayMenu->addAction(m_databaseAction);
    trayMenu->addSeparator();
    trayMenu->addAction(m_quitAction);
    m_tray->setContextMenu(trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TBonomatDialog::onTrayActivated);

    // Whoever ends the application (the session manager's last word, a
    // quit() anywhere) ends it for this window too, which would otherwise
    // refuse to close.
    QCoreApplication::instance()->installEventFilter(this);

    connect(&m_controller, &TBonomatController::jobsAdded, this, &TBonomatDialog::onJobsAdded);
    connect(&m_controller, &TBonomatController::jobStatusChanged, this,
            &TBonomatDialog::onJobStatusChanged);
    connect(&m_controller, &TBonomatController::jobFinished, this, &TBonomatDialog::onJobFinished);
    connect(&m_controller, &TBonomatController::jobDone, this, &TBonomatDialog::onJobDone);
    connect(&m_controller, &TBonomatController::printerStateChanged, this,
            &TBonomatDialog::onPrinterStateChanged);
    // A waiting job's count in the status line changes with the list.
    connect(&m_controller, &TBonomatController::jobWaiting, this,
            &TBonomatDialog::updatePrinterText);
    connect(&m_controller, &TBonomatController::jobDone, this, &TBonomatDialog::updatePrinterText);
    connect(&m_controller, &TBonomatController::connectionChanged, this,
            &TBonomatDialog::updateConnectionText);
    onJobsAdded();
    updateConnectionText();
}

TBonomatDialog::~TBonomatDialog() = default;

bool TBonomatDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on the application, so this sees every event of the thread:
    // it only looks, and as little as it can.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        m_quit = true;
    return false;
}

void TBonomatDialog::SetTrayAvailable(bool available)
{
    m_trayAvailable = available;
    m_tray->setVisible(available);
}

void TBonomatDialog::onJobsAdded()
{
    // Rows follow the list; the model skips the entries it shows already.
    m_model->AppendJobs(m_controller.Jobs());
}

void TBonomatDialog::onJobStatusChanged(qint32 iid)
{
    if (const std::optional<TBonomatJob> job = m_controller.FindJob(iid))
        if (!m_model->UpdateJob(*job))
            m_model->AppendJobs({*job});
}

void TBonomatDialog::onJobDone(qint32 iid)
{
    const QModelIndex node = m_doclist->FindNode(kFindByIid, iid);
    if (node.isValid())
        m_model->RemoveRow(m_sorted->mapToSource(node).row());
}

void TBonomatDialog::onJobFinished(const TBonomatJobResult &result)
{
    // Beside other print servers on the same queue, which machine printed
    // a job is what the shop asks when a receipt comes out elsewhere.
    if (result.Outcome == TBonomatOutcome::Printed && !result.Host.isEmpty())
        statusBar()->showMessage(
            QStringLiteral("Auftrag %1 gedruckt von %2").arg(result.Iid).arg(result.Host), 10000);
    if (result.Outcome != TBonomatOutcome::Failed)
        return;
    TBonomatFailure failure;
    failure.When = QDateTime::currentDateTime();
    failure.Iid = result.Iid;
    failure.Typ = result.Typ;
    failure.KindName = TavoPrint().Kinds().KindName(result.Typ);
    failure.Reason =
        result.Reason.isEmpty() ? QString::fromUtf8(texts::FailureNoReason) : result.Reason;
    m_failures->Add(failure);
    m_failurePanel->show();
    updateFailureText();
    // The window is mostly hidden in the tray: the tray says it at once.
    if (m_trayAvailable && m_tray->isVisible())
        m_tray->showMessage(QString::fromLatin1(BonomatTitle),
                            QString::fromUtf8(texts::FailureBalloon)
                                .arg(failure.Iid)
                                .arg(kindText(failure.KindName, failure.Typ), failure.Reason),
                            QSystemTrayIcon::Warning);
}

void TBonomatDialog::onPrinterStateChanged(const QString &printer, bool down,
                                           const QString &problem)
{
    updatePrinterText();
    if (!m_trayAvailable || !m_tray->isVisible())
        return;
    // The thread reports each outage once, so this is one message per
    // outage, not one per try.
    if (down)
        m_tray->showMessage(QString::fromLatin1(BonomatTitle),
                            QString::fromUtf8(texts::PrinterDownBalloon).arg(printer, problem),
                            QSystemTrayIcon::Warning);
    else
        m_tray->showMessage(QString::fromLatin1(BonomatTitle),
                            QString::fromUtf8(texts::PrinterBackBalloon).arg(printer),
                            QSystemTrayIcon::Information);
}

void TBonomatDialog::updatePrinterText()
{
    const QList<TPrinterState> down = m_controller.DownPrinters();
    QString text;
    if (down.size() == 1) {
        const TPrinterState &p = down.first();
        text = QString::fromUtf8(texts::PrinterStatusOne)
                   .arg(p.Target, p.Problem, p.Since.toString(QStringLiteral("HH:mm")))
                   .arg(m_controller.JobsWaitingFor(p.Target));
    } else if (down.size() > 1) {
        qint32 waiting = 0;
        for (const TPrinterState &p : down)
            waiting += m_controller.JobsWaitingFor(p.Target);
        text = QString::fromUtf8(texts::PrinterStatusMany).arg(down.size()).arg(waiting);
    }
    m_printerLabel->setText(text);
    m_printerLabel->setVisible(!text.isEmpty());
    // The tray is where a shop looks: its icon says that something waits.
    // Set only when that changes: this runs after every job.
    if (m_printerWarning != !down.isEmpty()) {
        m_printerWarning = !down.isEmpty();
        m_tray->setIcon(m_printerWarning ? style()->standardIcon(QStyle::SP_MessageBoxWarning)
                                         : BonomatIcon());
    }
}

void TBonomatDialog::ClearFailures()
{
    m_failures->Clear();
    m_failurePanel->hide();
    updateFailureText();
}

void TBonomatDialog::updateFailureText()
{
    const int count = m_failures->rowCount();
    QString text;
    if (count > 0) {
        const TBonomatFailure &last = m_failures->FailureAt(0);
        text = QString::fromUtf8(count == 1 ? texts::FailureStatusOne : texts::FailureStatusMany)
                   .arg(count)
                   .arg(last.When.toString(QStringLiteral("HH:mm")))
                   .arg(last.Iid);
    }
    m_failureLabel->setText(text);
    m_failureLabel->setVisible(!text.isEmpty());
    m_tray->setToolTip(text.isEmpty() ? QString::fromLatin1(BonomatTitle)
                                      : QString::fromLatin1(BonomatTitle) + u'\n' + text);
}

void TBonomatDialog::updateConnectionText()
{
    QString text;
    // Nothing entered yet: that the empty folder cannot be opened says nothing.
    if (m_noSettings)
        text = QString::fromUtf8(texts::NoDatabaseYet);
    else if (m_controller.ConnectionState() == TBonomatConnectionState::Failed &&
             m_controller.Connection())
        text = DatabaseErrorText(*m_controller.Connection(), m_controller.ConnectionError());
    else
        text = m_controller.ConnectionText();
    m_connectionLabel->setText(text);
}

void TBonomatDialog::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(BonomatTitle), text, QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.exec();
}

void TBonomatDialog::ConnectStored()
{
    QString why;
    if (!m_controller.ConnectStored(&why)) {
        showError(why);
        return;
    }
    const std::optional<TDatabaseSettings> connection = m_controller.Connection();
    m_noSettings = connection && !connection->Remote && connection->DataFolder.isEmpty();
    updateConnectionText();
    if (!m_noSettings)
        return;
    // The first start: nothing to print from until a database is entered,
    // so the window comes up with the dialog for it.
    if (!isVisible())
        ToggleVisible();
    EditDatabase();
}

void TBonomatDialog::EditDatabase()
{
    // A stored value that cannot be read was reported at start; the dialog
    // starts from what could be read of it, so that only the broken part
    // has to be entered again.
    TBonomatSettings readable;
    TBonomatSettings record =
        m_controller.LoadStoredConnection(nullptr, &readable).value_or(readable);
    const bool accepted =
        EditDatabaseSettings(isVisible() ? this : nullptr, record,
                             [](const TDatabaseSettings &server, QStringList &list,
                                QString &error) { list = ListRemoteDatabases(server, &error); });
    if (!accepted)
        return;
    QString why;
    if (!m_controller.SaveStoredConnection(record, &why)) {
        showError(why);
        return;
    }
    m_noSettings = false;
    updateConnectionText();
}

void TBonomatDialog::Quit()
{
    m_quit = true;
    close();
}

void TBonomatDialog::ToggleVisible()
{
    if (isVisible()) {
        hide();
        return;
    }
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TBonomatDialog::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        ToggleVisible();
}

bool TBonomatDialog::askQuit()
{
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(BonomatTitle),
                    QString::fromUtf8(texts::AskQuit), QMessageBox::NoButton, this);
    QPushButton *quit =
        box.addButton(QString::fromUtf8(texts::AskQuitQuit), QMessageBox::DestructiveRole);
    QPushButton *minimise =
        box.addButton(QString::fromUtf8(texts::AskQuitMinimise), QMessageBox::AcceptRole);
    box.addButton(QString::fromUtf8(texts::ButtonCancel), QMessageBox::RejectRole);
    // A hurried Return must not stop the printing.
    box.setDefaultButton(minimise);
    box.exec();
    if (box.clickedButton() == quit)
        return true;
    if (box.clickedButton() == minimise)
        showMinimized();
    return false;
}

void TBonomatDialog::closeEvent(QCloseEvent *event)
{
    if (!m_quit && m_trayAvailable) {
        event->ignore();
        hide();
        return;
    }
    // Without a tray a closed window would leave a print server that nobody
    // sees or can end: closing asks, and keeps the window by default.
    if (!m_quit && !askQuit()) {
        event->ignore();
        return;
    }
    m_quit = true;
    event->accept();
    QMainWindow::closeEvent(event);
    // Queued: quitting closes every window, this one is still closing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void TBonomatDialog::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Minimising sends the window to the tray. Hidden from the event loop:
    // the window system is still busy with the state change here.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_trayAvailable)
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
}

} // namespace orvan
