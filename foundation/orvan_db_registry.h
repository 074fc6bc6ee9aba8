#pragma once

#include "orvan_registry.h"

namespace orvan {

// The settings store whose database storage runs on a database of orvandb:
// each call of ExecuteStatements makes its own query, bound to the session and
// database names, and frees it afterwards.
class TOrvanDbRegistry : public TOrvanRegistry
{
    Q_OBJECT

public:
    // An empty session name means the default session. The store starts on the
    // database storage, since that is what it is for, with the application's
    // title as the current section.
    TOrvanDbRegistry(const QString &sessionName, const QString &databaseName,
                     QObject *owner = nullptr);

    const QString &SessionName() const { return m_sessionName; }
    const QString &DatabaseName() const { return m_databaseName; }

    // One statement per run, so that a ';' inside a quoted value never depends
    // on how the query splits its text. Database errors answer false; the query
    // has logged them.
    bool ExecuteStatements(const QStringList &statements, QStringList *result) override;

    // SQLite's LOWER() folds only A to Z: folding more here would never find
    // a name with a capital umlaut again. PostgreSQL folds every letter.
    static QString AsciiLowerCase(const QString &text);

protected:
    QString LowerCase(const QString &text) const override;

private:
    QString m_sessionName;
    QString m_databaseName;
};

} // namespace orvan
