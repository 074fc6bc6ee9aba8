/*
 * Keeps the layout catalogue in the shop's database. Construction and each change of database or
 * session run CreateTables, whose statements all carry IF NOT EXISTS, so running them again leaves
 * existing tables and rows as they are. RegisterListType and GetListTypes read and write the
 * document kinds directly, GetPrintData is left to the OnGetListData handler, and importing
 * layouts from the older store is handed to print_dbisam_helper with this installation's GUID.
 */
#include "print_dbisam.h"

#include "orvandb.h"
#include "print_dbisam_helper.h"
#include "print_engine.h"

namespace orvan {

namespace {

// In the suite's SQL; the dialect turns AUTOINC, BLOB and the per-table index
// names into each engine's.
const char *const CatalogueStatements[] = {
    "CREATE TABLE IF NOT EXISTS lllisttypdefault (listtypid INTEGER, listendefid INTEGER, "
    "PRIMARY KEY(listtypid))",
    "CREATE INDEX IF NOT EXISTS idxlistendefid ON lllisttypdefault (listendefid)",
    "CREATE TABLE IF NOT EXISTS lllisttyp (iid INTEGER, name VARCHAR(50), PRIMARY KEY(iid))",
    "CREATE TABLE IF NOT EXISTS lllistendef (iid AUTOINC, listtypid INTEGER, name VARCHAR(50), "
    "typ INTEGER, stddest INTEGER, PRIMARY KEY(iid))",
    "CREATE INDEX IF NOT EXISTS idxlisttypid ON lllistendef (listtypid)",
    "CREATE TABLE IF NOT EXISTS lllistendefuser (listendefid INTEGER, username VARCHAR(50), "
    "PRIMARY KEY(listendefid))",
    "CREATE TABLE IF NOT EXISTS llprintdef (listenid INTEGER, guid VARCHAR(40), contents BLOB)",
    "CREATE INDEX IF NOT EXISTS idxlistenid ON llprintdef (listenid)",
    "CREATE INDEX IF NOT EXISTS idxguid ON llprintdef (guid)",
    "CREATE TABLE IF NOT EXISTS lllisten (iid AUTOINC, listtypid INTEGER, name VARCHAR(50), "
    "vorlage BOOLEAN, typ INTEGER, PRIMARY KEY(iid))",
    "CREATE INDEX IF NOT EXISTS idxlisttypid ON lllisten (listtypid)",
    "CREATE TABLE IF NOT EXISTS lllistendest (listendefid INTEGER, mailid INTEGER, "
    "fileid INTEGER, printid INTEGER, faxid INTEGER, faxdest VARCHAR(30), maildest VARCHAR(50), "
    "filedest VARCHAR(250), PRIMARY KEY(listendefid))",
    "CREATE INDEX IF NOT EXISTS idxfaxid ON lllistendest (faxid)",
    "CREATE INDEX IF NOT EXISTS idxprintid ON lllistendest (printid)",
    "CREATE INDEX IF NOT EXISTS idxfileid ON lllistendest (fileid)",
    "CREATE INDEX IF NOT EXISTS idxmailid ON lllistendest (mailid)",
    "CREATE TABLE IF NOT EXISTS llextlistendata (listenid INTEGER, path VARCHAR(250), "
    "PRIMARY KEY(listenid))",
    "CREATE TABLE IF NOT EXISTS lllistendata (listenid INTEGER, contents BLOB, "
    "PRIMARY KEY(listenid))",
};

// An unnamed database counts as belonging to the default session, so a session called
// DefaultSessionName matches a database whose SessionName() is empty.
QString effectiveSessionName(const TOrvanDatabase &database)
{
    const QString name = database.SessionName();
    return name.isEmpty() ? QString::fromLatin1(DefaultSessionName) : name;
}

} // namespace

TDBISAMPrint::TDBISAMPrint(QObject *owner, TOrvanDatabase *database, TOrvanSession *session)
    : TOrvanPrint(owner), m_database(database), m_session(session)
{
    CreateTables();
}

TDBISAMPrint::~TDBISAMPrint() = default;

QStringList TDBISAMPrint::CatalogueTables()
{
    return {QStringLiteral("lllisttypdefault"), QStringLiteral("lllisttyp"),
            QStringLiteral("lllistendef"),      QStringLiteral("lllistendefuser"),
            QStringLiteral("llprintdef"),       QStringLiteral("lllisten"),
            QStringLiteral("lllistendest"),     QStringLiteral("llextlistendata"),
            QStringLiteral("lllistendata")};
}

void TDBISAMPrint::SetDatabase(TOrvanDatabase *database)
{
    m_database = database;
    CreateTables();
}

void TDBISAMPrint::SetSession(TOrvanSession *session)
{
    m_session = session;
    CreateTables();
}

bool TDBISAMPrint::CreateTables()
{
    // Without both objects, or when the session is not the database's own, nothing is created and
    // false is returned.
    if (!m_session || !m_database || m_session->SessionName() != effectiveSessionName(*m_database))
        return false;
    // The statements are joined into one batch between BEGIN and COMMIT, so the whole catalogue is
    // created in one transaction.
    QStringList statements{QStringLiteral("BEGIN")};
    for (const char *statement : CatalogueStatements)
        statements.append(QString::fromLatin1(statement));
    statements.append(QStringLiteral("COMMIT"));
    TOrvanQuery query(m_database);
    query.setSQL(statements.join(QStringLiteral(";\n")));
    if (query.ExecSQL())
        return true;
    qCWarning(lcPrintCatalogue).noquote()
        << "Layout-Katalog nicht angelegt:" << query.errorString();
    return false;
}

bool TDBISAMPrint::RegisterListType(qint32 id, const QString &name)
{
    if (!m_database)
        return false;
    // A kind that is there already is the normal case at every attach, so it
    // must not end up in the log as an error.
    TOrvanQuery query(m_database);
    // ON CONFLICT DO NOTHING turns an existing id into a successful statement that writes no row.
    query.setSQL(QStringLiteral("INSERT INTO lllisttyp (iid, name) VALUES (:iid, :name) "
                                "ON CONFLICT (iid) DO NOTHING"));
    query.setParam(QStringLiteral("iid"), id);
    // The name is cut to the 50 characters of the name column, and a null name becomes an empty
    // one.
    query.setParam(QStringLiteral("name"), CatalogueText(name, 50));
    if (!query.ExecSQL()) {
        qCWarning(lcPrintCatalogue).noquote()
            << "Belegart" << id << "nicht eingetragen:" << query.errorString();
        return false;
    }
    // RowsAffected tells a new kind from an existing one: registering kind 11 twice answers true
    // the first time and false the second, with no warning either time.
    return query.RowsAffected() > 0;
}

TListenTypen TDBISAMPrint::GetListTypes()
{
    TListenTypen kinds;
    if (!m_database)
        return kinds;
    TOrvanQuery query(m_database);
    query.setSQL(QStringLiteral("SELECT iid, name FROM lllisttyp ORDER BY iid"));
    if (!query.Open()) {
        qCWarning(lcPrintCatalogue).noquote() << "Belegarten nicht lesbar:" << query.errorString();
        return kinds;
    }
    // Rows come in ascending iid order, each as one TListenTyp of its id and name.
    for (; !query.Eof(); query.Next())
        kinds.push_back(TListenTyp{query.FieldByName(QStringLiteral("iid")).AsInteger(),
                                   query.FieldByName(QStringLiteral("name")).AsString()});
    // An error that shows up while stepping through the rows drops what was read so far, so the
    // caller gets either the full list or an empty one.
    if (!query.errorString().isEmpty()) {
        qCWarning(lcPrintCatalogue).noquote() << "Belegarten nicht lesbar:" << query.errorString();
        kinds.clear();
    }
    return kinds;
}

std::unique_ptr<TPrintData> TDBISAMPrint::GetPrintData(qint32 listId)
{
    if (!OnGetListData)
        return nullptr;
    // The handler gets this catalogue and the list id and owns the answer; without a handler the
    // result is null.
    return OnGetListData(this, listId);
}

bool TDBISAMPrint::ImportLayoutList(TImportLayoutDaten &list)
{
    if (!m_database)
        return false;
    // The printer files are stored under this installation's GUID.
    return orvan::ImportLayoutList(m_database, GUID(), list);
}

} // namespace orvan
