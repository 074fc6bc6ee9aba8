#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace orvan {

// The two engines behind a database: a local database directory is a SQLite
// file, a remote database lives on a PostgreSQL server.
enum class TSqlEngine { SQLite, PostgreSQL };

// Column types as the suite's SQL names them (AUTOINC, MEMO, ...).
enum class TFieldType {
    ftUnknown,
    ftString,    // VARCHAR(n)
    ftFixedChar, // CHAR(n)
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftAutoInc,
    ftBoolean,
    ftFloat,
    ftBCD, // NUMERIC(p,s); size holds p, precision holds s
    ftDate,
    ftTime,
    ftDateTime,
    ftMemo,
    ftBlob,
};

struct TFieldDef
{
    QString name;
    TFieldType type = TFieldType::ftUnknown;
    int size = 0;      // characters of VARCHAR/CHAR, digits of NUMERIC
    int precision = 0; // decimals of NUMERIC
    bool required = false;
    // SQL text of the default as the suite writes it ("FALSE", "0", "'x'");
    // empty for none.
    QString defaultExpr;
};

struct TIndexDef
{
    QString name; // as the suite names it, without the table prefix
    QStringList fields;
    bool unique = false;
};

// Turns the suite's SQL into the engine's. Everything that differs between
// the suite's SQL and an engine is decided here, so call sites keep writing
// one dialect.
class TSqlDialect
{
public:
    // What the translation must know of the database. Both may be left empty;
    // then EMPTY TABLE IF EXISTS assumes the table exists and explicit values
    // for an AUTOINC column are not noticed.
    struct Catalog
    {
        std::function<bool(const QString &table)> tableExists;
        // The AUTOINC column of the table, empty when it has none.
        std::function<QString(const QString &table)> autoIncColumn;
    };

    explicit TSqlDialect(TSqlEngine engine, Catalog catalog = {});

    TSqlEngine Engine() const { return m_engine; }

    // Splits a text at ";" that are not inside a text literal, a quoted
    // identifier or a comment; blank statements are dropped.
    static QStringList SplitStatements(const QString &text);

    // One statement of the suite's SQL as zero or more engine statements.
    // resultIndex (when given) receives the index of the statement whose
    // result set and affected-row count belong to the caller, -1 when the
    // statement turned into nothing (EMPTY TABLE IF EXISTS on a missing table).
    QStringList Translate(const QString &statement, int *resultIndex = nullptr) const;

    // What makes the AUTOINC column's next value higher than every value in
    // it after values were given explicitly; empty where the engine does that
    // itself (SQLite). table is written as in a statement.
    QString SyncAutoIncStatement(const QString &table, const QString &column) const;

    // The engine's column type for a field definition.
    QString ColumnType(const TFieldDef &def) const;
    // Statements that create the table (and its indexes) from definitions;
    // primaryKey lists the key fields in order.
    QStringList CreateTableStatements(const QString &table, const QList<TFieldDef> &fields,
                                      const QStringList &primaryKey,
                                      const QList<TIndexDef> &indexes, bool ifNotExists) const;
    // The same in the suite's own SQL (what CreateTableStatements translates).
    static QStringList SuiteStatements(const QString &table, const QList<TFieldDef> &fields,
                                       const QStringList &primaryKey,
                                       const QList<TIndexDef> &indexes, bool ifNotExists);
    // The engine's name of an index the suite names per table.
    QString IndexName(const QString &table, const QString &index) const;
    // An identifier in the engine's quotes (PostgreSQL folds quoted names to
    // lower case here, see Translate).
    QString QuoteIdentifier(const QString &name) const;

    // The statement with every text literal shown as '?', for logs: values
    // may be anything a user typed.
    static QString MaskLiterals(const QString &statement);
    // An engine's message about a failed statement with the values in it
    // shown as ?: the server quotes the value it could not take, repeats key
    // values and whole rows in its DETAIL line and cites the statement's line.
    // Names of tables, columns and constraints stay, so the message still says
    // where it failed.
    static QString MaskMessageValues(const QString &message);
    // Names of the ":name" placeholders of a statement, outside literals.
    static QStringList Placeholders(const QString &statement);
    // The statement with every placeholder replaced by literal(name).
    static QString ReplacePlaceholders(const QString &statement,
                                       const std::function<QString(const QString &)> &literal);

    // The suite's type name for a definition ("VARCHAR(50)", "AUTOINC").
    static QString SuiteTypeName(const TFieldDef &def);
    // Reads a type name of the suite or of either engine's catalogue back into
    // a definition's type, size and precision.
    static void ParseTypeName(const QString &typeName, TFieldDef &def);

private:
    QStringList translateCreateTable(const QString &statement) const;
    QString translateTypes(const QString &columnList) const;

    TSqlEngine m_engine;
    Catalog m_catalog;
};

// Text in single quotes with every single quote doubled, for the few places
// where a statement text must be built from values.
QString QuotedStr(const QString &text);

} // namespace orvan
