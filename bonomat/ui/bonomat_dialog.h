#pragma once

// The main window of bonomat: the queued jobs as a list, the menu "Dokument"
// and the tray icon. It is a view over TBonomatController, which owns the
// job list and the polling thread; the window holds no logic of the queue.

#include "bonomat_job.h"
#include "format_settings.h"

#include <QAbstractTableModel>
#include <QList>
#include <QMainWindow>
#include <QSortFilterProxyModel>
#include <QSystemTrayIcon>

class QAction;
class QLabel;
class QTreeView;
class QWidget;

namespace orvan {

class TBonomatController;
class TOrvanVirtualStringTree;
class TOrvanWndProp;

// The rows of the job list, one per entry of the controller's list, in the
// list's order: appended when the polls find jobs, removed when they are done.
class TBonomatJobModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColZeit, ColTyp, ColPrioritaet, ColStatus, ColFortschritt, ColumnCount };
    // The job's iid, for finding a row.
    static constexpr int IidRole = Qt::UserRole + 1;

    explicit TBonomatJobModel(const FormatSettings &format, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Appends the jobs that have no row yet.
    void AppendJobs(const QList<TBonomatJob> &jobs);
    // False when the job has no row.
    bool UpdateJob(const TBonomatJob &job);
    bool RemoveRow(int row);
    const TBonomatJob &JobAt(int row) const { return m_jobs.at(row); }

private:
    int rowOf(qint32 iid) const;
    QString zeitText(const QDateTime &zeit) const;

    FormatSettings m_format;
    QList<TBonomatJob> m_jobs;
};

// The jobs that could not be printed, newest first, kept until the user
// clears the list (or the program ends): the row of a job leaves the job
// list when its turn is over, and the reason must stay where someone at the
// till finds it later. Only real failures: a job with no copies or of a kind
// that is not printed was handled as meant.
struct TBonomatFailure
{
    QDateTime When;
    qint32 Iid = 0;
    qint32 Typ = 0;
    QString KindName;
    QString Reason;
};

class TBonomatFailureModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColZeit, ColAuftrag, ColTyp, ColGrund, ColumnCount };
    // More than a long evening's worth; the oldest go first.
    static constexpr int MaxRows = 500;

    explicit TBonomatFailureModel(const FormatSettings &format, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void Add(const TBonomatFailure &failure);
    void Clear();
    const TBonomatFailure &FailureAt(int row) const { return m_rows.at(row); }

private:
    FormatSettings m_format;
    QList<TBonomatFailure> m_rows;
};

// Priority ascending, then the older job first, whatever column was clicked;
// jobs alike in both keep the list's order.
class TBonomatSortModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

// The window starts hidden; the tray icon shows it. Closing it only hides
// it: the program ends through "Beenden" or with the desktop session, and
// then calls QCoreApplication::quit().
class TBonomatDialog : public QMainWindow
{
    Q_OBJECT
public:
    explicit TBonomatDialog(TBonomatController &controller,
                            const FormatSettings &format = FormatSettings::system(),
                            QWidget *parent = nullptr);
    ~TBonomatDialog() override;

    // Connects the controller with the stored settings; settings that cannot
    // be read are shown in a message, and the queue stays unconnected until
    // the user enters new ones.
    void ConnectStored();
    // The menu command "Datenbank...": the connection dialog over the stored
    // record; OK stores it and connects the queue with it.
    void EditDatabase();
    // "Beenden": the window closes for good and the program ends.
    void Quit();
    // The end of the desktop session: the next close ends the program.
    void SessionEnding() { m_quit = true; }
    bool QuitRequested() const { return m_quit; }
    // The tray icon's double-click: hides a visible window, shows a hidden one.
    void ToggleVisible();

    // Without a tray there is nowhere to hide to: the window stays on the
    // desktop, minimising leaves it in the task bar, and closing it asks
    // whether the print server is really to end.
    void SetTrayAvailable(bool available);
    bool TrayAvailable() const { return m_trayAvailable; }

    TOrvanVirtualStringTree *JobList() const { return m_doclist; }
    TBonomatJobModel *JobModel() const { return m_model; }
    QSystemTrayIcon *TrayIcon() const { return m_tray; }
    QAction *DatabaseAction() const { return m_databaseAction; }
    QAction *QuitAction() const { return m_quitAction; }
    TOrvanWndProp *WndProp() const { return m_wndProp; }
    TBonomatFailureModel *FailureModel() const { return m_failures; }
    QTreeView *FailureList() const { return m_failureList; }
    // The panel of the failure list: shown while the list has rows.
    QWidget *FailurePanel() const { return m_failurePanel; }
    QAction *ClearFailuresAction() const { return m_clearFailuresAction; }
    QLabel *ConnectionLabel() const { return m_connectionLabel; }
    QLabel *FailureLabel() const { return m_failureLabel; }
    // Empties the failure list, as its button "Liste leeren" does.
    void ClearFailures();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onJobsAdded();
    void onJobStatusChanged(qint32 iid);
    void onJobDone(qint32 iid);
    void onJobFinished(const TBonomatJobResult &result);
    void updateFailureText();
    // A printer went down or came back: tray icon, status line, a message
    // once per outage.
    void onPrinterStateChanged(const QString &printer, bool down, const QString &problem);
    void updatePrinterText();
    // Without a tray: "Beenden", "Minimieren" or "Abbrechen"; true to quit.
    bool askQuit();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void updateConnectionText();
    void showError(const QString &text);

    TBonomatController &m_controller;
    TBonomatJobModel *m_model = nullptr;
    TBonomatSortModel *m_sorted = nullptr;
    TOrvanVirtualStringTree *m_doclist = nullptr;
    TOrvanWndProp *m_wndProp = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QAction *m_databaseAction = nullptr;
    QAction *m_quitAction = nullptr;
    QLabel *m_connectionLabel = nullptr;
    TBonomatFailureModel *m_failures = nullptr;
    QTreeView *m_failureList = nullptr;
    QWidget *m_failurePanel = nullptr;
    QAction *m_clearFailuresAction = nullptr;
    QLabel *m_failureLabel = nullptr;
    QLabel *m_printerLabel = nullptr;
    bool m_printerWarning = false; // the tray shows the warning icon
    // Nothing stored yet: the status line says where settings are entered.
    bool m_noSettings = false;
    bool m_trayAvailable = true;
    // Set when the program is really to end; until then closing hides.
    bool m_quit = false;
};

} // namespace orvan
