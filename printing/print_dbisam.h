#pragma once

// The layout catalogue kept in the shop's database: document kinds, list
// definitions with their defaults and destinations, layouts, and the printer
// settings of each installation.

#include "orvandb.h"
#include "print_main.h"

#include <QPointer>
#include <QString>
#include <QStringList>

namespace orvan {

// Every lookup runs its own query on the database, in the calling thread;
// every database error is logged in "orvan.printing.catalogue" and answers
// the empty result or false. Session and database are not owned; when either
// is destroyed, the catalogue forgets it.
class TDBISAMPrint : public TOrvanPrint
{
    Q_OBJECT
public:
    // Stores both and creates the catalogue tables that are missing.
    TDBISAMPrint(QObject *owner, TOrvanDatabase *database, TOrvanSession *session);
    ~TDBISAMPrint() override;

    // The tables of the catalogue, as CreateTables makes them.
    static QStringList CatalogueTables();

    TOrvanDatabase *Database() const { return m_database; }
    // Each setter stores the value and creates the missing tables again.
    void SetDatabase(TOrvanDatabase *database);
    TOrvanSession *Session() const { return m_session; }
    void SetSession(TOrvanSession *session);

    // Creates the tables and indexes that are missing, in one transaction;
    // only with a session and a database of that session. False (logged)
    // when they could not be made.
    bool CreateTables();

    // Adds a document kind; false when the kind was registered already or
    // the row could not be written.
    bool RegisterListType(qint32 id, const QString &name);

    // The registered kinds, by code.
    TListenTypen GetListTypes() override;
    // Answered by OnGetListData; none without a handler. Never reads the
    // catalogue tables: a job carries its layout.
    std::unique_ptr<TPrintData> GetPrintData(qint32 listId) override;
    // Takes over the layouts of the older store (see print_dbisam_helper.h),
    // the printer files under GUID().
    bool ImportLayoutList(TImportLayoutDaten &list) override;

    TGetListDataEvent OnGetListData;

private:
    QPointer<TOrvanDatabase> m_database;
    QPointer<TOrvanSession> m_session;
};

} // namespace orvan
