#pragma once

#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvan {

// A value of the layout expression language. Dates follow the suite's
// convention (days since 1899-12-30, the time of day as the fraction) so that
// date arithmetic is plain number arithmetic.
class Value
{
public:
    enum class Type { Null, Text, Number, Boolean, Date };

    Value() = default;
    static Value text(QString text);
    static Value number(double number);
    static Value boolean(bool flag);
    static Value date(double serial);
    // Invalid date/time values give Null: an unset date field prints empty.
    static Value fromDateTime(const QDateTime &dateTime);
    static Value fromDate(QDate date);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    // Meaningful for Text only.
    const QString &textValue() const { return m_text; }
    // Meaningful for Number, Boolean (0/1) and Date (the serial).
    double numberValue() const { return m_number; }
    bool boolValue() const { return m_number != 0; }
    QDateTime toDateTime() const;

    friend bool operator==(const Value &, const Value &) = default;

private:
    Type m_type = Type::Null;
    double m_number = 0;
    QString m_text;
};

// The regional settings that numbers and dates are written with. Passed to
// every evaluation instead of read from the machine, so that a layout prints
// the same on the print server as in the designer's preview.
struct ExpressionLocale
{
    QChar decimalSeparator = u'.';
    QChar groupSeparator = u',';
    QString dateFormat = QStringLiteral("yyyy-MM-dd");
    QString timeFormat = QStringLiteral("HH:mm:ss");
    // Month and day names for MMMM/dddd patterns.
    QLocale names = QLocale::c();

    static ExpressionLocale german();
    static ExpressionLocale fromLocale(const QLocale &locale);
};

// Where names in expressions come from: the report engine serves variables,
// data fields and the page counters through one of these.
struct ExpressionScope
{
    virtual ~ExpressionScope() = default;
    // nullopt: the name is unknown (an error in the layout). A known field
    // without a value is Value().
    virtual std::optional<Value> lookup(QStringView name) const = 0;
    virtual int currentPage() const { return 0; }
    virtual int pageCount() const { return 0; }
    // Overridden by previews and tests that need a fixed clock.
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

struct ExpressionError
{
    QString objectName;
    int column = 0; // 1-based, in the text the author typed
    QString message;

    // Objekt "Kopfzeile", Zeichen 12: unbekannte Funktion "Lenn"
    QString toString() const;
};

// Either a result or the error that prevented it; nothing in this API throws.
template <typename T> class Outcome
{
public:
    Outcome(T value) : m_value(std::move(value)) {}
    Outcome(ExpressionError error) : m_error(std::move(error)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only after ok().
    const T &value() const { return *m_value; }
    const ExpressionError &error() const { return m_error; }

private:
    std::optional<T> m_value;
    ExpressionError m_error;
};

// One expression, parsed once and evaluated for every record and page.
// Copies share the immutable tree.
class Expression
{
public:
    struct Node;

    Expression() = default;
    static Outcome<Expression> parse(QStringView text, const QString &objectName = {});
    Outcome<Value> evaluate(const ExpressionScope &scope,
                            const ExpressionLocale &locale = {}) const;

    const QString &objectName() const { return m_objectName; }

private:
    friend class Template;
    // columnOffset: where the expression starts inside a placeholder text.
    static Outcome<Expression> parse(QStringView text, const QString &objectName, int columnOffset);

    std::shared_ptr<const Node> m_root;
    QString m_objectName;
};

// A text with {expression} placeholders; {{ and }} are literal braces.
class Template
{
public:
    static Outcome<Template> parse(QStringView text, const QString &objectName = {});
    Outcome<QString> evaluate(const ExpressionScope &scope,
                              const ExpressionLocale &locale = {}) const;
    // For printing: a placeholder that fails prints nothing and the rest of
    // the text still appears; the failures are handed back for the log.
    QString evaluateLeniently(const ExpressionScope &scope, const ExpressionLocale &locale,
                              std::vector<ExpressionError> *errors) const;

private:
    struct Part
    {
        QString literal;
        std::optional<Expression> expression;
    };
    std::vector<Part> m_parts;
};

// Parses and evaluates in one go; for texts printed once.
Outcome<QString> evaluateTemplate(QStringView text, const ExpressionScope &scope,
                                  const ExpressionLocale &locale = {},
                                  const QString &objectName = {});

// How a value appears in printed text: numbers without grouping and without
// trailing zeros, dates in the locale's format (with the time when it has one).
QString displayText(const Value &value, const ExpressionLocale &locale);

} // namespace orvan
