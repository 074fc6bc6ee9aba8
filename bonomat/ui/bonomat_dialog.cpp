#include "bonomat_dialog.h"

#include "bonomat_controller.h"
#include "bonomat_icon.h"
#include "bonomat_settings.h"
#include "bonomat_texts.h"
#include "database_edit_dialog.h"
#include "orvan_controls.h"
#include "orvan_wndprop.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QStatusBar>
#include <QTimer>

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
        return {};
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
        return zeitText(job.Zeit);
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
    setCentralWidget(m_doclist);

    auto *menuBar = new TOrvanMainMenu(this);
    setMenuBar(menuBar);
    QMenu *document = menuBar->addMenu(QString::fromUtf8(texts::MenuDocument));
    m_databaseAction = document->addAction(QString::fromUtf8(texts::MenuDatabase), this,
                                           &TBonomatDialog::EditDatabase);
    document->addSeparator();
    m_quitAction =
        document->addAction(QString::fromUtf8(texts::MenuQuit), this, &TBonomatDialog::Quit);

    m_connectionLabel = new QLabel(this);
    statusBar()->addWidget(m_connectionLabel, 1);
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
    connect(&m_controller, &TBonomatController::jobDone, this, &TBonomatDialog::onJobDone);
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

void TBonomatDialog::updateConnectionText()
{
    const QString error = m_controller.ConnectionState() == TBonomatConnectionState::Failed
                              ? m_controller.ConnectionError()
                              : QString();
    m_connectionLabel->setText(error.isEmpty() ? m_controller.ConnectionText() : error);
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
    if (!m_controller.ConnectStored(&why))
        showError(why);
}

void TBonomatDialog::EditDatabase()
{
    // A stored value that cannot be read was reported at start; the dialog
    // then starts from an empty record so that the user can replace it.
    TBonomatSettings record = m_controller.LoadStoredConnection().value_or(TBonomatSettings{});
    const bool accepted =
        EditDatabaseSettings(isVisible() ? this : nullptr, record,
                             [](const TDatabaseSettings &server, QStringList &list) {
                                 list = ListRemoteDatabases(server);
                             });
    if (!accepted)
        return;
    QString why;
    if (!m_controller.SaveStoredConnection(record, &why))
        showError(why);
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

void TBonomatDialog::closeEvent(QCloseEvent *event)
{
    if (!m_quit && m_trayAvailable) {
        event->ignore();
        hide();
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
