/*
 * Drives the expression language end to end: text is parsed with Expression::parse, evaluated
 * against a TestScope that supplies names, page numbers and a fixed clock, and the resulting Value
 * or German error message is compared. Table-driven cases cover precedence, text joining,
 * comparisons, date arithmetic on day serials and the built-in functions. Further cases pin error
 * positions, short-circuiting, reuse of one parsed Expression, the nesting limit and brace
 * templates through evaluateTemplate. ExpressionLocale::german() yields comma decimals and dotted
 * dates; without it the other written forms appear.
 */
#include "expression.h"

#include <gtest/gtest.h>

#include <QHash>

#include <ostream>

namespace orvan {

// Lets gtest print a Value in failure messages, e.g. Text("Anna") or Number(4). The names array is
// indexed by the numeric Value::Type, so its order must follow the enum. Any non-null, non-text
// value, dates included, is printed through numberValue(), so a date shows as its day serial.
void PrintTo(const Value &value, std::ostream *os)
{
    static const char *const names[] = {"Null", "Text", "Number", "Boolean", "Date"};
    *os << names[static_cast<int>(value.type())] << '(';
    if (value.type() == Value::Type::Text)
        *os << '"' << value.textValue().toStdString() << '"';
    else if (!value.isNull())
        *os << value.numberValue();
    *os << ')';
}

namespace {

// T takes UTF-16 literals so names and texts containing umlauts or ß are built exactly.
Value T(const char16_t *text)
{
    return Value::text(QString::fromUtf16(text));
}
Value N(double number)
{
    return Value::number(number);
}
Value B(bool flag)
{
    return Value::boolean(flag);
}

// Fixed page 3 of 5 and a fixed clock make results of Page(), PageCount(), Now() and Today()
// predictable.
struct TestScope : ExpressionScope
{
    QHash<QString, Value> values;
    // Counts every lookup; it is mutable because lookup is const.
    mutable int lookups = 0;

    std::optional<Value> lookup(QStringView name) const override
    {
        ++lookups;
        // An unknown name yields nullopt, which evaluation reports as "unbekannter Name"; a
        // present but null Value such as Rabatt counts as found.
        const auto it = values.constFind(name.toString());
        if (it == values.cend())
            return std::nullopt;
        return *it;
    }
    int currentPage() const override { return 3; }
    int pageCount() const override { return 5; }
    QDateTime now() const override { return QDateTime(QDate(2024, 12, 24), QTime(18, 30)); }
};

// Dotted names such as Anzahl.Gäste are single hash keys. Rabatt is null to exercise null in +, =,
// Empty and Val, and Datum is 1 March 2024 so date arithmetic crosses 29 February of a leap year.
TestScope receiptScope()
{
    TestScope scope;
    scope.values = {
        {QStringLiteral("Anzahl.Gäste"), N(4)},
        {QStringLiteral("Firma.Straße"), T(u"Hauptstraße 5")},
        {QStringLiteral("Auftrag.Netto.Summe"), N(1234.5)},
        {QStringLiteral("Tisch.Nr"), N(12)},
        {QStringLiteral("Kellner"), T(u"  Anna  ")},
        {QStringLiteral("Rabatt"), Value()},
        {QStringLiteral("Storniert"), B(false)},
        {QStringLiteral("Datum"), Value::fromDate(QDate(2024, 3, 1))},
    };
    return scope;
}

// A parse failure is returned as the error outcome, so callers handle both stages through one
// Outcome.
Outcome<Value> run(const QString &text, const ExpressionScope &scope)
{
    const Outcome<Expression> parsed = Expression::parse(text, QStringLiteral("Test"));
    if (!parsed)
        return parsed.error();
    return parsed.value().evaluate(scope, ExpressionLocale::german());
}

struct Case
{
    const char16_t *expression;
    Value expected;
};

TEST(Expression, EvaluatesTable)
{
    const TestScope scope = receiptScope();
    // Worked values: 7 Mod 3 + 17 % 5 is 1 + 2 = 3, and -7 mod 3 is -1, so the remainder takes the
    // dividend's sign. Datum - Date("01.01.2024") is 31 + 29 = 60 days. Round(2.5) and Round(-2.5)
    // give 3 and -3, rounding halves away from zero. Rabatt + 5 gives 5, so null adds as zero.
    const Case cases[] = {
        // literals and names
        {u"42", N(42)},
        {u".5", N(0.5)},
        {u"'ein ''Zitat'''", T(u"ein 'Zitat'")},
        {u"\"Er sagt \"\"Hallo\"\"\"", T(u"Er sagt \"Hallo\"")},
        {u"tRUE", B(true)},
        {u"Anzahl.Gäste", N(4)},
        {u"Firma.Straße", T(u"Hauptstraße 5")},
        {u"Rabatt", Value()},
        // precedence: * before +, unary minus binds tightest, & below +
        {u"2 + 3 * 4", N(14)},
        {u"(2 + 3) * 4", N(20)},
        {u"10 - 4 - 3", N(3)},
        {u"-2 * -3", N(6)},
        {u"7 Mod 3 + 17 % 5", N(3)},
        {u"-7 mod 3", N(-1)},
        {u"\"Summe: \" & 1 + 2", T(u"Summe: 3")},
        {u"1 + 2 = 3", B(true)},
        {u"not 1 = 2 and 2 > 1", B(true)},
        {u"True or False and False", B(true)},
        {u"(True or False) and False", B(false)},
        {u"!False && True || False", B(true)},
        // + joins text when either side is text; numbers use the locale
        {u"\"Tisch \" + Tisch.Nr", T(u"Tisch 12")},
        {u"2.5 + \"\"", T(u"2,5")},
        {u"0.1 + 0.2 & \"\"", T(u"0,3")},
        {u"Rabatt + 5", N(5)},
        // comparisons
        {u"\"Abc\" < \"abc\"", B(true)},
        {u"\"10\" < \"9\"", B(true)},
        {u"10 < 9", B(false)},
        {u"2 <> 2.0", B(false)},
        {u"3 != 4", B(true)},
        {u"Rabatt = 0 and Rabatt = \"\"", B(true)},
        {u"Datum > Date(\"29.02.2024\")", B(true)},
        // dates are days; a date plus days stays a date
        {u"Datum - Date(\"01.01.2024\")", N(60)},
        {u"FormatDate(Datum + 30)", T(u"31.03.2024")},
        {u"FormatDate(Datum - 1, \"d. MMMM yyyy\")", T(u"29. Februar 2024")},
        {u"FormatDate(Date(\"2024-03-01 07:05\"), \"dd.MM.yy HH:mm\")", T(u"01.03.24 07:05")},
        {u"DateStr(Date(2024, 12, 31))", T(u"31.12.2024")},
        {u"FormatTime(Now())", T(u"18:30:00")},
        {u"FormatTime(Now(), \"H.mm\") & \" Uhr\"", T(u"18.30 Uhr")},
        {u"Today() = Date(\"24.12.2024\")", B(true)},
        {u"Date(\"\")", Value()},
        {u"FormatDate(Rabatt)", T(u"")},
        {u"\"\" & Now()", T(u"24.12.2024 18:30:00")},
        // functions, case-insensitive names
        {u"If(Anzahl.Gäste > 2, \"Gruppe\", \"Paar\")", T(u"Gruppe")},
        {u"if(Storniert, 1, 2)", N(2)},
        {u"Empty(Rabatt) and Empty(\"  \") and Empty(0) and not Empty(\"x\")", B(true)},
        {u"Len(\"Straße\")", N(6)},
        {u"LEN(Tisch.Nr * 10)", N(3)},
        {u"Left(\"Kellner\", 4) & Right(\"Kellner\", 3)", T(u"Kellner")},
        {u"Left(\"ab\", 10) & Left(\"ab\", -1)", T(u"ab")},
        {u"Mid(\"Kellnerin\", 4, 3)", T(u"lne")},
        {u"Mid(\"Kellnerin\", 8)", T(u"in")},
        {u"Mid(\"abc\", 10)", T(u"")},
        {u"Upper(\"straße\") & Lower(\"ÄÖÜ\")", T(u"STRASSEäöü")},
        {u"\"[\" & Trim(Kellner) & \"]\"", T(u"[Anna]")},
        {u"Str(2.5)", T(u"2,5")},
        {u"Str(1234.5, 2)", T(u"1234,50")},
        {u"Str$(3.14159, 2, 8)", T(u"    3,14")},
        {u"Str(-0.004, 2)", T(u"0,00")},
        {u"FStr(Auftrag.Netto.Summe)", T(u"1.234,50")},
        {u"FStr(-1234567.891, 2)", T(u"-1.234.567,89")},
        {u"FormatNumber(999.5, 0)", T(u"1.000")},
        {u"FStr(2.675, 2)", T(u"2,68")},
        {u"Round(2.5) & \" \" & Round(-2.5) & \" \" & Round(1.005, 2)", T(u"3 -3 1,01")},
        {u"Round(1234, -2)", N(1200)},
        {u"Abs(-3.5)", N(3.5)},
        {u"Min(3, 1, 2) + Max(3, 1, 2)", N(4)},
        {u"Max(\"Anna\", \"Bernd\")", T(u"Bernd")},
        {u"Page() & \"/\" & PageCount()", T(u"3/5")},
        // Val takes either decimal separator, grouping when unambiguous
        {u"Val(\"12,5\") + Val(\"12.5\")", N(25)},
        {u"Val(\"1.234,56\")", N(1234.56)},
        {u"Val(\"1,234.56\")", N(1234.56)},
        {u"Val(\"1.234.567\")", N(1234567)},
        {u"Val(\" -3 \") + Val(\"\") + Val(Rabatt)", N(-3)},
    };
    // ASSERT ends the test at the first case that fails outright, printing its error; a wrong
    // result only records a failure and continues.
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.expression);
        const Outcome<Value> result = run(text, scope);
        ASSERT_TRUE(result.ok()) << text.toStdString() << " → "
                                 << result.error().toString().toStdString();
        EXPECT_EQ(result.value(), c.expected) << text.toStdString();
    }
}

struct ErrorCase
{
    const char16_t *expression;
    const char16_t *error;
};

TEST(Expression, ReportsParseErrorsWithPosition)
{
    // Positions are 1-based: in the first case Lenn starts at character 14. At end of input the
    // position is one past the last character, so three spaces and "1 +" both report 4. "1 < 2 <
    // 3" fails because comparisons do not chain.
    const ErrorCase cases[] = {
        {u"Len(\"abc\") + Lenn(Name)", u"Zeichen 14: unbekannte Funktion \"Lenn\""},
        {u"", u"Zeichen 1: leerer Ausdruck"},
        {u"   ", u"Zeichen 4: leerer Ausdruck"},
        {u"1 +", u"Zeichen 4: Ausdruck unvollständig"},
        {u"1 + * 2", u"Zeichen 5: Ausdruck erwartet, nicht \"*\""},
        {u"(1 + 2", u"Zeichen 7: \")\" erwartet"},
        {u"1 + 2)", u"Zeichen 6: Operator oder Ende erwartet, nicht \")\""},
        {u"Tisch Nr", u"Zeichen 7: Operator oder Ende erwartet, nicht \"Nr\""},
        {u"1 < 2 < 3", u"Zeichen 7: Operator oder Ende erwartet, nicht \"<\""},
        {u"\"offen", u"Zeichen 1: Text ohne schließendes Anführungszeichen"},
        {u"Summe # 2", u"Zeichen 7: unerwartetes Zeichen \"#\""},
        {u"12ab", u"Zeichen 3: ungültige Zahl \"12a\""},
        {u"1 and or 2", u"Zeichen 7: Ausdruck erwartet, nicht \"or\""},
        {u"Left(\"abc\")", u"Zeichen 1: \"Left\" erwartet 2 Argumente, nicht 1"},
        {u"Mid(\"abc\", 1, 2, 3)", u"Zeichen 1: \"Mid\" erwartet 2 bis 3 Argumente, nicht 4"},
        {u"Now(1)", u"Zeichen 1: \"Now\" erwartet keine Argumente, nicht 1"},
        {u"Max()", u"Zeichen 1: \"Max\" erwartet mindestens 1 Argument, nicht 0"},
        {u"Date(2024, 1)", u"Zeichen 1: \"Date\" erwartet 1 oder 3 Argumente, nicht 2"},
        {u"If(1 2)", u"Zeichen 6: \",\" oder \")\" erwartet, nicht \"2\""},
    };
    for (const ErrorCase &c : cases) {
        const QString text = QString::fromUtf16(c.expression);
        const Outcome<Expression> parsed = Expression::parse(text, QStringLiteral("Kopfzeile"));
        ASSERT_FALSE(parsed.ok()) << text.toStdString();
        EXPECT_EQ(parsed.error().toString(),
                  u"Objekt \"Kopfzeile\", " + QString::fromUtf16(c.error))
            << text.toStdString();
    }
}

TEST(Expression, ReportsEvaluationErrorsWithPosition)
{
    const TestScope scope = receiptScope();
    // Every case parses and fails only when evaluated. In "1 + Anzahl.Gäste / (Rabatt)" character
    // 18 is the slash, so a null divisor counts as zero; in Str(1, 11) character 8 is the second
    // argument.
    const ErrorCase cases[] = {
        {u"Summe * 2", u"Zeichen 1: unbekannter Name \"Summe\""},
        {u"1 + Anzahl.Gäste / (Rabatt)", u"Zeichen 18: Division durch null"},
        {u"5 mod 0", u"Zeichen 3: Division durch null"},
        {u"2 * \"drei\"", u"Zeichen 5: Zahl erwartet, nicht Text"},
        {u"-Kellner", u"Zeichen 2: Zahl erwartet, nicht Text"},
        {u"Tisch.Nr = \"12\"", u"Zeichen 10: Zahl und Text können nicht verglichen werden"},
        {u"If(Tisch.Nr, 1, 2)", u"Zeichen 4: Wahrheitswert erwartet, nicht Zahl"},
        {u"Storniert or 1", u"Zeichen 14: Wahrheitswert erwartet, nicht Zahl"},
        {u"Val(\"zwölf\")", u"Zeichen 5: \"zwölf\" ist keine Zahl"},
        {u"Date(\"31.02.2024\")", u"Zeichen 6: \"31.02.2024\" ist kein gültiges Datum"},
        {u"Date(2024, 2, 30)", u"Zeichen 1: kein gültiges Datum"},
        {u"FormatDate(\"heute\")", u"Zeichen 12: Datum erwartet, nicht Text"},
        {u"Str(1, 11)", u"Zeichen 8: Nachkommastellen müssen zwischen 0 und 10 liegen"},
    };
    for (const ErrorCase &c : cases) {
        const QString text = QString::fromUtf16(c.expression);
        const Outcome<Expression> parsed = Expression::parse(text, QStringLiteral("Fuß"));
        ASSERT_TRUE(parsed.ok()) << text.toStdString();
        const Outcome<Value> result = parsed.value().evaluate(scope, ExpressionLocale::german());
        ASSERT_FALSE(result.ok()) << text.toStdString();
        EXPECT_EQ(result.error().toString(), u"Objekt \"Fuß\", " + QString::fromUtf16(c.error))
            << text.toStdString();
    }
}

TEST(Expression, EvaluatesOnlyTheTakenBranch)
{
    const TestScope scope = receiptScope();
    // Each untaken part would divide by zero or look up the unknown Unbekannt, so getting 1 shows
    // If evaluates only its chosen branch and and/or stop once the left side decides.
    for (const char16_t *text : {u"If(True, 1, 1 / 0)", u"If(False, Unbekannt, 1)",
                                 u"If(False or Rabatt = 0, 1, Unbekannt)",
                                 u"If(False and Unbekannt, 0, 1)", u"If(True or 1 / 0, 1, 0)"}) {
        const Outcome<Value> result = run(QString::fromUtf16(text), scope);
        ASSERT_TRUE(result.ok()) << QString::fromUtf16(text).toStdString() << " → "
                                 << result.error().toString().toStdString();
        EXPECT_EQ(result.value(), N(1));
    }
}

TEST(Expression, ParsedOnceServesManyRecordsAndCopies)
{
    const Outcome<Expression> parsed =
        Expression::parse(QStringLiteral("Menge * Preis"), QStringLiteral("Position"));
    ASSERT_TRUE(parsed.ok());
    // Evaluating a copy checks that a copied Expression keeps a usable tree and its object name.
    const Expression copy = parsed.value();
    TestScope scope;
    for (int menge = 1; menge <= 3; ++menge) {
        scope.values[QStringLiteral("Menge")] = N(menge);
        scope.values[QStringLiteral("Preis")] = N(2.5);
        const Outcome<Value> result = copy.evaluate(scope);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value(), N(menge * 2.5));
    }
    // Three records times two names is six lookups, so nothing is cached between evaluations.
    EXPECT_EQ(scope.lookups, 6);
    EXPECT_EQ(copy.objectName(), QStringLiteral("Position"));
}

TEST(Expression, RefusesNestingThatWouldExhaustTheStack)
{
    const TestScope scope;
    // 500 nested parentheses, 500 prefix minus signs and 5000 chained additions are all refused by
    // parse, while the 500-addition chain below is accepted and sums to 501.
    const QString parens = QString(500, u'(') + u'1' + QString(500, u')');
    const QString minus = QString(500, u'-') + u'1';
    QString chain = QStringLiteral("1");
    for (int i = 0; i < 5000; ++i)
        chain += QStringLiteral("+1");
    for (const QString &text : {parens, minus, chain}) {
        const Outcome<Expression> parsed = Expression::parse(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().message, QStringLiteral("Ausdruck zu tief verschachtelt"));
    }
    QString fine = QStringLiteral("1");
    for (int i = 0; i < 500; ++i)
        fine += QStringLiteral("+1");
    const Outcome<Expression> parsed = Expression::parse(fine);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().evaluate(scope).value(), N(501));
}

TEST(ExpressionTemplate, JoinsPlaceholders)
{
    const TestScope scope = receiptScope();
    // Each {…} is evaluated and written in German form, so 4 / 8 prints as 0,5. Doubled braces
    // write one literal brace, a brace inside quotes does not end a placeholder, and null or empty
    // values write nothing.
    const struct
    {
        const char16_t *text;
        const char16_t *expected;
    } cases[] = {
        {u"Tisch {Tisch.Nr} – {Str(Auftrag.Netto.Summe, 2)} €", u"Tisch 12 – 1234,50 €"},
        {u"{Anzahl.Gäste / 8} Tafeln", u"0,5 Tafeln"},
        {u"{{Tisch}} {{{Tisch.Nr}}}", u"{Tisch} {12}"},
        {u"{Left(\"}{\", 1)}", u"}"},
        {u"Rabatt: [{Rabatt}] {If(Storniert, \"STORNO\", \"\")}", u"Rabatt: [] "},
        {u"Seite {Page()} von { PageCount() }", u"Seite 3 von 5"},
        {u"ohne Platzhalter", u"ohne Platzhalter"},
        {u"", u""},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const Outcome<QString> result =
            evaluateTemplate(text, scope, ExpressionLocale::german(), QStringLiteral("Kopf"));
        ASSERT_TRUE(result.ok()) << text.toStdString() << " → "
                                 << result.error().toString().toStdString();
        EXPECT_EQ(result.value(), QString::fromUtf16(c.expected)) << text.toStdString();
    }
}

TEST(ExpressionTemplate, ReportsErrorsAtTheirColumnInTheWholeText)
{
    const TestScope scope = receiptScope();
    // Columns count from the start of the whole template: Lenn starts at 19, an unclosed or
    // unmatched brace is reported at its own column 7, and the empty {} at 7, just after its
    // brace.
    const ErrorCase cases[] = {
        {u"Tisch {Tisch.Nr} {Lenn(1)}", u"Zeichen 19: unbekannte Funktion \"Lenn\""},
        {u"Summe {Summe}", u"Zeichen 8: unbekannter Name \"Summe\""},
        {u"Tisch {Tisch.Nr", u"Zeichen 7: \"{\" ohne schließendes \"}\""},
        {u"Tisch }", u"Zeichen 7: \"}\" ohne \"{\" (für die Klammer selbst \"}}\" schreiben)"},
        {u"leer {}", u"Zeichen 7: leerer Ausdruck"},
    };
    for (const ErrorCase &c : cases) {
        const QString text = QString::fromUtf16(c.expression);
        const Outcome<QString> result =
            evaluateTemplate(text, scope, ExpressionLocale::german(), QStringLiteral("Kopf"));
        ASSERT_FALSE(result.ok()) << text.toStdString();
        EXPECT_EQ(result.error().toString(), u"Objekt \"Kopf\", " + QString::fromUtf16(c.error))
            << text.toStdString();
    }
}

TEST(Expression, LocaleDecidesTheWrittenForm)
{
    const TestScope scope = receiptScope();
    // One parsed Expression gives 1.234.500,00, 01.03.2024 and 0,5 in German but 1,234,500.00,
    // 2024-03-01 and 0.5 by default; the locale changes only how values are written.
    const Outcome<Expression> parsed = Expression::parse(
        QStringLiteral("FStr(Auftrag.Netto.Summe * 1000) & \" \" & Datum & \" \" & 0.5"));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().evaluate(scope, ExpressionLocale::german()).value(),
              T(u"1.234.500,00 01.03.2024 0,5"));
    EXPECT_EQ(parsed.value().evaluate(scope).value(), T(u"1,234,500.00 2024-03-01 0.5"));
}

TEST(ExpressionValue, DateSerialsFollowTheSuiteConvention)
{
    // Serial 0 is 30 December 1899; 1 January 1900 is day 2 and 18:00 adds 0.75, giving 2.75.
    // Conversely 45650.5 is noon on 24 December 2024.
    EXPECT_EQ(Value::fromDate(QDate(1899, 12, 30)), Value::date(0));
    EXPECT_EQ(Value::fromDateTime(QDateTime(QDate(1900, 1, 1), QTime(18, 0))), Value::date(2.75));
    EXPECT_EQ(Value::date(45650.5).toDateTime(), QDateTime(QDate(2024, 12, 24), QTime(12, 0)));
    // An invalid QDate becomes a null Value, not a serial.
    EXPECT_TRUE(Value::fromDate(QDate()).isNull());
}

} // namespace
} // namespace orvan
