#pragma once

// The connection dialog of bonomat: a local data folder, or a database
// server with port, user, password and database name.

#include "bonomat_settings.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <functional>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;

namespace orvan {

class TOrvanCombobox;
class TOrvanEdit;
class TOrvanLabel;
class TOrvanSpeedButton;
class TOrvanWndProp;

// Fills the list with the databases the server of the record offers. The
// record is a server entry with host, port, user and password only. Runs in
// a thread of its own, so that a server that does not answer does not
// freeze the window: it must touch nothing of the dialog. A German error
// text says why the list stays empty; an empty list changes nothing.
using TListDatabasesEvent =
    std::function<void(const TDatabaseSettings &record, QStringList &list, QString &error)>;

class TDatabaseEditDialog : public QDialog
{
    Q_OBJECT
public:
    // Without a callback there is no "Laden" button.
    explicit TDatabaseEditDialog(QWidget *owner, TListDatabasesEvent onListDatabases = {});
    ~TDatabaseEditDialog() override;

    // Shows the record: its mode and every field.
    void SetRecord(const TBonomatSettings &settings);
    // Writes the fields into the record as OK does: the other mode's fields
    // empty (port 0 for a local entry), no name, every text cut to 255
    // characters; DbId stays.
    void WriteRecord(TBonomatSettings &settings) const;

    bool Remote() const { return m_remote; }
    // Switches between server and local folder: enables the fields of the
    // mode, checks its action and validates. Nothing happens when the mode
    // is already set.
    void SwitchMode(bool remote);
    // "Laden": asks the callback for the server's databases, when server,
    // user and password are given and the port is above 0. It returns at
    // once; the dialog shows that it waits, and the button stops the wait
    // ("Stopp"). The answer fills the drop-down list, or the dialog says
    // what went wrong.
    void LoadDatabases();
    bool Loading() const { return m_loader != nullptr; }
    // Stops waiting: a late answer is dropped.
    void CancelLoading();
    void BrowseFolder();

    // Waits for every server question still running in this process (a
    // dialog closed or a wait stopped leaves its question to run out; it
    // ends with the connection time-out). Called before the program ends.
    static void WaitForLoaders();

    QAction *RemoteAction() const { return m_remoteAction; }
    QAction *LocalAction() const { return m_localAction; }
    TOrvanEdit *FolderEdit() const { return m_folder; }
    TOrvanSpeedButton *FolderButton() const { return m_folderButton; }
    TOrvanEdit *ServerEdit() const { return m_server; }
    TOrvanEdit *PortEdit() const { return m_port; }
    TOrvanEdit *UserEdit() const { return m_user; }
    TOrvanEdit *PasswordEdit() const { return m_password; }
    TOrvanCombobox *DatabaseBox() const { return m_dbName; }
    TOrvanSpeedButton *LoadButton() const { return m_load; }
    QPushButton *OkButton() const { return m_ok; }
    QPushButton *CancelButton() const { return m_cancel; }
    // What the last "Laden" found wrong, or that it is waiting.
    QLabel *MessageLabel() const { return m_message; }
    QProgressBar *BusyBar() const { return m_busy; }

Q_SIGNALS:
    // A "Laden" has ended: answered, failed or stopped.
    void loadingFinished();

private:
    struct LoadOutcome;
    void validate();
    bool serverGiven() const;
    void setLoading(bool loading);
    void fitToMessage();
    void showMessage(const QString &text, bool error);
    void loaded(const LoadOutcome &outcome);

    TListDatabasesEvent m_onListDatabases;
    bool m_remote = false;

    QAction *m_remoteAction = nullptr;
    QAction *m_localAction = nullptr;
    TOrvanLabel *m_folderLabel = nullptr;
    TOrvanEdit *m_folder = nullptr;
    TOrvanSpeedButton *m_folderButton = nullptr;
    QList<TOrvanLabel *> m_serverLabels;
    TOrvanEdit *m_server = nullptr;
    TOrvanEdit *m_port = nullptr;
    TOrvanEdit *m_user = nullptr;
    TOrvanEdit *m_password = nullptr;
    TOrvanCombobox *m_dbName = nullptr;
    TOrvanSpeedButton *m_load = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_message = nullptr;
    QProgressBar *m_busy = nullptr;
    TOrvanWndProp *m_wndProp = nullptr;
    // The question in hand; its answer is taken only while it is this one.
    QPointer<QThread> m_loader;
};

// Shows the dialog modally over owner. OK writes the fields back into the
// record and answers true; otherwise the record stays as it was.
bool EditDatabaseSettings(QWidget *owner, TBonomatSettings &settings,
                          const TListDatabasesEvent &onListDatabases = {});

} // namespace orvan
