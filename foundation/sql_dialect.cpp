/*
 * Rewrites SQL between the suite's own dialect and the two engines, SQLite and PostgreSQL, and
 * masks data values out of statements and server messages. Every transformation starts from a
 * small tokenizer that keeps blanks and comments, so joining the tokens back gives the text
 * unchanged and rewrites touch only chosen tokens. Translate picks one rewrite by the leading
 * keywords and returns one or more statements; CreateTableStatements builds suite statements with
 * SuiteStatements and runs each through Translate. The optional Catalog callbacks are the only
 * outside state consulted, and each branch works without them.
 */
#include "sql_dialect.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

namespace orvan {

namespace {

// PostgreSQL cuts identifiers at 63 bytes; longer index names get a hash tail
// so that two long names never end up the same.
constexpr int PgMaxIdentifier = 63;

// Every character of the input ends up in exactly one token, so join over all tokens reproduces
// the text.
enum class Tok { Space, Word, Number, String, QuotedIdent, Comment, Punct };

// A token keeps its text exactly as written, quotes and comment markers included.
struct Token
{
    Tok kind;
    QString text;

    // Matches the whole token text against an upper-case keyword without regard to case, so
    // "create" and "Create" both match "CREATE" but "CREATED" does not.
    bool isWord(const char *upper) const
    {
        return kind == Tok::Word && text.compare(QLatin1String(upper), Qt::CaseInsensitive) == 0;
    }
    // True only for a single-character punctuation token equal to c.
    bool isPunct(QChar c) const { return kind == Tok::Punct && text.size() == 1 && text[0] == c; }
    // Blanks and comments are not significant; keyword matching and AUTOINC detection skip them.
    bool significant() const { return kind != Tok::Space && kind != Tok::Comment; }
};

using Tokens = QList<Token>;

// Digits cannot start a word, so "1abc" tokenizes as the number "1" and the word "abc".
bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// '$' is allowed inside a word but not at its start; a leading '$' becomes a punctuation token.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Quoted parts run to their closing quote, a doubled quote stays inside;
// an unterminated one runs to the end of the text.
qsizetype quotedEnd(const QString &s, qsizetype i, QChar quote)
{
    // Steps past the opening quote at i.
    ++i;
    while (i < s.size()) {
        if (s[i] == quote) {
            // A doubled quote such as 'it''s' stays inside the literal and scanning goes on after
            // both characters.
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // No closing quote: the literal takes the rest of the text.
    return s.size();
}

// Scans left to right; each branch sets j to one past the token's last character, and anything
// matched by no branch is a one-character Punct.
Tokens tokenize(const QString &s)
{
    Tokens out;
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        qsizetype j = i + 1;
        Tok kind = Tok::Punct;
        if (c.isSpace()) {
            while (j < s.size() && s[j].isSpace())
                ++j;
            kind = Tok::Space;
        } else if (c == QLatin1Char('\'')) {
            // Single quotes give a string literal, double quotes a quoted identifier; both use the
            // same doubling rule.
            j = quotedEnd(s, i, c);
            kind = Tok::String;
        } else if (c == QLatin1Char('"')) {
            j = quotedEnd(s, i, c);
            kind = Tok::QuotedIdent;
        } else if (c == QLatin1Char('-') && j < s.size() && s[j] == QLatin1Char('-')) {
            // A "--" comment stops before the newline, which becomes part of the following space
            // token.
            while (j < s.size() && s[j] != QLatin1Char('\n'))
                ++j;
            kind = Tok::Comment;
        } else if (c == QLatin1Char('/') && j < s.size() && s[j] == QLatin1Char('*')) {
            const qsizetype end = s.indexOf(QLatin1String("*/"), j + 1);
            j = end < 0 ? s.size() : end + 2;
            kind = Tok::Comment;
        } else if (isWordStart(c)) {
            while (j < s.size() && isWordChar(s[j]))
                ++j;
            kind = Tok::Word;
        } else if (c.isDigit()) {
            // Dots are accepted anywhere in a number, so "1.2.3" is one Number token.
            while (j < s.size() && (s[j].isDigit() || s[j] == QLatin1Char('.')))
                ++j;
            kind = Tok::Number;
        }
        out.append({kind, s.mid(i, j - i)});
        i = j;
    }
    return out;
}

// Concatenates token texts in [from, to); to < 0 means up to the last token.
QString join(const Tokens &tokens, qsizetype from = 0, qsizetype to = -1)
{
    if (to < 0)
        to = tokens.size();
    QString out;
    for (qsizetype i = from; i < to; ++i)
        out += tokens[i].text;
    return out;
}

// Indexes of the significant tokens, so that keyword sequences can be matched
// without caring for blanks and comments.
QList<qsizetype> significantIndexes(const Tokens &tokens)
{
    // Positions in the full token list, so sig[k] indexes t directly and join can copy the raw
    // text between two significant tokens.
    QList<qsizetype> idx;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].significant())
            idx.append(i);
    }
    return idx;
}

QString unquoted(const Token &t)
{
    if (t.kind != Tok::QuotedIdent)
        return t.text;
    // Strips the opening quote and the closing one only when present, then undoes doubling: the
    // token "a""b" gives a"b.
    QString inner = t.text.mid(1, t.text.size() - (t.text.endsWith(QLatin1Char('"')) ? 2 : 1));
    return inner.replace(QLatin1String("\"\""), QLatin1String("\""));
}

// The identifier as the engine will know it: PostgreSQL folds unquoted names
// to lower case and, here, quoted ones too.
QString engineName(const Token &t, TSqlEngine engine)
{
    const QString name = unquoted(t);
    return engine == TSqlEngine::PostgreSQL ? name.toLower() : name;
}

// Splits the tokens in [from, to) at top-level commas.
QList<std::pair<qsizetype, qsizetype>> splitTopLevel(const Tokens &t, qsizetype from, qsizetype to)
{
    // Depth counts parentheses, so commas inside "NUMERIC(10,2)" or a function call do not split.
    QList<std::pair<qsizetype, qsizetype>> parts;
    int depth = 0;
    qsizetype start = from;
    for (qsizetype i = from; i < to; ++i) {
        if (t[i].isPunct(QLatin1Char('(')))
            ++depth;
        else if (t[i].isPunct(QLatin1Char(')')))
            --depth;
        else if (depth == 0 && t[i].isPunct(QLatin1Char(','))) {
            parts.append({start, i});
            start = i + 1;
        }
    }
    // At least one part is always returned, even an empty one when from equals to.
    parts.append({start, to});
    return parts;
}

// Index of the parenthesis that closes the one at open, or -1.
qsizetype closingParen(const Tokens &t, qsizetype open)
{
    // open must index a '(' so that depth reaches 1 there; parentheses inside string or comment
    // tokens do not count because they are part of those tokens.
    int depth = 0;
    for (qsizetype i = open; i < t.size(); ++i) {
        if (t[i].isPunct(QLatin1Char('(')))
            ++depth;
        else if (t[i].isPunct(QLatin1Char(')'))) {
            if (--depth == 0)
                return i;
        }
    }
    return -1;
}

QStringList identifierList(const Tokens &t, qsizetype from, qsizetype to, TSqlEngine engine)
{
    QStringList names;
    for (const auto &[a, b] : splitTopLevel(t, from, to)) {
        for (qsizetype i = a; i < b; ++i) {
            // Takes only the first name of each part, so "(a DESC, "B")" gives a and B (b on
            // PostgreSQL); a part with no name adds nothing.
            if (t[i].kind == Tok::Word || t[i].kind == Tok::QuotedIdent) {
                names.append(engineName(t[i], engine));
                break;
            }
        }
    }
    return names;
}

QString trimmed(const QString &s)
{
    return s.trimmed();
}

} // namespace

// Doubles every single quote and wraps the text: O'Neil becomes 'O''Neil'.
QString QuotedStr(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// The catalogue is moved in; its callbacks may be empty and every use checks them first.
TSqlDialect::TSqlDialect(TSqlEngine engine, Catalog catalog)
    : m_engine(engine), m_catalog(std::move(catalog))
{}

// Semicolons inside string literals or comments belong to those tokens, so they never split a
// statement.
QStringList TSqlDialect::SplitStatements(const QString &text)
{
    QStringList out;
    const Tokens tokens = tokenize(text);
    QString current;
    bool hasContent = false;
    for (const Token &t : tokens) {
        // A part with only blanks and comments is dropped, so ";;" or a trailing ";" adds no empty
        // statement.
        if (t.isPunct(QLatin1Char(';'))) {
            if (hasContent)
                out.append(trimmed(current));
            current.clear();
            hasContent = false;
            continue;
        }
        current += t.text;
        if (t.significant())
            hasContent = true;
    }
    // The last statement needs no terminating semicolon.
    if (hasContent)
        out.append(trimmed(current));
    return out;
}

// The suite names indexes per table while both engines name them per schema, so the table name is
// prefixed to keep them apart.
QString TSqlDialect::IndexName(const QString &table, const QString &index) const
{
    QString name = table + QLatin1Char('_') + index;
    if (m_engine == TSqlEngine::PostgreSQL) {
        name = name.toLower();
        // The limit is in UTF-8 bytes; a 70-byte name keeps its first 54 bytes, then "_" and the
        // first 8 hex digits of its SHA-1, 63 bytes in all.
        if (name.toUtf8().size() > PgMaxIdentifier) {
            const QByteArray hash =
                QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
            name = QString::fromUtf8(name.toUtf8().left(PgMaxIdentifier - 9)) + QLatin1Char('_') +
                   QString::fromLatin1(hash);
        }
    }
    return name;
}

// On PostgreSQL the name is lowered before quoting, so "Orders" and orders refer to one table;
// embedded double quotes are doubled.
QString TSqlDialect::QuoteIdentifier(const QString &name) const
{
    QString inner = m_engine == TSqlEngine::PostgreSQL ? name.toLower() : name;
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// The suite's own spelling of a field type; a size of zero falls back to VARCHAR(255) or CHAR(1),
// and NUMERIC carries size and precision only when a size is set.
QString TSqlDialect::SuiteTypeName(const TFieldDef &def)
{
    switch (def.type) {
    case TFieldType::ftString:
        return QStringLiteral("VARCHAR(%1)").arg(def.size > 0 ? def.size : 255);
    case TFieldType::ftFixedChar:
        return QStringLiteral("CHAR(%1)").arg(def.size > 0 ? def.size : 1);
    case TFieldType::ftSmallint:
        return QStringLiteral("SMALLINT");
    case TFieldType::ftInteger:
        return QStringLiteral("INTEGER");
    case TFieldType::ftLargeint:
        return QStringLiteral("LARGEINT");
    case TFieldType::ftAutoInc:
        return QStringLiteral("AUTOINC");
    case TFieldType::ftBoolean:
        return QStringLiteral("BOOLEAN");
    case TFieldType::ftFloat:
        return QStringLiteral("FLOAT");
    case TFieldType::ftBCD:
        return def.size > 0 ? QStringLiteral("NUMERIC(%1,%2)").arg(def.size).arg(def.precision)
                            : QStringLiteral("NUMERIC");
    case TFieldType::ftDate:
        return QStringLiteral("DATE");
    case TFieldType::ftTime:
        return QStringLiteral("TIME");
    case TFieldType::ftDateTime:
        return QStringLiteral("TIMESTAMP");
    case TFieldType::ftMemo:
        return QStringLiteral("MEMO");
    case TFieldType::ftBlob:
    case TFieldType::ftUnknown:
        break;
    }
    // Both ftBlob and ftUnknown reach this and become BLOB.
    return QStringLiteral("BLOB");
}

// The inverse of SuiteTypeName that also accepts engine spellings, so it reads types the suite
// wrote and types found in a foreign database alike.
void TSqlDialect::ParseTypeName(const QString &typeName, TFieldDef &def)
{
    const QString t = typeName.trimmed().toUpper();
    // Size and precision are reset first, so a def reused for another type keeps nothing of the
    // old one.
    def.size = 0;
    def.precision = 0;
    QList<int> args;
    const qsizetype open = t.indexOf(QLatin1Char('('));
    QString base = t;
    if (open >= 0) {
        base = t.left(open).trimmed();
        const qsizetype close = t.indexOf(QLatin1Char(')'), open);
        const QString inner = t.mid(open + 1, (close < 0 ? t.size() : close) - open - 1);
        // Each comma-separated argument goes through toInt, which gives 0 for text that is not a
        // number, so "VARCHAR()" yields a size of 0 rather than 255.
        for (const QString &part : inner.split(QLatin1Char(',')))
            args.append(part.trimmed().toInt());
    }
    const auto is = [&](std::initializer_list<const char *> names) {
        for (const char *n : names) {
            if (base == QLatin1String(n))
                return true;
        }
        return false;
    };
    // Names are compared in full and in upper case; a base that matches no list but contains INT,
    // such as TINYINT, becomes an integer, and anything else becomes memo text.
    if (is({"AUTOINC"}))
        def.type = TFieldType::ftAutoInc;
    else if (is({"VARCHAR", "CHARACTER VARYING", "NVARCHAR"})) {
        def.type = TFieldType::ftString;
        // Without parentheses args is empty, so VARCHAR gets 255 and CHAR gets 1.
        def.size = args.value(0, 255);
    } else if (is({"CHAR", "CHARACTER", "NCHAR", "BPCHAR"})) {
        def.type = TFieldType::ftFixedChar;
        def.size = args.value(0, 1);
    } else if (is({"SMALLINT", "INT2", "WORD"}))
        def.type = TFieldType::ftSmallint;
    else if (is({"INTEGER", "INT", "INT4", "MEDIUMINT"}))
        def.type = TFieldType::ftInteger;
    else if (is({"LARGEINT", "BIGINT", "INT8"}))
        def.type = TFieldType::ftLargeint;
    else if (is({"BOOLEAN", "BOOL"}))
        def.type = TFieldType::ftBoolean;
    else if (is({"FLOAT", "DOUBLE", "DOUBLE PRECISION", "REAL", "FLOAT8", "FLOAT4"}))
        def.type = TFieldType::ftFloat;
    else if (is({"NUMERIC", "DECIMAL", "BCD", "MONEY"})) {
        // "NUMERIC(10, 2)" gives size 10 and precision 2; plain NUMERIC gives 0 and 0.
        def.type = TFieldType::ftBCD;
        def.size = args.value(0, 0);
        def.precision = args.value(1, 0);
    } else if (is({"DATE"}))
        def.type = TFieldType::ftDate;
    else if (is({"TIME", "TIME WITHOUT TIME ZONE", "TIME WITH TIME ZONE"}))
        def.type = TFieldType::ftTime;
    else if (is({"TIMESTAMP", "DATETIME", "TIMESTAMP WITHOUT TIME ZONE",
                 "TIMESTAMP WITH TIME ZONE"}))
        def.type = TFieldType::ftDateTime;
    else if (is({"MEMO", "TEXT", "CLOB"}))
        def.type = TFieldType::ftMemo;
    else if (is({"BLOB", "BYTEA", "GRAPHIC", "BYTES", "VARBYTES", ""}))
        def.type = TFieldType::ftBlob;
    else if (base.contains(QLatin1String("INT")))
        def.type = TFieldType::ftInteger;
    else // json, uuid and whatever else a foreign program made: kept as text
        def.type = TFieldType::ftMemo;
}

// Maps a suite type to the engine's column type; types the switch does not name keep their suite
// spelling from SuiteTypeName.
QString TSqlDialect::ColumnType(const TFieldDef &def) const
{
    const bool pg = m_engine == TSqlEngine::PostgreSQL;
    switch (def.type) {
    case TFieldType::ftFixedChar:
        // char(n) pads with blanks on PostgreSQL; the suite never wants them.
        return pg ? QStringLiteral("VARCHAR(%1)").arg(def.size > 0 ? def.size : 1)
                  : SuiteTypeName(def);
    case TFieldType::ftLargeint:
        return QStringLiteral("BIGINT");
    // On SQLite AUTOINC becomes plain INTEGER here; translateCreateTable makes it a counting key
    // where it can.
    case TFieldType::ftAutoInc:
        return pg ? QStringLiteral("INTEGER GENERATED BY DEFAULT AS IDENTITY")
                  : QStringLiteral("INTEGER");
    case TFieldType::ftFloat:
        return pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("FLOAT");
    case TFieldType::ftMemo:
        return QStringLiteral("TEXT");
    case TFieldType::ftBlob:
    case TFieldType::ftUnknown:
        return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    default:
        return SuiteTypeName(def);
    }
}

// Column types inside a column list (CREATE TABLE, ALTER TABLE ... ADD).
// Returns the list with every type of the suite put into the engine's.
QString TSqlDialect::translateTypes(const QString &columnList) const
{
    // Rewrites suite type words in place and copies all other text unchanged; on PostgreSQL "id
    // AUTOINC, pic CHAR(10)" becomes "id INTEGER GENERATED BY DEFAULT AS IDENTITY, pic
    // VARCHAR(10)".
    Tokens t = tokenize(columnList);
    QString out;
    const QList<qsizetype> sig = significantIndexes(t);
    // Index into t up to which raw text has been copied to out.
    qsizetype done = 0;
    for (qsizetype k = 0; k < sig.size(); ++k) {
        const Token &tok = t[sig[k]];
        if (tok.kind != Tok::Word)
            continue;
        const QString up = tok.text.toUpper();
        static const QStringList typeWords = {
            QStringLiteral("AUTOINC"), QStringLiteral("MEMO"),     QStringLiteral("BLOB"),
            QStringLiteral("GRAPHIC"), QStringLiteral("BOOLEAN"),  QStringLiteral("BOOL"),
            QStringLiteral("CHAR"),    QStringLiteral("LARGEINT"), QStringLiteral("FLOAT"),
            QStringLiteral("BYTES"),   QStringLiteral("VARBYTES")};
        if (!typeWords.contains(up))
            continue;
        // Only a word right after a column name is a type.
        if (k == 0 || (t[sig[k - 1]].kind != Tok::Word && t[sig[k - 1]].kind != Tok::QuotedIdent))
            continue;
        // By default only the type word is replaced.
        qsizetype end = sig[k] + 1;
        QString typeText = tok.text;
        // A parenthesised argument list is part of the type and is replaced with it, so CHAR(10)
        // is parsed and replaced as a whole.
        if (k + 1 < sig.size() && t[sig[k + 1]].isPunct(QLatin1Char('('))) {
            const qsizetype close = closingParen(t, sig[k + 1]);
            // An unclosed parenthesis leaves only the word replaced and the rest copied as
            // written.
            if (close > 0) {
                typeText = join(t, sig[k], close + 1);
                end = close + 1;
            }
        }
        TFieldDef def;
        ParseTypeName(typeText, def);
        // Copies the untouched text since the last replacement, then the engine's type.
        out += join(t, done, sig[k]) + ColumnType(def);
        done = end;
        // Skips the significant tokens already consumed inside the type's parentheses so they are
        // not examined again.
        while (k + 1 < sig.size() && sig[k + 1] < end)
            ++k;
    }
    // Copies whatever follows the last replaced type.
    out += join(t, done);
    return out;
}

// Returns a single statement; only the column list between the first '(' and its partner is
// rebuilt, the head and tail are kept as written.
QStringList TSqlDialect::translateCreateTable(const QString &statement) const
{
    const Tokens t = tokenize(statement);
    // The first '(' of the statement opens the column list.
    qsizetype open = -1;
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i].isPunct(QLatin1Char('('))) {
            open = i;
            break;
        }
    }
    // Without a column list or with an unclosed one the statement is returned untouched.
    const qsizetype close = open < 0 ? -1 : closingParen(t, open);
    if (close < 0)
        return {statement};
    const QString head = join(t, 0, open);
    const QString tail = join(t, close + 1);
    // Each part is a column definition or a table constraint such as PRIMARY KEY (...).
    const auto parts = splitTopLevel(t, open + 1, close);

    // Which column is AUTOINC, and the table's key.
    QString autoIncColumn;
    QStringList keyColumns;
    int keyPart = -1;
    // First pass: finds the PRIMARY KEY constraint with its columns and the column whose type is
    // AUTOINC; with several AUTOINC columns the last one wins.
    for (int p = 0; p < parts.size(); ++p) {
        const auto [a, b] = parts[p];
        QList<qsizetype> sig;
        for (qsizetype i = a; i < b; ++i) {
            if (t[i].significant())
                sig.append(i);
        }
        // Only a constraint part starting with PRIMARY KEY is seen; a key given inline on a column
        // does not set keyPart.
        if (sig.size() >= 2 && t[sig[0]].isWord("PRIMARY") && t[sig[1]].isWord("KEY")) {
            for (qsizetype i = sig[1] + 1; i < b; ++i) {
                if (t[i].isPunct(QLatin1Char('('))) {
                    const qsizetype c = closingParen(t, i);
                    keyColumns = identifierList(t, i + 1, c < 0 ? b : c, m_engine);
                    break;
                }
            }
            keyPart = p;
        } else if (sig.size() >= 2 && t[sig[1]].isWord("AUTOINC")) {
            // The AUTOINC column's name as the engine knows it, for comparing with the key
            // columns.
            autoIncColumn = engineName(t[sig[0]], m_engine);
        }
    }

    // Second pass: builds the new column list, dropping or rewriting parts as found above.
    QStringList columns;
    for (int p = 0; p < parts.size(); ++p) {
        QString part = join(t, parts[p].first, parts[p].second).trimmed();
        // Only SQLite needs the key rewritten; PostgreSQL gets its identity column from
        // translateTypes.
        if (m_engine == TSqlEngine::SQLite && !autoIncColumn.isEmpty()) {
            const bool keyIsAutoInc =
                keyColumns.size() == 1 &&
                keyColumns.first().compare(autoIncColumn, Qt::CaseInsensitive) == 0;
            // Only an INTEGER PRIMARY KEY counts up by itself in SQLite, and
            // AUTOINCREMENT keeps it from handing out numbers of deleted rows.
            if (p == keyPart && keyIsAutoInc)
                continue;
            // The column becomes the key when the table has no key of its own or its key is
            // exactly this column; with a composite key it stays a plain INTEGER.
            if (keyPart < 0 || keyIsAutoInc) {
                const Tokens ct = tokenize(part);
                const QList<qsizetype> sig = significantIndexes(ct);
                if (sig.size() >= 2 && ct[sig[1]].isWord("AUTOINC")) {
                    // Keeps the column name and whatever follows the type, such as NOT NULL,
                    // around the new type.
                    part = join(ct, 0, sig[1]) +
                           QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT") +
                           join(ct, sig[1] + 1);
                    columns.append(part);
                    continue;
                }
            }
        }
        columns.append(translateTypes(part));
    }
    // Parts are joined with ", " whatever separators the original used, since each part was
    // trimmed.
    return {head + QLatin1Char('(') + columns.join(QStringLiteral(", ")) + QLatin1Char(')') + tail};
}

// Returns an empty string on SQLite, where an explicit value already moves the counter.
QString TSqlDialect::SyncAutoIncStatement(const QString &table, const QString &column) const
{
    // Callers can skip an empty result.
    if (m_engine != TSqlEngine::PostgreSQL)
        return {};
    // Only ever forward: a lower value from a concurrent insert must not
    // move the sequence back.
    return QStringLiteral("SELECT setval(x.s, x.m) FROM (SELECT "
                          "pg_get_serial_sequence(%1, %2)::regclass AS s, "
                          "(SELECT MAX(%3) FROM %4) AS m) x "
                          "WHERE x.m > COALESCE(pg_sequence_last_value(x.s), 0)")
        .arg(QuotedStr(table), QuotedStr(column.toLower()), QuoteIdentifier(column), table);
}

// resultIndex is set to 0 on every path except an EMPTY TABLE IF EXISTS whose table is missing,
// where the list is empty and it is -1.
QStringList TSqlDialect::Translate(const QString &statement, int *resultIndex) const
{
    // Set before any branch so early returns leave a defined value.
    if (resultIndex)
        *resultIndex = 0;
    Tokens t = tokenize(statement);
    const bool pg = m_engine == TSqlEngine::PostgreSQL;
    // Quoted identifiers are lowered before any branch runs, so every rewrite and the fall-through
    // text see PostgreSQL's names.
    if (pg) {
        for (Token &tok : t) {
            if (tok.kind == Tok::QuotedIdent)
                tok.text = QuoteIdentifier(unquoted(tok));
        }
    }
    const QString text = join(t);
    const QList<qsizetype> s = significantIndexes(t);
    // Bounds-checked keyword test on the k-th significant token, false past the end.
    const auto word = [&](qsizetype k, const char *w) { return k < s.size() && t[s[k]].isWord(w); };

    // CREATE TABLE
    if (word(0, "CREATE") && word(1, "TABLE"))
        return translateCreateTable(text);

    // CREATE [UNIQUE] [NOCASE] INDEX [IF NOT EXISTS] name ON table (...):
    // the suite names indexes per table, both engines per schema.
    if (word(0, "CREATE")) {
        // NOCASE is accepted and dropped; UNIQUE is remembered wherever it stands among these
        // words.
        qsizetype k = 1;
        bool unique = false;
        while (word(k, "UNIQUE") || word(k, "NOCASE")) {
            unique = unique || word(k, "UNIQUE");
            ++k;
        }
        if (word(k, "INDEX")) {
            ++k;
            bool ifNotExists = false;
            if (word(k, "IF") && word(k + 1, "NOT") && word(k + 2, "EXISTS")) {
                ifNotExists = true;
                k += 3;
            }
            // Expects the index name, then ON, then the table; any other shape falls through and
            // the statement is returned as it came.
            if (k + 2 < s.size() && word(k + 1, "ON")) {
                const QString index = unquoted(t[s[k]]);
                const QString table = engineName(t[s[k + 2]], m_engine);
                // The statement is rebuilt from "ON table" onward as written, so the column list
                // and anything after it stay unchanged.
                QString out = QStringLiteral("CREATE ");
                if (unique)
                    out += QStringLiteral("UNIQUE ");
                out += QStringLiteral("INDEX ");
                if (ifNotExists)
                    out += QStringLiteral("IF NOT EXISTS ");
                // On PostgreSQL "CREATE UNIQUE INDEX ByName ON Customers (Name)" becomes CREATE
                // UNIQUE INDEX "customers_byname" ON Customers (Name).
                out += QuoteIdentifier(IndexName(table, index)) + QStringLiteral(" ON ") +
                       join(t, s[k + 2]);
                return {out};
            }
        }
    }

    // DROP INDEX [IF EXISTS] table.name
    if (word(0, "DROP") && word(1, "INDEX")) {
        // The suite names the index as table.name; the engines only know the combined name
        // IndexName builds.
        qsizetype k = 2;
        bool ifExists = false;
        if (word(k, "IF") && word(k + 1, "EXISTS")) {
            ifExists = true;
            k += 2;
        }
        // A dot must sit between the table and the index name; otherwise the statement passes
        // through.
        if (k + 2 < s.size() && t[s[k + 1]].isPunct(QLatin1Char('.'))) {
            const QString table = engineName(t[s[k]], m_engine);
            const QString index = unquoted(t[s[k + 2]]);
            // Example: DROP INDEX IF EXISTS Orders.ByDate becomes DROP INDEX IF EXISTS
            // "orders_bydate" on PostgreSQL.
            return {QStringLiteral("DROP INDEX ") +
                    (ifExists ? QStringLiteral("IF EXISTS ") : QString()) +
                    QuoteIdentifier(IndexName(table, index))};
        }
    }

    // EMPTY TABLE [IF EXISTS] name
    if (word(0, "EMPTY") && word(1, "TABLE")) {
        // EMPTY TABLE is the suite's word for removing all rows; both engines get a DELETE.
        qsizetype k = 2;
        bool ifExists = false;
        if (word(k, "IF") && word(k + 1, "EXISTS")) {
            ifExists = true;
            k += 2;
        }
        // Without a table name the statement falls through unchanged.
        if (k < s.size()) {
            // The table token as written, quotes included, for the DELETE.
            const QString table = join(t, s[k], s[k] + 1);
            // IF EXISTS is honoured only when the catalogue can answer; without tableExists the
            // DELETE is issued anyway.
            if (ifExists && m_catalog.tableExists &&
                !m_catalog.tableExists(engineName(t[s[k]], m_engine))) {
                if (resultIndex)
                    *resultIndex = -1;
                return {};
            }
            // IF EXISTS is not carried into the DELETE, which has no such clause.
            return {QStringLiteral("DELETE FROM ") + table};
        }
    }

    // ALTER TABLE name ADD [COLUMN] definition
    if (word(0, "ALTER") && word(1, "TABLE"))
        return {translateTypes(text)};

    // DELETE FROM a [alias] INNER JOIN b ... ON c [WHERE w]: neither engine
    // joins in a DELETE, so the join becomes an EXISTS on the same condition.
    if (word(0, "DELETE") && word(1, "FROM") && s.size() > 3) {
        // s[2] is the table to delete from; s[3] may be its alias.
        qsizetype k = 3;
        QString alias;
        // A word at s[3] that is not INNER, JOIN or WHERE is an alias; "AS x" takes x as the
        // alias.
        if (t[s[k]].kind == Tok::Word && !t[s[k]].isWord("INNER") && !t[s[k]].isWord("JOIN") &&
            !t[s[k]].isWord("WHERE")) {
            alias = t[s[k]].text;
            if (t[s[k]].isWord("AS") && k + 1 < s.size()) {
                alias = t[s[k + 1]].text;
                ++k;
            }
            ++k;
        }
        // Both "INNER JOIN" and a plain "JOIN" are rewritten; joinStart is the first token of the
        // joined table.
        const bool inner = word(k, "INNER") && word(k + 1, "JOIN");
        if (inner || word(k, "JOIN")) {
            const qsizetype joinStart = s[k + (inner ? 2 : 1)];
            // The first ON at depth 0 ends the joined table; its condition
            // runs to the next join or to WHERE.
            int depth = 0;
            // condEnd stays at t.size() while no later join or WHERE has been seen at depth 0.
            qsizetype on = -1, condEnd = t.size(), where = -1;
            for (qsizetype i = joinStart; i < t.size(); ++i) {
                if (t[i].isPunct(QLatin1Char('(')))
                    ++depth;
                else if (t[i].isPunct(QLatin1Char(')')))
                    --depth;
                // Keywords inside parentheses, such as in a subquery, are ignored.
                if (depth != 0 || t[i].kind != Tok::Word)
                    continue;
                // The first ON ends the joined table; a later INNER, LEFT or JOIN ends its
                // condition and starts the extra joins, which are kept inside the EXISTS.
                if (on < 0 && t[i].isWord("ON"))
                    on = i;
                else if (on >= 0 && condEnd == t.size() &&
                         (t[i].isWord("INNER") || t[i].isWord("LEFT") || t[i].isWord("JOIN")))
                    condEnd = i;
                else if (on >= 0 && t[i].isWord("WHERE")) {
                    where = i;
                    if (condEnd == t.size())
                        condEnd = i;
                    break;
                }
            }
            // Without an ON the statement falls through unchanged.
            if (on > 0) {
                const QString joined = join(t, joinStart, on).trimmed();
                const QString cond = join(t, on + 1, condEnd).trimmed();
                // Any joins between the first condition and WHERE, copied into the subquery after
                // the joined table.
                const QString moreJoins =
                    condEnd < (where < 0 ? t.size() : where)
                        ? QLatin1Char(' ') +
                              join(t, condEnd, where < 0 ? t.size() : where).trimmed()
                        : QString();
                // Example: DELETE FROM a x INNER JOIN b ON b.id = x.id WHERE b.k = 1 becomes
                // DELETE FROM a AS x WHERE EXISTS (SELECT 1 FROM b WHERE (b.id = x.id) AND (b.k =
                // 1)).
                QString out = QStringLiteral("DELETE FROM ") + join(t, s[2], s[2] + 1);
                if (!alias.isEmpty())
                    out += QStringLiteral(" AS ") + alias;
                // Each condition is parenthesised so OR inside it cannot bind across the added
                // AND.
                out += QStringLiteral(" WHERE EXISTS (SELECT 1 FROM ") + joined + moreJoins +
                       QStringLiteral(" WHERE (") + cond + QLatin1Char(')');
                // The WHERE condition runs to the end of the statement and joins the subquery,
                // where it can see both tables.
                if (where >= 0)
                    out +=
                        QStringLiteral(" AND (") + join(t, where + 1).trimmed() + QLatin1Char(')');
                out += QLatin1Char(')');
                return {out};
            }
        }
    }

    // INSERT with an explicit value for an AUTOINC column: SQLite moves its
    // counter by itself, a PostgreSQL identity must be moved past the value.
    if (pg && word(0, "INSERT") && word(1, "INTO") && s.size() > 2 && m_catalog.autoIncColumn) {
        // The catalogue names the table's AUTOINC column; an empty name means none and the INSERT
        // passes through.
        const QString table = engineName(t[s[2]], m_engine);
        const QString column = m_catalog.autoIncColumn(table);
        if (!column.isEmpty()) {
            // An INSERT without a column list, such as INSERT ... VALUES or INSERT ... SELECT,
            // counts as giving every column and so the AUTOINC one too.
            bool explicitValue = true;
            if (s.size() > 3 && t[s[3]].isPunct(QLatin1Char('('))) {
                const qsizetype close = closingParen(t, s[3]);
                const QStringList cols =
                    identifierList(t, s[3] + 1, close < 0 ? t.size() : close, m_engine);
                // With a column list, only naming the AUTOINC column counts, compared without
                // regard to case.
                explicitValue = cols.contains(column, Qt::CaseInsensitive);
            } else if (word(3, "DEFAULT")) {
                // DEFAULT VALUES lets the identity pick its own number, so nothing needs moving.
                explicitValue = false;
            }
            // The INSERT stays first in the returned list and the sequence update follows it.
            if (explicitValue)
                return {text, SyncAutoIncStatement(join(t, s[2], s[2] + 1), column)};
        }
    }

    return {text};
}

QStringList TSqlDialect::SuiteStatements(const QString &table, const QList<TFieldDef> &fields,
                                         const QStringList &primaryKey,
                                         const QList<TIndexDef> &indexes, bool ifNotExists)
{
    // Quoted names keep whatever a catalogue handed us; Translate folds them
    // for PostgreSQL.
    const TSqlDialect suite(TSqlEngine::SQLite);
    // Names are quoted in the suite's SQLite form, keeping their case; Translate lowers them for
    // PostgreSQL.
    const QString quotedTable = suite.QuoteIdentifier(table);
    QStringList cols;
    for (const TFieldDef &f : fields) {
        // Each field is "name type", then NOT NULL when required and DEFAULT with its expression
        // copied as given.
        QString c = suite.QuoteIdentifier(f.name) + QLatin1Char(' ') + SuiteTypeName(f);
        if (f.required)
            c += QStringLiteral(" NOT NULL");
        if (!f.defaultExpr.isEmpty())
            c += QStringLiteral(" DEFAULT ") + f.defaultExpr;
        cols.append(c);
    }
    // A key is emitted only as a table constraint, the form translateCreateTable looks for.
    if (!primaryKey.isEmpty()) {
        QStringList keys;
        for (const QString &k : primaryKey)
            keys.append(suite.QuoteIdentifier(k));
        cols.append(QStringLiteral("PRIMARY KEY (") + keys.join(QStringLiteral(", ")) +
                    QLatin1Char(')'));
    }
    QStringList out;
    out.append(QStringLiteral("CREATE TABLE ") +
               (ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString()) + quotedTable +
               QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QLatin1Char(')'));
    // Index statements always carry IF NOT EXISTS and the bare index name; the CREATE INDEX
    // rewrite in Translate adds the table prefix.
    for (const TIndexDef &ix : indexes) {
        QStringList ixCols;
        for (const QString &c : ix.fields)
            ixCols.append(suite.QuoteIdentifier(c));
        out.append(QStringLiteral("CREATE ") + (ix.unique ? QStringLiteral("UNIQUE ") : QString()) +
                   QStringLiteral("INDEX IF NOT EXISTS ") + suite.QuoteIdentifier(ix.name) +
                   QStringLiteral(" ON ") + quotedTable + QStringLiteral(" (") +
                   ixCols.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    return out;
}

// Each suite statement may become one or more engine statements; results are appended in order,
// table first, then its indexes.
QStringList TSqlDialect::CreateTableStatements(const QString &table, const QList<TFieldDef> &fields,
                                               const QStringList &primaryKey,
                                               const QList<TIndexDef> &indexes,
                                               bool ifNotExists) const
{
    QStringList out;
    for (const QString &statement :
         SuiteStatements(table, fields, primaryKey, indexes, ifNotExists))
        out += Translate(statement);
    return out;
}

namespace {

// A placeholder is ":" and a name, not part of a "::" cast.
template <typename F> void forEachPlaceholder(const Tokens &t, F f)
{
    // ":name" counts, but neither ':' of a "::" cast does, and a ':' inside a string or comment is
    // part of that token.
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i].isPunct(QLatin1Char(':')) && t[i + 1].kind == Tok::Word &&
            (i == 0 || !t[i - 1].isPunct(QLatin1Char(':'))))
            f(i);
    }
}

} // namespace

// Only string literals are replaced; numbers and names stay, so the statement's shape can be shown
// without its texts.
QString TSqlDialect::MaskLiterals(const QString &statement)
{
    Tokens t = tokenize(statement);
    for (Token &tok : t) {
        if (tok.kind == Tok::String)
            tok.text = QStringLiteral("'?'");
    }
    return join(t);
}

namespace {

// The quotes a server message puts around names and values; German messages
// use guillemets.
bool isMessageQuote(QChar c)
{
    // ASCII double quote, both guillemets and the curly and low double quotes.
    return c == QLatin1Char('"') || c == QChar(0x00BB) || c == QChar(0x00AB) ||
           c == QChar(0x201C) || c == QChar(0x201D) || c == QChar(0x201E);
}

// Words after which a quoted text is the name of something in the database's
// structure, which the reader needs to find the fault.
bool namesObject(const QString &word)
{
    // Compared in lower case; "near" and "meant" cover syntax messages that cite a token or
    // suggest a name.
    static const QSet<QString> words = {
        QStringLiteral("aggregate"),  QStringLiteral("collation"), QStringLiteral("column"),
        QStringLiteral("constraint"), QStringLiteral("cursor"),    QStringLiteral("database"),
        QStringLiteral("domain"),     QStringLiteral("encoding"),  QStringLiteral("extension"),
        QStringLiteral("field"),      QStringLiteral("function"),  QStringLiteral("index"),
        QStringLiteral("meant"),      QStringLiteral("near"),      QStringLiteral("operator"),
        QStringLiteral("parameter"),  QStringLiteral("policy"),    QStringLiteral("portal"),
        QStringLiteral("procedure"),  QStringLiteral("record"),    QStringLiteral("relation"),
        QStringLiteral("role"),       QStringLiteral("rule"),      QStringLiteral("savepoint"),
        QStringLiteral("schema"),     QStringLiteral("sequence"),  QStringLiteral("table"),
        QStringLiteral("tablespace"), QStringLiteral("trigger"),   QStringLiteral("type"),
        QStringLiteral("user"),       QStringLiteral("view"),
    };
    return words.contains(word.toLower());
}

// What a syntax error cites "near": a keyword or name is worth showing, a
// text or number is a value.
bool looksLikeValue(QStringView token)
{
    // Example: near "'abc'" or near "42" is a value, near "FROM" is not; a letter before a quote,
    // as in E'x', also counts as a value.
    if (token.isEmpty())
        return false;
    const QChar first = token[0];
    return first == QLatin1Char('\'') || first == QLatin1Char('$') || first.isDigit() ||
           (token.size() > 1 && token[1] == QLatin1Char('\''));
}

// Quoted values become "?": a quoted text is kept only after a word that
// names an object. A value may hold quotes itself, so it runs to the last
// quote of the section.
QString maskQuoted(const QString &s)
{
    // Copies the text, deciding at each quote whether the quoted part names an object or is a
    // value.
    QString out;
    qsizetype i = 0;
    while (i < s.size()) {
        if (!isMessageQuote(s[i])) {
            out += s[i++];
            continue;
        }
        // Finds the word just before the quote, skipping blanks, so `relation "orders"` yields
        // relation.
        qsizetype end = out.size();
        while (end > 0 && out[end - 1] == QLatin1Char(' '))
            --end;
        qsizetype begin = end;
        // Only letters belong to that word; punctuation before the quote leaves it empty, and an
        // empty word names nothing.
        while (begin > 0 && out[begin - 1].isLetter())
            --begin;
        const QString word = out.mid(begin, end - begin);
        // The next quote of any of the accepted kinds closes the part.
        qsizetype close = i + 1;
        while (close < s.size() && !isMessageQuote(s[close]))
            ++close;
        const QStringView inner = QStringView(s).mid(i + 1, close - i - 1);
        // Kept only when closed and after an object word, except a value cited after near.
        if (close < s.size() && namesObject(word) &&
            !(word.compare(QLatin1String("near"), Qt::CaseInsensitive) == 0 &&
              looksLikeValue(inner))) {
            out += s.mid(i, close - i + 1);
            i = close + 1;
            continue;
        }
        // A value may contain quotes, so everything up to the last quote of the section is
        // dropped: `value "a" and "b" end` gives `value "?" end`.
        qsizetype last = s.size() - 1;
        while (last > i && !isMessageQuote(s[last]))
            --last;
        out += s[i];
        out += QLatin1Char('?');
        if (last > i)
            out += s[last];
        // With no later quote the rest of the section is dropped after the '?'.
        i = last > i ? last + 1 : s.size();
    }
    return out;
}

// Masks in a fixed order: key values and rows first, while their parentheses are intact, then
// double-quoted parts, then single-quoted texts, then hex bytes.
QString maskSection(QString s)
{
    // Key (name)=(value) of unique and foreign keys; greedy, since values may
    // hold parentheses.
    static const QRegularExpression key(QStringLiteral("\\)=\\((.*)\\)"),
                                        QRegularExpression::DotMatchesEverythingOption);
    // The whole row of a NOT NULL or CHECK violation.
    static const QRegularExpression row(QStringLiteral("\\b(contains|enth\u00e4lt) \\((.*)\\)"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression text(QStringLiteral("'(?:[^']|'')*'?"));
    static const QRegularExpression bytes(QStringLiteral("0x[0-9A-Fa-f]{2}"));
    // "Key (id)=(42) already exists." becomes "Key (id)=(?) already exists."; the key's names
    // stay.
    s.replace(key, QStringLiteral(")=(?)"));
    // "contains (1, null, x)" becomes "contains (?)", in English or German messages.
    s.replace(row, QStringLiteral("\\1 (?)"));
    // Runs before the single-quote pass so a double-quoted name holding an apostrophe is judged
    // whole.
    s = maskQuoted(s);
    // Single-quoted texts, doubled quotes and an unterminated tail included, become '?'.
    s.replace(text, QStringLiteral("'?'"));
    // Each "0x" with two hex digits is replaced.
    s.replace(bytes, QStringLiteral("0x??"));
    return s;
}

} // namespace

// Groups lines into sections, drops the section that cites the statement and masks values in the
// rest; an empty message gives an empty text.
QString TSqlDialect::MaskMessageValues(const QString &message)
{
    // A message is made of sections: the primary line, then "DETAIL:  ",
    // "HINT:  ", "CONTEXT:  ", "LINE n: " (the statement's line with a caret
    // below it) and so on, each of which may go on over further lines.
    static const QRegularExpression label(QStringLiteral("^(\\w+)( \\d+)?:\\s"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // Qt appends the SQLSTATE in parentheses on a line of its own.
    static const QRegularExpression state(QStringLiteral("^\\(\\w{5}\\)$"));
    // cited[i] tells whether sections[i] is the statement's line.
    QStringList sections;
    QList<bool> cited;
    for (const QString &line : message.split(QLatin1Char('\n'))) {
        const auto m = label.match(line);
        // The first line always starts a section; after that a labelled line or the SQLSTATE line
        // does, and other lines continue the previous section.
        if (sections.isEmpty() || m.hasMatch() || state.match(line).hasMatch()) {
            sections.append(line);
            // Only the statement's line has a number after its label.
            cited.append(m.hasMatch() && !m.captured(2).isEmpty());
        } else {
            // Continuation lines, such as the caret below a cited statement, stay with their
            // section and are dropped or masked with it.
            sections.last() += QLatin1Char('\n') + line;
        }
    }
    QStringList out;
    // Sections are rejoined with newlines in their original order.
    for (qsizetype i = 0; i < sections.size(); ++i) {
        // The statement itself, values and all; the caller names it masked.
        if (cited[i])
            continue;
        out.append(maskSection(sections[i]));
    }
    return out.join(QLatin1Char('\n'));
}

// Names in order of first appearance, without the colon; a repeat differing only in case is not
// listed again, the first spelling wins.
QStringList TSqlDialect::Placeholders(const QString &statement)
{
    const Tokens t = tokenize(statement);
    QStringList names;
    forEachPlaceholder(t, [&](qsizetype i) {
        // Linear search keeps the order and the case-insensitive match.
        if (!names.contains(t[i + 1].text, Qt::CaseInsensitive))
            names.append(t[i + 1].text);
    });
    return names;
}

// literal is called once per occurrence, repeats included, and its result replaces ":name" while
// the text around it stays as written.
QString TSqlDialect::ReplacePlaceholders(const QString &statement,
                                         const std::function<QString(const QString &)> &literal)
{
    Tokens t = tokenize(statement);
    forEachPlaceholder(t, [&](qsizetype i) {
        // The colon token takes the literal and the name token is emptied, so join leaves nothing
        // of the placeholder.
        t[i].text = literal(t[i + 1].text);
        t[i + 1].text.clear();
    });
    return join(t);
}

} // namespace orvan
