/*
 * Binds the settings store's database storage to one session and database of orvandb. Each call
 * runs its statements through a new query, and names are folded to lower case the way the
 * connected engine's LOWER() does.
 */
#include "orvan_db_registry.h"

#include "orvandb.h"

namespace orvan {

TOrvanDbRegistry::TOrvanDbRegistry(const QString &sessionName, const QString &databaseName,
                                   QObject *owner)
    : TOrvanRegistry(owner), m_sessionName(sessionName), m_databaseName(databaseName)
{
    SetStorage(arDatabase);
    // The registry's trailing backslash means nothing to a section.
    SetRegSubKey({});
}

bool TOrvanDbRegistry::ExecuteStatements(const QStringList &statements, QStringList *result)
{
    TOrvanQuery query;
    query.setSessionName(m_sessionName);
    query.setDatabaseName(m_databaseName);
    for (qsizetype i = 0; i < statements.size(); ++i) {
        query.setSQL(statements.at(i));
        // Only the last statement is opened as a query when rows are wanted, and it must name its
        // column "value", giving one string per row. An empty list runs nothing and answers true
        // with the result left as it was.
        if (result && i + 1 == statements.size()) {
            if (!query.Open())
                return false;
            result->clear();
            for (; !query.Eof(); query.Next())
                result->append(query.FieldByName(QStringLiteral("value")).AsString());
            query.Close();
        } else if (!query.ExecSQL()) {
            return false;
        }
    }
    return true;
}

QString TOrvanDbRegistry::AsciiLowerCase(const QString &text)
{
    QString folded = text;
    for (QChar &c : folded)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return folded;
}

QString TOrvanDbRegistry::LowerCase(const QString &text) const
{
    // Without a registered database of these names, folding stays ASCII-only.
    const TOrvanDatabase *database = TOrvanDatabase::FindDatabase(m_sessionName, m_databaseName);
    if (database && database->Engine() == TSqlEngine::PostgreSQL)
        return TOrvanRegistry::LowerCase(text);
    return AsciiLowerCase(text);
}

} // namespace orvan
