#pragma once

// The connection dialog of bonomat: a local data folder, or a database
// server with port, user, password and database name.

#include "bonomat_settings.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QAction;
class QPushButton;

namespace orvan {

class TOrvanCombobox;
class TOrvanEdit;
class TOrvanLabel;
class TOrvanSpeedButton;
class TOrvanWndProp;

// Fills the list with the databases the server of the record offers. The
// record is a server entry with host, port, user and password only. Errors
// are the callback's to handle; an empty list changes nothing.
using TListDatabasesEvent = std::function<void(const TDatabaseSettings &record, QStringList &list)>;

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
    // user and password are given and the port is above 0.
    void LoadDatabases();
    void BrowseFolder();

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

private:
    void validate();
    bool serverGiven() const;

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
    TOrvanWndProp *m_wndProp = nullptr;
};

// Shows the dialog modally over owner. OK writes the fields back into the
// record and answers true; otherwise the record stays as it was.
bool EditDatabaseSettings(QWidget *owner, TBonomatSettings &settings,
                          const TListDatabasesEvent &onListDatabases = {});

} // namespace orvan
