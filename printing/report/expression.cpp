/*
 * Parses and evaluates the layout expression language. A Lexer turns text into tokens with 1-based
 * columns, and a recursive-descent Parser builds a tree of Expression::Node. An Evaluator walks
 * that tree against an ExpressionScope, which supplies names, the current time and page numbers,
 * and an ExpressionLocale, which supplies separators, formats and month names. Values are Null,
 * Text, Number, Boolean or Date; a date is a day serial counted from kEpoch, with the time of day
 * as the fraction. Template splits text into literal and {expression} parts, parses each
 * expression once, and joins their display text at evaluation. Errors carry the object name, a
 * column and a German message.
 */
#include "expression.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orvan {

namespace {

// Day 0 of every date serial. Serial 1.5 is noon of the following day. fromDate, fromDateTime and
// serialToDateTime all count from here.
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
// Deeper nesting than this is no layout anyone writes, only a way to exhaust
// the stack of the print server.
constexpr int kMaxDepth = 200;
// Caps the height of the tree that checkDepth builds. The parser's own recursion is bounded
// separately by kMaxDepth, and that bound only counts parentheses, calls and prefix operators.
// Left-associative chains such as 1+1+1 grow the tree without recursing the parser, so they are
// caught here instead.
constexpr int kMaxTreeDepth = 1000;
// Upper bound for the decimals argument of Str, FStr and Round. generalText also formats at this
// precision before it trims zeros.
constexpr int kMaxDecimals = 10;

// Only used for messages; quotes inside the text are not escaped.
QString quoted(QStringView text)
{
    return u'"' + text.toString() + u'"';
}

// German type names for error messages. Every enumerator has a case; the empty result is only
// reached for a value outside the enum.
QString typeName(Value::Type type)
{
    switch (type) {
    case Value::Type::Null:
        return QStringLiteral("leer");
    case Value::Type::Text:
        return QStringLiteral("Text");
    case Value::Type::Number:
        return QStringLiteral("Zahl");
    case Value::Type::Boolean:
        return QStringLiteral("Wahrheitswert");
    case Value::Type::Date:
        return QStringLiteral("Datum");
    }
    return {};
}

// Halves go away from zero. The factor nudges values like 2.675, stored as
// 2.67499999..., to the side their decimal text is on; money is typed as
// decimals and must round as written.
double roundHalfAway(double value, int decimals)
{
    // Worked through for 2.675 with 2 decimals: scaled is 267.4999…, the factor lifts it to about
    // 267.50000000003, and std::round, which takes halves away from zero, gives 268, so the result
    // is 2.68. Negative decimals give a factor below 1, so Round(1234, -2) is 1200.
    const double factor = std::pow(10.0, decimals);
    const double scaled = value * factor;
    // A scaled value that overflows, such as 1e300 at 10 decimals, comes back unrounded rather
    // than as infinity.
    if (!std::isfinite(scaled))
        return value;
    return std::round(scaled * (1 + 1e-13)) / factor;
}

QString fixedText(double value, int decimals, QChar decimalSeparator, QChar groupSeparator)
{
    double rounded = roundHalfAway(value, decimals);
    // A value such as -0.001 at 2 decimals rounds to -0.0. That compares equal to 0, and assigning
    // a plain 0 drops the sign bit that QString::number would otherwise print.
    if (rounded == 0)
        rounded = 0; // no "-0,00" on a receipt
    // QString::number with 'f' always writes '.' and no grouping, whatever the locale, so the
    // separators are put in afterwards.
    QString text = QString::number(rounded, 'f', decimals);
    // The sign is taken off so that grouping counts digits only and no separator can end up right
    // after the '-'.
    const bool negative = text.startsWith(u'-');
    if (negative)
        text.remove(0, 1);
    // With 0 decimals there is no point, so grouping counts from the end of the text.
    qsizetype point = text.indexOf(u'.');
    if (point >= 0)
        text[point] = decimalSeparator;
    else
        point = text.size();
    if (!groupSeparator.isNull()) {
        // Inserts from the right, so the indices still to be used stay valid. i > 0 keeps a
        // separator off the front. Example: "1234567.50" has its point at 7, separators go in at 4
        // and then 1, and the result is "1.234.567,50" with German separators.
        for (qsizetype i = point - 3; i > 0; i -= 3)
            text.insert(i, groupSeparator);
    }
    if (negative)
        text.prepend(u'-');
    return text;
}

QString generalText(double value, QChar decimalSeparator)
{
    // Infinity and NaN skip the fixed format and print as QString::number writes them.
    if (!std::isfinite(value))
        return QString::number(value);
    // Formats with 10 decimals and then trims the trailing zeros. 0.1+0.2 gives "0,3000000000",
    // which becomes "0,3", so binary noise beyond the tenth decimal never shows. The trimming only
    // runs when a separator is present, so the zeros of an integer such as "100" stay.
    QString text = fixedText(value, kMaxDecimals, decimalSeparator, QChar());
    if (text.contains(decimalSeparator)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(decimalSeparator))
            text.chop(1);
    }
    if (text == u"-0")
        text = QStringLiteral("0");
    return text;
}

QDateTime serialToDateTime(double serial)
{
    // Serials outside ±3e6 days, and non-finite ones, give an invalid QDateTime, which FormatDate
    // reports as out of range and displayText prints as a number.
    if (!std::isfinite(serial) || std::abs(serial) > 3e6)
        return {};
    // floor rather than truncation keeps the fraction positive for negative serials. -0.25 gives
    // days -1 and a fraction of 0.75, which is 18:00 on the day before kEpoch.
    const double days = std::floor(serial);
    qint64 ms = std::llround((serial - days) * kMsPerDay);
    qint64 whole = static_cast<qint64>(days);
    // Rounding to milliseconds can reach a whole day; 0.9999999999 gives 86400000 ms.
    // QTime::fromMSecsSinceStartOfDay only accepts times below a full day, so the value rolls over
    // to midnight of the next day.
    if (ms >= static_cast<qint64>(kMsPerDay)) {
        ++whole;
        ms = 0;
    }
    return QDateTime(kEpoch.addDays(whole), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

// Any fraction at all counts as a time of day. displayText uses this to decide whether to append
// the time.
bool hasTime(double serial)
{
    return serial != std::floor(serial);
}

// Numbers come from scanners, stations and people typing on either kind of
// keyboard: a lone ',' or '.' is the decimal separator; when both occur the
// later one is, and one that occurs repeatedly is grouping.
std::optional<double> parseNumberText(QStringView input)
{
    QString text;
    text.reserve(input.size());
    // Whitespace anywhere is dropped, so "1 234,5" reads as 1234.5.
    for (QChar c : input) {
        if (!c.isSpace())
            text.append(c);
    }
    // Blank input reads as 0, not as a failure, so Val("") is 0.
    if (text.isEmpty())
        return 0.0;
    const qsizetype lastComma = text.lastIndexOf(u',');
    const qsizetype lastDot = text.lastIndexOf(u'.');
    // Examples: "1.234,56" has its comma last, so ',' is the decimal; "1,234.56" gives '.'; "1,5"
    // gives 1.5; "1.234" has a single dot and reads as 1.234. In "1.234.567" the dot repeats, so
    // decimal stays null and every dot is grouping, which gives 1234567.
    QChar decimal;
    if (lastComma >= 0 && lastDot >= 0)
        decimal = lastComma > lastDot ? u',' : u'.';
    else if (lastComma >= 0 && text.count(u',') == 1)
        decimal = u',';
    else if (lastDot >= 0 && text.count(u'.') == 1)
        decimal = u'.';
    QString plain;
    plain.reserve(text.size());
    // Every comma or dot that is not the decimal is dropped, wherever it stands. A null decimal
    // matches no character.
    for (QChar c : text) {
        if (c == decimal)
            plain.append(u'.');
        else if (c != u',' && c != u'.')
            plain.append(c);
    }
    bool ok = false;
    const double value = plain.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QDateTime> parseDateText(QStringView input, const ExpressionLocale &locale)
{
    // Each whole pattern must match the entire trimmed text. The locale's own date format is tried
    // before the fixed ones, so its reading wins when the text fits several.
    const QString text = input.trimmed().toString();
    const QString dates[] = {locale.dateFormat, QStringLiteral("dd.MM.yyyy"),
                             QStringLiteral("d.M.yyyy"), QStringLiteral("yyyy-MM-dd")};
    // The empty entry comes first, so date-only text is matched before any pattern with a time.
    // Each time pattern expects exactly one space after the date.
    const QString times[] = {QString(),
                             u' ' + locale.timeFormat,
                             QStringLiteral(" HH:mm:ss"),
                             QStringLiteral(" H:mm:ss"),
                             QStringLiteral(" HH:mm"),
                             QStringLiteral(" H:mm")};
    for (const QString &time : times) {
        for (const QString &date : dates) {
            // d.M.yyyy also accepts one-digit days and months. yyyy-MM-dd takes the ISO form sent
            // by machines.
            const QDateTime result = QDateTime::fromString(text, date + time);
            if (result.isValid())
                return result;
        }
    }
    return std::nullopt;
}

// --------------------------------------------------------------------------
// Tree

enum class Op { Add, Sub, Mul, Div, Mod, Concat, Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not, Neg, Plus };

// Several spellings in kFunctions can map to one Fn; the evaluator switches on Fn only.
enum class Fn {
    If,
    Empty,
    Len,
    Left,
    Right,
    Mid,
    Upper,
    Lower,
    Trim,
    Str,
    Val,
    FStr,
    Date,
    FormatDate,
    FormatTime,
    Now,
    Today,
    Page,
    PageCount,
    Round,
    Abs,
    Min,
    Max
};

// minArgs and maxArgs are checked in parseCall after all arguments have been parsed.
struct FunctionInfo
{
    const char16_t *name;
    Fn fn;
    int minArgs;
    int maxArgs; // -1: any number
};

// Searched linearly and case-insensitively. The "$" spellings exist because the lexer takes a
// trailing '$' into the name. Date's range of 1 to 3 excludes 2, which parseCall handles on its
// own.
constexpr std::array kFunctions{
    FunctionInfo{u"If", Fn::If, 3, 3},
    FunctionInfo{u"Empty", Fn::Empty, 1, 1},
    FunctionInfo{u"Len", Fn::Len, 1, 1},
    FunctionInfo{u"Left", Fn::Left, 2, 2},
    FunctionInfo{u"Left$", Fn::Left, 2, 2},
    FunctionInfo{u"Right", Fn::Right, 2, 2},
    FunctionInfo{u"Right$", Fn::Right, 2, 2},
    FunctionInfo{u"Mid", Fn::Mid, 2, 3},
    FunctionInfo{u"Mid$", Fn::Mid, 2, 3},
    FunctionInfo{u"Upper", Fn::Upper, 1, 1},
    FunctionInfo{u"Upper$", Fn::Upper, 1, 1},
    FunctionInfo{u"Lower", Fn::Lower, 1, 1},
    FunctionInfo{u"Lower$", Fn::Lower, 1, 1},
    FunctionInfo{u"Trim", Fn::Trim, 1, 1},
    FunctionInfo{u"Trim$", Fn::Trim, 1, 1},
    FunctionInfo{u"Str", Fn::Str, 1, 3},
    FunctionInfo{u"Str$", Fn::Str, 1, 3},
    FunctionInfo{u"Val", Fn::Val, 1, 1},
    FunctionInfo{u"FStr", Fn::FStr, 1, 2},
    FunctionInfo{u"FStr$", Fn::FStr, 1, 2},
    FunctionInfo{u"FormatNumber", Fn::FStr, 1, 2},
    FunctionInfo{u"Date", Fn::Date, 1, 3},
    FunctionInfo{u"FormatDate", Fn::FormatDate, 1, 2},
    FunctionInfo{u"DateStr", Fn::FormatDate, 1, 2},
    FunctionInfo{u"FormatTime", Fn::FormatTime, 1, 2},
    FunctionInfo{u"TimeStr", Fn::FormatTime, 1, 2},
    FunctionInfo{u"Now", Fn::Now, 0, 0},
    FunctionInfo{u"Today", Fn::Today, 0, 0},
    FunctionInfo{u"Page", Fn::Page, 0, 0},
    FunctionInfo{u"PageCount", Fn::PageCount, 0, 0},
    FunctionInfo{u"Round", Fn::Round, 1, 2},
    FunctionInfo{u"Abs", Fn::Abs, 1, 1},
    FunctionInfo{u"Min", Fn::Min, 1, -1},
    FunctionInfo{u"Max", Fn::Max, 1, -1},
};

// Returns a pointer into the static table, so it stays valid for the whole program; nullptr means
// the name is unknown.
const FunctionInfo *findFunction(QStringView name)
{
    for (const FunctionInfo &info : kFunctions) {
        if (name.compare(QStringView(info.name), Qt::CaseInsensitive) == 0)
            return &info;
    }
    return nullptr;
}

// Singular for exactly 1, as the German messages need.
QString argumentsText(int count)
{
    return count == 1 ? QStringLiteral("1 Argument") : QString::number(count) + u" Argumente";
}

} // namespace

// One node type serves all kinds. Literal uses literal; Name uses name; Unary and Binary use op
// and one or two args; Call uses fn, name and args. column is the 1-based position in the full
// source text. depth is the height of the subtree, 1 for a leaf, and it is filled in by
// checkDepth.
struct Expression::Node
{
    enum class Kind { Literal, Name, Unary, Binary, Call };

    Kind kind = Kind::Literal;
    int column = 0;
    Value literal;
    QString name;
    Op op = Op::Add;
    Fn fn = Fn::If;
    int depth = 1;
    // Children are owned by their parent, so freeing the root frees the whole tree.
    std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = Expression::Node;
using NodePtr = std::unique_ptr<Node>;

// --------------------------------------------------------------------------
// Lexer

enum class Tok { Number, String, Name, Symbol, LParen, RParen, Comma, End };

// column is 1-based and already includes the lexer's offset. The End token's column lies just past
// the last non-space character.
struct Token
{
    Tok kind = Tok::End;
    int column = 0;
    QString text; // as written; the unquoted content for strings
    // Only set for Number tokens.
    double number = 0;
};

// isLetter accepts any Unicode letter, so names with umlauts lex as names.
bool isNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

class Lexer
{
public:
    // columnOffset lets an expression inside a template report columns of the whole template text.
    Lexer(QStringView text, int columnOffset) : m_text(text), m_offset(columnOffset) {}

    // On success, tokens always ends with exactly one End token. On error, tokens is left partly
    // filled and the caller discards it.
    std::optional<ExpressionError> run(std::vector<Token> &tokens)
    {
        qsizetype i = 0;
        const qsizetype n = m_text.size();
        while (true) {
            while (i < n && m_text[i].isSpace())
                ++i;
            Token token;
            // For "1+", the End token gets column 3.
            token.column = column(i);
            if (i >= n) {
                tokens.push_back(token);
                return std::nullopt;
            }
            const QChar c = m_text[i];
            const QChar next = i + 1 < n ? m_text[i + 1] : QChar();
            // ".5" lexes as a number. "5." does not, because the fraction needs a digit: 5 is
            // followed by a lone '.', which is no symbol, so the lexer reports an unexpected
            // character.
            if (c.isDigit() || (c == u'.' && next.isDigit())) {
                const qsizetype start = i;
                while (i < n && m_text[i].isDigit())
                    ++i;
                // There is no exponent form. In "1e5" a letter follows the digits and the next
                // check rejects it.
                if (i + 1 < n && m_text[i] == u'.' && m_text[i + 1].isDigit()) {
                    ++i;
                    while (i < n && m_text[i].isDigit())
                        ++i;
                }
                // The message includes the offending letter, so "12a" is quoted whole.
                if (i < n && isNameStart(m_text[i]))
                    return error(i, u"ungültige Zahl " + quoted(m_text.mid(start, i - start + 1)));
                token.kind = Tok::Number;
                token.text = m_text.mid(start, i - start).toString();
                token.number = token.text.toDouble();
            } else if (c == u'"' || c == u'\'') {
                const qsizetype start = i++;
                bool closed = false;
                while (i < n) {
                    if (m_text[i] == c) {
                        if (i + 1 < n && m_text[i + 1] == c) {
                            token.text.append(c);
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    token.text.append(m_text[i++]);
                }
                if (!closed)
                    return error(start, QStringLiteral("Text ohne schließendes Anführungszeichen"));
                token.kind = Tok::String;
            } else if (isNameStart(c)) {
                const qsizetype start = i;
                // A dot followed by a name character continues the name, so "Kunde.Name" is one
                // Name token for the scope to look up. In "a." the dot is left behind and is then
                // rejected as an unexpected character.
                while (i < n) {
                    if (isNamePart(m_text[i])) {
                        ++i;
                    } else if (m_text[i] == u'.' && i + 1 < n && isNamePart(m_text[i + 1])) {
                        i += 2;
                    } else {
                        break;
                    }
                }
                // Str$, Left$ and friends, as older layouts write them.
                if (i < n && m_text[i] == u'$')
                    ++i;
                token.kind = Tok::Name;
                token.text = m_text.mid(start, i - start).toString();
            } else {
                // Two-character operators are tried first, so "<=" does not split into "<" and
                // "=".
                static constexpr std::array twoChars{u"<=", u">=", u"<>", u"!=", u"&&", u"||"};
                token.kind = Tok::Symbol;
                const QStringView pair = m_text.mid(i, 2);
                for (const char16_t *candidate : twoChars) {
                    if (pair == QStringView(candidate))
                        token.text = pair.toString();
                }
                // Reached only when no two-character operator matched.
                if (token.text.isEmpty()) {
                    if (QStringView(u"+-*/%&=<>!").contains(c))
                        token.text = c;
                    else if (c == u'(')
                        token.kind = Tok::LParen;
                    else if (c == u')')
                        token.kind = Tok::RParen;
                    else if (c == u',')
                        token.kind = Tok::Comma;
                    else
                        return error(i, u"unerwartetes Zeichen " + quoted(QStringView(&c, 1)));
                    // Parentheses and commas also get their character as text, so the advance
                    // below is one and error messages can quote them.
                    if (token.kind != Tok::Symbol)
                        token.text = c;
                }
                // Advances by one or two characters, the length of what was recognised.
                i += token.text.size();
            }
            tokens.push_back(std::move(token));
        }
    }

private:
    int column(qsizetype index) const { return m_offset + static_cast<int>(index) + 1; }
    ExpressionError error(qsizetype index, const QString &message) const
    {
        return ExpressionError{QString(), column(index), message};
    }

    QStringView m_text;
    int m_offset;
};

// --------------------------------------------------------------------------
// Parser: recursive descent, one function per precedence level.

class Parser
{
public:
    // Owns the tokens. m_pos only moves past tokens that have been checked and are not End, so
    // current() never reads beyond the vector.
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    // Precedence from loosest to tightest: or, and, not, comparison, & concatenation, + and -,
    // then * / % mod, unary sign, primary.
    NodePtr parseAll()
    {
        if (current().kind == Tok::End) {
            fail(current().column, QStringLiteral("leerer Ausdruck"));
            return nullptr;
        }
        NodePtr root = parseOr();
        // Left-over tokens are an error. "1 2" fails at column 3.
        if (root && current().kind != Tok::End) {
            fail(current().column, u"Operator oder Ende erwartet, nicht " + quoted(current().text));
            return nullptr;
        }
        return root;
    }

    // Holds only the first failure. fail ignores later ones, so the message points at the earliest
    // problem.
    std::optional<ExpressionError> error;

private:
    const Token &current() const { return m_tokens[m_pos]; }

    // Keywords are Name tokens compared case-insensitively, so "AND" and "And" both work, and no
    // variable can be called "or".
    bool isKeyword(const Token &token, QStringView word) const
    {
        return token.kind == Tok::Name && token.text.compare(word, Qt::CaseInsensitive) == 0;
    }
    bool isSymbol(QStringView symbol) const
    {
        return current().kind == Tok::Symbol && current().text == symbol;
    }

    void fail(int column, const QString &message)
    {
        if (!error)
            error = ExpressionError{QString(), column, message};
    }

    // Returns nullptr when the tree gets too deep. The callers' loops test left, so a null ends
    // parsing.
    NodePtr makeBinary(Op op, int column, NodePtr left, NodePtr right)
    {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Binary;
        node->op = op;
        node->column = column;
        node->args.push_back(std::move(left));
        node->args.push_back(std::move(right));
        return checkDepth(std::move(node));
    }

    NodePtr makeUnary(Op op, int column, NodePtr operand)
    {
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Unary;
        node->op = op;
        node->column = column;
        node->args.push_back(std::move(operand));
        return checkDepth(std::move(node));
    }

    // Evaluation recurses along the tree, and a long chain like 1+1+...+1 is
    // as deep as it is long.
    NodePtr checkDepth(NodePtr node)
    {
        // Children have already been checked, so their depth is final. The node is one deeper than
        // its deepest child.
        for (const NodePtr &arg : node->args)
            node->depth = std::max(node->depth, arg->depth + 1);
        if (node->depth > kMaxTreeDepth) {
            fail(node->column, QStringLiteral("Ausdruck zu tief verschachtelt"));
            return nullptr;
        }
        return node;
    }

    NodePtr parseOr()
    {
        NodePtr left = parseAnd();
        // Left-associative: "a or b or c" is (a or b) or c.
        while (left && (isKeyword(current(), u"or") || isSymbol(u"||"))) {
            const int column = current().column;
            ++m_pos;
            NodePtr right = parseAnd();
            if (!right)
                return nullptr;
            left = makeBinary(Op::Or, column, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr parseAnd()
    {
        NodePtr left = parseNot();
        while (left && (isKeyword(current(), u"and") || isSymbol(u"&&"))) {
            const int column = current().column;
            ++m_pos;
            NodePtr right = parseNot();
            if (!right)
                return nullptr;
            left = makeBinary(Op::And, column, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr parseNot()
    {
        // not is right-recursive and binds looser than comparisons, so "not a = b" is not (a = b).
        // The guard bounds chains such as "not not not …".
        if (isKeyword(current(), u"not") || isSymbol(u"!")) {
            const int column = current().column;
            ++m_pos;
            DepthGuard guard(*this);
            if (!guard.ok())
                return nullptr;
            NodePtr operand = parseNot();
            return operand ? makeUnary(Op::Not, column, std::move(operand)) : nullptr;
        }
        return parseComparison();
    }

    // Not associative: "a < b < c" is a mistake, not a chain.
    NodePtr parseComparison()
    {
        // At most one comparison operator is consumed. In "a < b < c" the second '<' is left over,
        // and parseAll or the enclosing parenthesis reports it.
        NodePtr left = parseConcat();
        // A comma, a parenthesis or End after the operand means there is no comparison here.
        if (!left || current().kind != Tok::Symbol)
            return left;
        // Matched against whole token text; "<=" already arrives as one token from the lexer.
        static const std::pair<QStringView, Op> ops[] = {
            {u"=", Op::Eq},  {u"<>", Op::Ne}, {u"!=", Op::Ne}, {u"<", Op::Lt},
            {u"<=", Op::Le}, {u">", Op::Gt},  {u">=", Op::Ge}};
        for (const auto &[symbol, op] : ops) {
            if (current().text == symbol) {
                const int column = current().column;
                ++m_pos;
                NodePtr right = parseConcat();
                if (!right)
                    return nullptr;
                return makeBinary(op, column, std::move(left), std::move(right));
            }
        }
        return left;
    }

    NodePtr parseConcat()
    {
        NodePtr left = parseAdditive();
        // & binds looser than + and -, so "a & b + c" is a & (b + c), and tighter than
        // comparisons.
        while (left && isSymbol(u"&")) {
            const int column = current().column;
            ++m_pos;
            NodePtr right = parseAdditive();
            if (!right)
                return nullptr;
            left = makeBinary(Op::Concat, column, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr parseAdditive()
    {
        NodePtr left = parseTerm();
        while (left && (isSymbol(u"+") || isSymbol(u"-"))) {
            // Both operators share one level and associate to the left: 5-2-1 is 2.
            const Op op = current().text == u"+" ? Op::Add : Op::Sub;
            const int column = current().column;
            ++m_pos;
            NodePtr right = parseTerm();
            if (!right)
                return nullptr;
            left = makeBinary(op, column, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr parseTerm()
    {
        NodePtr left = parseUnary();
        while (left) {
            Op op;
            if (isSymbol(u"*"))
                op = Op::Mul;
            else if (isSymbol(u"/"))
                op = Op::Div;
            else if (isSymbol(u"%") || isKeyword(current(), u"mod"))
                op = Op::Mod;
            else
                break;
            const int column = current().column;
            ++m_pos;
            NodePtr right = parseUnary();
            if (!right)
                return nullptr;
            left = makeBinary(op, column, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr parseUnary()
    {
        // Unary signs bind tighter than * and /, so "-2*3" is (-2)*3. Repeated signs such as "--1"
        // recurse under the guard.
        if (isSymbol(u"-") || isSymbol(u"+")) {
            const Op op = current().text == u"-" ? Op::Neg : Op::Plus;
            const int column = current().column;
            ++m_pos;
            DepthGuard guard(*this);
            if (!guard.ok())
                return nullptr;
            NodePtr operand = parseUnary();
            return operand ? makeUnary(op, column, std::move(operand)) : nullptr;
        }
        return parsePrimary();
    }

    NodePtr parsePrimary()
    {
        // The reference stays valid across ++m_pos because m_tokens is never changed while
        // parsing.
        const Token &token = current();
        // A fresh node defaults to kind Literal, so the number and string cases only fill in the
        // value.
        auto node = std::make_unique<Node>();
        node->column = token.column;
        switch (token.kind) {
        case Tok::Number:
            node->literal = Value::number(token.number);
            ++m_pos;
            return node;
        case Tok::String:
            node->literal = Value::text(token.text);
            ++m_pos;
            return node;
        // Parentheses produce no node of their own; the inner tree is returned as it is. The guard
        // bounds "((((…".
        case Tok::LParen: {
            ++m_pos;
            DepthGuard guard(*this);
            if (!guard.ok())
                return nullptr;
            NodePtr inner = parseOr();
            if (!inner)
                return nullptr;
            if (current().kind != Tok::RParen) {
                fail(current().column, expected(u"\")\""));
                return nullptr;
            }
            ++m_pos;
            return inner;
        }
        case Tok::Name:
            break;
        case Tok::End:
            fail(token.column, QStringLiteral("Ausdruck unvollständig"));
            return nullptr;
        default:
            fail(token.column, u"Ausdruck erwartet, nicht " + quoted(token.text));
            return nullptr;
        }

        // true and false, in any case, are Boolean literals rather than names.
        if (isKeyword(token, u"true") || isKeyword(token, u"false")) {
            node->literal = Value::boolean(isKeyword(token, u"true"));
            ++m_pos;
            return node;
        }
        // A keyword where an operand belongs, as in "1 + and", is rejected instead of being looked
        // up as a name.
        for (QStringView word : {u"and", u"or", u"not", u"mod"}) {
            if (isKeyword(token, word)) {
                fail(token.column, u"Ausdruck erwartet, nicht " + quoted(token.text));
                return nullptr;
            }
        }
        // Only a following '(' makes a call. "Page" without parentheses is a Name looked up in the
        // scope, not the function.
        ++m_pos;
        if (current().kind != Tok::LParen) {
            node->kind = Node::Kind::Name;
            node->name = token.text;
            return node;
        }
        return parseCall(token, std::move(node));
    }

    NodePtr parseCall(const Token &nameToken, NodePtr node)
    {
        // The function name is checked before its arguments, so an unknown function is reported at
        // its name even when the arguments are broken too.
        const FunctionInfo *info = findFunction(nameToken.text);
        if (!info) {
            fail(nameToken.column, u"unbekannte Funktion " + quoted(nameToken.text));
            return nullptr;
        }
        node->kind = Node::Kind::Call;
        node->fn = info->fn;
        node->name = nameToken.text;
        ++m_pos; // (
        DepthGuard guard(*this);
        if (!guard.ok())
            return nullptr;
        // An empty list such as "Now()" skips the loop. A trailing comma as in "Min(1,)" makes
        // parseOr meet ")" and fail with "Ausdruck erwartet, nicht ")"".
        if (current().kind != Tok::RParen) {
            while (true) {
                NodePtr arg = parseOr();
                if (!arg)
                    return nullptr;
                node->args.push_back(std::move(arg));
                if (current().kind == Tok::Comma) {
                    ++m_pos;
                    continue;
                }
                if (current().kind != Tok::RParen) {
                    fail(current().column, expected(u"\",\" oder \")\""));
                    return nullptr;
                }
                break;
            }
        }
        ++m_pos; // )
        const int count = static_cast<int>(node->args.size());
        // Checks run in this order. Date with 2 arguments gives "1 oder 3 Argumente"; Min() gives
        // "mindestens 1 Argument"; Len(a, b) gives "1 Argument"; Now(1) gives "keine Argumente";
        // Mid(a) gives "2 bis 3 Argumente".
        QString rule;
        if (info->fn == Fn::Date && count == 2)
            rule = QStringLiteral("1 oder 3 Argumente");
        else if (count < info->minArgs && info->maxArgs < 0)
            rule = u"mindestens " + argumentsText(info->minArgs);
        else if (info->minArgs == info->maxArgs && count != info->minArgs)
            rule = info->minArgs == 0 ? QStringLiteral("keine Argumente")
                                      : argumentsText(info->minArgs);
        else if (count < info->minArgs || (info->maxArgs >= 0 && count > info->maxArgs))
            rule = QString::number(info->minArgs) + u" bis " + argumentsText(info->maxArgs);
        if (!rule.isEmpty()) {
            fail(nameToken.column, quoted(nameToken.text) + u" erwartet " + rule + u", nicht " +
                                       QString::number(count));
            return nullptr;
        }
        // The tree depth is checked only once all arguments are attached, because the depth
        // depends on them.
        return checkDepth(std::move(node));
    }

    // At End there is no token text to quote, so the message omits it.
    QString expected(QStringView what) const
    {
        if (current().kind == Tok::End)
            return what.toString() + u" erwartet";
        return what.toString() + u" erwartet, nicht " + quoted(current().text);
    }

    // Counts parser recursion on construction and undoes it on every exit from the scope, early
    // returns included. ok() must be checked before recursing. The error is reported at the token
    // after the one that opened the nesting.
    class DepthGuard
    {
    public:
        explicit DepthGuard(Parser &parser) : m_parser(parser)
        {
            if (++m_parser.m_depth > kMaxDepth)
                m_parser.fail(m_parser.current().column,
                              QStringLiteral("Ausdruck zu tief verschachtelt"));
        }
        ~DepthGuard() { --m_parser.m_depth; }
        bool ok() const { return m_parser.m_depth <= kMaxDepth; }

    private:
        Parser &m_parser;
    };

    std::vector<Token> m_tokens;
    // Index of the current token into m_tokens.
    size_t m_pos = 0;
    // Number of DepthGuards currently alive.
    int m_depth = 0;
};

// --------------------------------------------------------------------------
// Evaluation

class Evaluator
{
public:
    // Keeps references only, so the scope and locale must outlive it. Expression::evaluate creates
    // a new one for each call.
    Evaluator(const ExpressionScope &scope, const ExpressionLocale &locale)
        : m_scope(scope), m_locale(locale)
    {}

    // Returns false with error set; the first failing node stops the walk. The recursion depth is
    // bounded by the tree height, which the parser keeps at or below kMaxTreeDepth.
    bool eval(const Node &node, Value &out)
    {
        switch (node.kind) {
        case Node::Kind::Literal:
            out = node.literal;
            return true;
        case Node::Kind::Name: {
            std::optional<Value> value = m_scope.lookup(node.name);
            if (!value)
                return fail(node, u"unbekannter Name " + quoted(node.name));
            out = std::move(*value);
            return true;
        }
        case Node::Kind::Unary:
            return unary(node, out);
        case Node::Kind::Binary:
            return binary(node, out);
        case Node::Kind::Call:
            return call(node, out);
        }
        return false;
    }

    // objectName stays empty here; Expression::evaluate fills it in.
    ExpressionError error;

private:
    // Callers return its false immediately, so the first failure is the one that is reported.
    bool fail(const Node &node, const QString &message)
    {
        error.column = node.column;
        error.message = message;
        return false;
    }

    bool typeError(const Node &node, const QString &expected, const Value &got)
    {
        return fail(node, expected + u" erwartet, nicht " + typeName(got.type()));
    }

    // Null counts as 0 so that an unset amount does not stop a receipt.
    bool number(const Node &node, const Value &value, double &out)
    {
        // Dates count as their serial. Text and Boolean are type errors, so True * 2 fails.
        switch (value.type()) {
        case Value::Type::Null:
            out = 0;
            return true;
        case Value::Type::Number:
        case Value::Type::Date:
            out = value.numberValue();
            return true;
        default:
            return typeError(node, QStringLiteral("Zahl"), value);
        }
    }

    bool evalNumber(const Node &node, double &out)
    {
        Value value;
        return eval(node, value) && number(node, value, out);
    }

    // Accepts any type through displayText. With a ',' decimal separator, Len(12.5) is 4.
    bool evalText(const Node &node, QString &out)
    {
        Value value;
        if (!eval(node, value))
            return false;
        out = displayText(value, m_locale);
        return true;
    }

    // Only Boolean or Null is accepted, so If(1, a, b) is a type error rather than true.
    bool evalBool(const Node &node, bool &out)
    {
        Value value;
        if (!eval(node, value))
            return false;
        if (value.isNull()) {
            out = false;
            return true;
        }
        if (value.type() != Value::Type::Boolean)
            return typeError(node, QStringLiteral("Wahrheitswert"), value);
        out = value.boolValue();
        return true;
    }

    // Counts and positions of text functions; negative and huge values clamp.
    bool evalCount(const Node &node, qsizetype &out)
    {
        // NaN also gives 0, because the comparison is false. Fractions are cut off, so 2.9 gives
        // 2.
        double value = 0;
        if (!evalNumber(node, value))
            return false;
        if (!(value > 0))
            out = 0;
        else if (value > 1e9)
            out = 1000000000;
        else
            out = static_cast<qsizetype>(value);
        return true;
    }

    // The value must lie within [low, 10]. NaN fails because both comparisons are false. Fractions
    // are cut off toward zero, so 2.7 gives 2.
    bool evalDecimals(const Node &node, int &out, int low)
    {
        double value = 0;
        if (!evalNumber(node, value))
            return false;
        if (!(value >= low && value <= kMaxDecimals))
            return fail(node, u"Nachkommastellen müssen zwischen " + QString::number(low) +
                                  u" und " + QString::number(kMaxDecimals) + u" liegen");
        out = static_cast<int>(value);
        return true;
    }

    // Unary plus still demands a number: +"a" fails, +Null is 0, and a Date loses its type and
    // becomes a Number.
    bool unary(const Node &node, Value &out)
    {
        const Node &operand = *node.args[0];
        if (node.op == Op::Not) {
            bool flag = false;
            if (!evalBool(operand, flag))
                return false;
            out = Value::boolean(!flag);
            return true;
        }
        double value = 0;
        if (!evalNumber(operand, value))
            return false;
        out = Value::number(node.op == Op::Neg ? -value : value);
        return true;
    }

    bool binary(const Node &node, Value &out)
    {
        const Node &leftNode = *node.args[0];
        const Node &rightNode = *node.args[1];
        // Short-circuit: or stops at true and and stops at false, so errors on the right side,
        // such as a division by zero, do not arise when the left side decides. Null counts as
        // false, and the result is always Boolean.
        if (node.op == Op::And || node.op == Op::Or) {
            bool flag = false;
            if (!evalBool(leftNode, flag))
                return false;
            if (flag == (node.op == Op::Or)) {
                out = Value::boolean(flag);
                return true;
            }
            if (!evalBool(rightNode, flag))
                return false;
            out = Value::boolean(flag);
            return true;
        }

        Value left;
        Value right;
        // Left is evaluated before right, and the first failure stops both.
        if (!eval(leftNode, left) || !eval(rightNode, right))
            return false;

        switch (node.op) {
        case Op::Concat:
            // Null contributes nothing; numbers and dates are written as displayText writes them.
            out = Value::text(displayText(left, m_locale) + displayText(right, m_locale));
            return true;
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge: {
            int order = 0;
            if (!compare(node, left, right, order))
                return false;
            bool result = false;
            switch (node.op) {
            case Op::Eq:
                result = order == 0;
                break;
            case Op::Ne:
                result = order != 0;
                break;
            case Op::Lt:
                result = order < 0;
                break;
            case Op::Le:
                result = order <= 0;
                break;
            case Op::Gt:
                result = order > 0;
                break;
            default:
                result = order >= 0;
                break;
            }
            out = Value::boolean(result);
            return true;
        }
        default:
            break;
        }

        // + with text on either side concatenates, so "Nr. " + 5 gives "Nr. 5" and Null + "a"
        // gives "a"; only two non-text operands add numerically.
        if (node.op == Op::Add &&
            (left.type() == Value::Type::Text || right.type() == Value::Type::Text)) {
            out = Value::text(displayText(left, m_locale) + displayText(right, m_locale));
            return true;
        }
        double a = 0;
        double b = 0;
        // A type error is reported at the operand that caused it, not at the operator.
        if (!number(leftNode, left, a) || !number(rightNode, right, b))
            return false;
        const bool leftDate = left.type() == Value::Type::Date;
        const bool rightDate = right.type() == Value::Type::Date;
        switch (node.op) {
        // Date + number and number + date give a Date; date + date and number + number give a
        // Number.
        case Op::Add:
            // A date plus days is a date; anything else is a plain number.
            out = leftDate != rightDate ? Value::date(a + b) : Value::number(a + b);
            return true;
        case Op::Sub:
            // Date minus number gives a Date. Date minus date gives the plain number of days
            // between them, with a fraction when times differ.
            out = leftDate && !rightDate ? Value::date(a - b) : Value::number(a - b);
            return true;
        case Op::Mul:
            out = Value::number(a * b);
            return true;
        case Op::Div:
        case Op::Mod:
            // A zero divisor is reported rather than producing infinity or NaN. std::fmod keeps
            // the sign of the dividend, so -7 mod 3 is -1.
            if (b == 0)
                return fail(node, QStringLiteral("Division durch null"));
            out = Value::number(node.op == Op::Div ? a / b : std::fmod(a, b));
            return true;
        default:
            return false;
        }
    }

    // Text compares with text, numbers and dates with each other; Null
    // stands for the empty value of the other side's type.
    bool compare(const Node &node, const Value &left, const Value &right, int &order)
    {
        using T = Value::Type;
        // Dates and numbers count as one kind; a Null side takes the other side's kind. Booleans
        // compare only with booleans. Text compared with a number or a date is an error.
        auto kind = [](T type) { return type == T::Date ? T::Number : type; };
        T leftKind = kind(left.type());
        T rightKind = kind(right.type());
        if (leftKind == T::Null)
            leftKind = rightKind;
        if (rightKind == T::Null)
            rightKind = leftKind;
        if (leftKind != rightKind)
            return fail(node, typeName(left.type()) + u" und " + typeName(right.type()) +
                                  u" können nicht verglichen werden");
        if (leftKind == T::Text) {
            // QString::compare without a case option compares UTF-16 code units, not by locale, so
            // "a" sorts after "B".
            const int c = QString::compare(left.textValue(), right.textValue());
            order = (c > 0) - (c < 0);
        } else {
            const double a = left.numberValue();
            const double b = right.numberValue();
            order = (a > b) - (a < b);
        }
        return true;
    }

    bool call(const Node &node, Value &out)
    {
        const auto &args = node.args;
        switch (node.fn) {
        // Only the branch that is chosen is evaluated, so the other may contain unknown names or a
        // division by zero.
        case Fn::If: {
            bool flag = false;
            if (!evalBool(*args[0], flag))
                return false;
            return eval(*args[flag ? 1 : 2], out);
        }
        // Whitespace-only text counts as empty, and numbers and dates count as empty when they are
        // zero.
        case Fn::Empty: {
            Value value;
            if (!eval(*args[0], value))
                return false;
            bool empty = false;
            switch (value.type()) {
            case Value::Type::Null:
                empty = true;
                break;
            case Value::Type::Text:
                empty = value.textValue().trimmed().isEmpty();
                break;
            default:
                empty = value.numberValue() == 0;
                break;
            }
            out = Value::boolean(empty);
            return true;
        }
        case Fn::Len: {
            QString text;
            if (!evalText(*args[0], text))
                return false;
            out = Value::number(static_cast<double>(text.size()));
            return true;
        }
        case Fn::Left:
        case Fn::Right: {
            QString text;
            qsizetype count = 0;
            if (!evalText(*args[0], text) || !evalCount(*args[1], count))
                return false;
            // A count beyond the length returns the whole text; a count of 0 returns an empty
            // text.
            out = Value::text(node.fn == Fn::Left ? text.left(count) : text.right(count));
            return true;
        }
        case Fn::Mid: {
            QString text;
            qsizetype start = 0;
            qsizetype count = -1;
            if (!evalText(*args[0], text) || !evalCount(*args[1], start))
                return false;
            if (args.size() > 2 && !evalCount(*args[2], count))
                return false;
            // Positions are 1-based, and 0 or negative values act as 1. Without a third argument
            // the count stays -1, and mid takes the rest. Mid("Kasse", 2, 3) gives "ass"; a start
            // past the end gives an empty text.
            start = std::max<qsizetype>(start, 1) - 1;
            out = Value::text(start >= text.size() ? QString() : text.mid(start, count));
            return true;
        }
        case Fn::Upper:
        case Fn::Lower:
        case Fn::Trim: {
            QString text;
            if (!evalText(*args[0], text))
                return false;
            out = Value::text(node.fn == Fn::Upper   ? text.toUpper()
                              : node.fn == Fn::Lower ? text.toLower()
                                                     : text.trimmed());
            return true;
        }
        // With no decimals argument the number is in general form. With one it is fixed, without
        // grouping. A third argument pads on the left to that width, capped at 1000.
        case Fn::Str: {
            double value = 0;
            if (!evalNumber(*args[0], value))
                return false;
            QString text;
            if (args.size() > 1) {
                int decimals = 0;
                if (!evalDecimals(*args[1], decimals, 0))
                    return false;
                text = fixedText(value, decimals, m_locale.decimalSeparator, QChar());
            } else {
                text = generalText(value, m_locale.decimalSeparator);
            }
            // The width goes through evalCount, so negative or NaN widths become 0 and add no
            // padding.
            if (args.size() > 2) {
                qsizetype width = 0;
                if (!evalCount(*args[2], width))
                    return false;
                // Right-aligned columns on the roll; a wider number is kept whole.
                text = text.rightJustified(std::min<qsizetype>(width, 1000), u' ');
            }
            out = Value::text(text);
            return true;
        }
        // Non-text passes through number(): Null gives 0, a Date gives its serial, and a Boolean
        // is a type error.
        case Fn::Val: {
            Value value;
            if (!eval(*args[0], value))
                return false;
            if (value.type() != Value::Type::Text) {
                double number = 0;
                if (!this->number(*args[0], value, number))
                    return false;
                out = Value::number(number);
                return true;
            }
            const std::optional<double> number = parseNumberText(value.textValue());
            if (!number)
                return fail(*args[0], quoted(value.textValue()) + u" ist keine Zahl");
            out = Value::number(*number);
            return true;
        }
        // Defaults to 2 decimals with the locale's grouping; with the German locale, FStr(1234.5)
        // gives "1.234,50".
        case Fn::FStr: {
            double value = 0;
            int decimals = 2;
            if (!evalNumber(*args[0], value))
                return false;
            if (args.size() > 1 && !evalDecimals(*args[1], decimals, 0))
                return false;
            out = Value::text(
                fixedText(value, decimals, m_locale.decimalSeparator, m_locale.groupSeparator));
            return true;
        }
        case Fn::Date:
            return date(node, out);
        case Fn::FormatDate:
        case Fn::FormatTime: {
            Value value;
            if (!eval(*args[0], value))
                return false;
            // The pattern is evaluated before the Null check, so an error in the pattern is
            // reported even for an empty value.
            QString pattern = node.fn == Fn::FormatDate ? m_locale.dateFormat : m_locale.timeFormat;
            if (args.size() > 1 && !evalText(*args[1], pattern))
                return false;
            if (value.isNull()) {
                out = Value::text(QString());
                return true;
            }
            // Plain numbers are accepted as date serials as well.
            if (value.type() != Value::Type::Date && value.type() != Value::Type::Number)
                return typeError(*args[0], QStringLiteral("Datum"), value);
            const QDateTime dateTime = serialToDateTime(value.numberValue());
            if (!dateTime.isValid())
                return fail(*args[0], QStringLiteral("Datum außerhalb des gültigen Bereichs"));
            // The names locale supplies the language of month and weekday names in the pattern.
            out = Value::text(m_locale.names.toString(dateTime, pattern));
            return true;
        }
        case Fn::Now:
            // The time comes from the scope rather than the system clock.
            out = Value::fromDateTime(m_scope.now());
            return true;
        case Fn::Today:
            // A whole-day serial, so displayText shows the date without a time.
            out = Value::fromDate(m_scope.now().date());
            return true;
        case Fn::Page:
            out = Value::number(m_scope.currentPage());
            return true;
        case Fn::PageCount:
            out = Value::number(m_scope.pageCount());
            return true;
        case Fn::Round: {
            double value = 0;
            int decimals = 0;
            if (!evalNumber(*args[0], value))
                return false;
            // Round allows negative decimals, down to -10, to round to tens, hundreds and so on.
            if (args.size() > 1 && !evalDecimals(*args[1], decimals, -kMaxDecimals))
                return false;
            out = Value::number(roundHalfAway(value, decimals));
            return true;
        }
        case Fn::Abs: {
            Value value;
            double number = 0;
            if (!eval(*args[0], value) || !this->number(*args[0], value, number))
                return false;
            out = Value::number(std::abs(number));
            return true;
        }
        // The first argument may be of any type, and each further one is compared with the current
        // best. Ties keep the earlier value, and mixing text with numbers fails at the argument
        // that does not fit. With one argument, that argument is returned as it is.
        case Fn::Min:
        case Fn::Max: {
            if (!eval(*args[0], out))
                return false;
            for (size_t i = 1; i < args.size(); ++i) {
                Value candidate;
                int order = 0;
                if (!eval(*args[i], candidate) || !compare(*args[i], candidate, out, order))
                    return false;
                if ((node.fn == Fn::Min && order < 0) || (node.fn == Fn::Max && order > 0))
                    out = std::move(candidate);
            }
            return true;
        }
        }
        return false;
    }

    bool date(const Node &node, Value &out)
    {
        const auto &args = node.args;
        // Date(y, m, d): each part is cut to an int, after the bound that keeps the cast in range.
        // Impossible combinations such as month 13 fail at QDate::isValid.
        if (args.size() == 3) {
            double parts[3] = {};
            for (int i = 0; i < 3; ++i) {
                if (!evalNumber(*args[i], parts[i]))
                    return false;
                if (!(std::abs(parts[i]) < 1e6))
                    return fail(*args[i], QStringLiteral("kein gültiges Datum"));
            }
            const QDate date(static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                             static_cast<int>(parts[2]));
            if (!date.isValid())
                return fail(node, QStringLiteral("kein gültiges Datum"));
            out = Value::fromDate(date);
            return true;
        }
        // One argument: Null and Date pass through, a Number is reinterpreted as a serial, text is
        // parsed, and anything else is a type error.
        Value value;
        if (!eval(*args[0], value))
            return false;
        switch (value.type()) {
        case Value::Type::Null:
        case Value::Type::Date:
            out = value;
            return true;
        case Value::Type::Number:
            out = Value::date(value.numberValue());
            return true;
        case Value::Type::Text:
            break;
        default:
            return typeError(*args[0], QStringLiteral("Text"), value);
        }
        // Blank text gives Null, so an empty field stays empty instead of failing.
        if (value.textValue().trimmed().isEmpty()) {
            out = Value();
            return true;
        }
        const std::optional<QDateTime> parsed = parseDateText(value.textValue(), m_locale);
        if (!parsed)
            return fail(*args[0], quoted(value.textValue()) + u" ist kein gültiges Datum");
        // fromDateTime keeps the time as the fraction of the serial.
        out = Value::fromDateTime(*parsed);
        return true;
    }

    const ExpressionScope &m_scope;
    const ExpressionLocale &m_locale;
};

} // namespace

// --------------------------------------------------------------------------
// Value

Value Value::text(QString text)
{
    Value value;
    value.m_type = Type::Text;
    value.m_text = std::move(text);
    return value;
}

Value Value::number(double number)
{
    Value value;
    value.m_type = Type::Number;
    value.m_number = number;
    return value;
}

// Stored as 1 or 0 in the same field that numbers and dates use.
Value Value::boolean(bool flag)
{
    Value value;
    value.m_type = Type::Boolean;
    value.m_number = flag ? 1 : 0;
    return value;
}

Value Value::date(double serial)
{
    Value value;
    value.m_type = Type::Date;
    value.m_number = serial;
    return value;
}

// An invalid input gives Null. The time becomes the fraction of the day, so 18:00 adds 0.75. Days
// before kEpoch are negative, which matches the floor in serialToDateTime.
Value Value::fromDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    return date(static_cast<double>(kEpoch.daysTo(dateTime.date())) +
                dateTime.time().msecsSinceStartOfDay() / kMsPerDay);
}

Value Value::fromDate(QDate date)
{
    if (!date.isValid())
        return {};
    // Always a whole serial, so no time is shown for the value.
    return Value::date(static_cast<double>(kEpoch.daysTo(date)));
}

QDateTime Value::toDateTime() const
{
    // Text, Boolean and Null give an invalid QDateTime; numbers are read as serials.
    if (m_type != Type::Date && m_type != Type::Number)
        return {};
    return serialToDateTime(m_number);
}

// --------------------------------------------------------------------------

ExpressionLocale ExpressionLocale::german()
{
    // Fixed German conventions, independent of the system locale.
    ExpressionLocale locale;
    locale.decimalSeparator = u',';
    locale.groupSeparator = u'.';
    locale.dateFormat = QStringLiteral("dd.MM.yyyy");
    locale.timeFormat = QStringLiteral("HH:mm:ss");
    locale.names = QLocale(QLocale::German, QLocale::Germany);
    return locale;
}

ExpressionLocale ExpressionLocale::fromLocale(const QLocale &qlocale)
{
    ExpressionLocale locale;
    // front() takes the first character of the QString that QLocale returns. Dates use the short
    // format and times the long one, with seconds.
    locale.decimalSeparator = qlocale.decimalPoint().front();
    locale.groupSeparator = qlocale.groupSeparator().front();
    locale.dateFormat = qlocale.dateFormat(QLocale::ShortFormat);
    locale.timeFormat = qlocale.timeFormat(QLocale::LongFormat);
    locale.names = qlocale;
    return locale;
}

QString ExpressionError::toString() const
{
    // Columns are 1-based and, for templates, count from the start of the whole template text.
    return u"Objekt " + quoted(objectName) + u", Zeichen " + QString::number(column) + u": " +
           message;
}

// Booleans always print as "True" and "False", whatever the locale. A date serial that
// serialToDateTime cannot convert falls back to its number text. A date shows its time only when
// the serial has a fraction.
QString displayText(const Value &value, const ExpressionLocale &locale)
{
    switch (value.type()) {
    case Value::Type::Null:
        return {};
    case Value::Type::Text:
        return value.textValue();
    case Value::Type::Number:
        return generalText(value.numberValue(), locale.decimalSeparator);
    case Value::Type::Boolean:
        return value.boolValue() ? QStringLiteral("True") : QStringLiteral("False");
    case Value::Type::Date: {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return generalText(value.numberValue(), locale.decimalSeparator);
        QString text = locale.names.toString(dateTime.date(), locale.dateFormat);
        if (hasTime(value.numberValue()))
            text += u' ' + locale.names.toString(dateTime.time(), locale.timeFormat);
        return text;
    }
    }
    return {};
}

// --------------------------------------------------------------------------
// Expression

Outcome<Expression> Expression::parse(QStringView text, const QString &objectName)
{
    // Column offset 0: columns count from the start of text itself.
    return parse(text, objectName, 0);
}

Outcome<Expression> Expression::parse(QStringView text, const QString &objectName, int columnOffset)
{
    std::vector<Token> tokens;
    // Neither the lexer nor the parser knows the object name, so it is added here.
    if (std::optional<ExpressionError> error = Lexer(text, columnOffset).run(tokens)) {
        error->objectName = objectName;
        return *error;
    }
    Parser parser(std::move(tokens));
    NodePtr root = parser.parseAll();
    if (!root) {
        // The parser sets an error whenever it returns null; value_or only guards against a
        // missing one.
        ExpressionError error = parser.error.value_or(ExpressionError{});
        error.objectName = objectName;
        return error;
    }
    Expression expression;
    expression.m_root = std::move(root);
    expression.m_objectName = objectName;
    return expression;
}

Outcome<Value> Expression::evaluate(const ExpressionScope &scope,
                                    const ExpressionLocale &locale) const
{
    // Only an Expression that never got a tree reaches this, reported at column 1.
    if (!m_root)
        return ExpressionError{m_objectName, 1, QStringLiteral("leerer Ausdruck")};
    Evaluator evaluator(scope, locale);
    Value result;
    if (!evaluator.eval(*m_root, result)) {
        evaluator.error.objectName = m_objectName;
        return evaluator.error;
    }
    return result;
}

// --------------------------------------------------------------------------
// Template

Outcome<Template> Template::parse(QStringView text, const QString &objectName)
{
    // "{{" and "}}" stand for literal braces. A lone "}" is an error, with a hint to double it.
    Template result;
    QString literal;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if ((c == u'{' || c == u'}') && i + 1 < n && text[i + 1] == c) {
            literal.append(c);
            i += 2;
            continue;
        }
        // Example: "a}b" fails at column 2.
        if (c == u'}') {
            return ExpressionError{objectName, static_cast<int>(i) + 1,
                                   QStringLiteral("\"}\" ohne \"{\" (für die Klammer selbst "
                                                  "\"}}\" schreiben)")};
        }
        if (c != u'{') {
            literal.append(c);
            ++i;
            continue;
        }
        // The closing brace is the first one outside a quoted text, so that
        // {Left("}", 1)} works.
        const qsizetype open = i;
        // While scanning for the close, a quote switches quoting on until the same quote character
        // appears again. A doubled quote switches it off and on again, so it stays balanced.
        qsizetype close = -1;
        QChar quote;
        for (qsizetype j = open + 1; j < n; ++j) {
            const QChar d = text[j];
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == u'"' || d == u'\'') {
                quote = d;
            } else if (d == u'}') {
                close = j;
                break;
            }
        }
        if (close < 0) {
            return ExpressionError{objectName, static_cast<int>(open) + 1,
                                   QStringLiteral("\"{\" ohne schließendes \"}\"")};
        }
        // The offset is the 1-based column of '{', so the first character inside the braces
        // reports as open + 2, its real column in the template.
        Outcome<Expression> expression = Expression::parse(text.mid(open + 1, close - open - 1),
                                                           objectName, static_cast<int>(open) + 1);
        if (!expression)
            return expression.error();
        // Literal text is flushed before each expression so that the parts keep their order; empty
        // literals are not stored.
        if (!literal.isEmpty())
            result.m_parts.push_back(Part{std::move(literal), std::nullopt});
        literal.clear();
        result.m_parts.push_back(Part{QString(), expression.value()});
        // Scanning continues right after the closing brace.
        i = close + 1;
    }
    if (!literal.isEmpty())
        result.m_parts.push_back(Part{std::move(literal), std::nullopt});
    return result;
}

// Stops at the first failing part and returns its error with no partial text.
Outcome<QString> Template::evaluate(const ExpressionScope &scope,
                                    const ExpressionLocale &locale) const
{
    QString text;
    for (const Part &part : m_parts) {
        if (!part.expression) {
            text += part.literal;
            continue;
        }
        Outcome<Value> value = part.expression->evaluate(scope, locale);
        if (!value)
            return value.error();
        text += displayText(value.value(), locale);
    }
    return text;
}

// Failing parts are left out of the text, and their errors are appended to errors when it is
// given; literal parts always appear.
QString Template::evaluateLeniently(const ExpressionScope &scope, const ExpressionLocale &locale,
                                   std::vector<ExpressionError> *errors) const
{
    QString text;
    for (const Part &part : m_parts) {
        if (!part.expression) {
            text += part.literal;
            continue;
        }
        Outcome<Value> value = part.expression->evaluate(scope, locale);
        if (value)
            text += displayText(value.value(), locale);
        else if (errors)
            errors->push_back(value.error());
    }
    return text;
}

// Parses on every call; to evaluate the same text repeatedly, keep the parsed Template instead.
Outcome<QString> evaluateTemplate(QStringView text, const ExpressionScope &scope,
                                  const ExpressionLocale &locale, const QString &objectName)
{
    Outcome<Template> parsed = Template::parse(text, objectName);
    if (!parsed)
        return parsed.error();
    return parsed.value().evaluate(scope, locale);
}

} // namespace orvan
