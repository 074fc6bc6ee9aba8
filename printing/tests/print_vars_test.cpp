/*
 * Tests how DefinePrintValues, DefineFirmendaten and the sums routines turn print documents into
 * named variables and fields for a print engine; the documents are orders, waiter revenue reports
 * and kitchen tickets. RecordingEngine runs a callback inside Print, so that a document is
 * current, and records every DoDefine call with its name, type name and text. Defined looks those
 * records up by name. request and orderVariables wrap this for one record position and one define
 * kind, and the tables compare the German-formatted texts. The final test lists every definition
 * for station XML files and compares the listing line by line with expected TSV files.
 */
#include "ovgastro_print_vars.h"
#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "print_daten_kitchen.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace orvan;

namespace {

// Built on the first call and then shared by every test. All expected texts below use its comma
// separator and day.month.year dates.
const FormatSettings &de()
{
    static const FormatSettings settings = FormatSettings::german();
    return settings;
}

// One cent is 100 Money units, since a unit is 0.0001; cents(1190) is 11.90.
Money cents(qint64 value)
{
    return Money::fromUnits(value * 100);
}

// std::optional::value throws if the date is invalid, so a bad date in a test ends that test with
// an exception.
TDateTime at(int y, int mo, int d, int h = 0, int mi = 0)
{
    return EncodeDateTime(y, mo, d, h, mi).value();
}

// ---------------------------------------------------------------------------
// An engine that keeps what it is given, in order

struct Definition
{
    // field is true when the engine was asked for a field rather than a variable. type holds the
    // PrintVarTypeName of the numeric type passed in.
    bool field = false;
    QString name;
    QString type;
    QString value;
};

// Definitions are appended in call order, so tests can check order and count as well as values.
class RecordingEngine : public TOrvanPrintEngine
{
public:
    // Runs body with a clone of document as the current document, as a
    // print does.
    void During(const TPrintDaten &document, const std::function<void()> &body)
    {
        // m_body has to be set before Print, because Print reaches DoPrint, which runs it. Every
        // print-data request gets an empty TPrintData. m_body is cleared afterwards so that a
        // later Print runs nothing.
        m_body = body;
        SetPrintDataCallback([](qint32) { return std::make_unique<TPrintData>(); });
        Print(nullptr, 1, document, 0, 0);
        m_body = nullptr;
    }

    std::vector<Definition> definitions;

protected:
    // Returning true reports the print as done; the recorded definitions are the only thing the
    // tests look at.
    bool DoPrint(QWidget *, qint32, TPrintData *, qint32) override
    {
        if (m_body)
            m_body();
        return true;
    }
    int DoDefine(bool field, const QString &name, quint32 type, const QString &text) override
    {
        definitions.push_back({field, name, PrintVarTypeName(type), text});
        return 0;
    }

private:
    std::function<void()> m_body;
};

// What one request defined, looked up by name.
class Defined
{
public:
    explicit Defined(std::vector<Definition> list) : m_list(std::move(list)) {}

    bool has(const QString &name) const { return find(name) != nullptr; }
    // A missing name fails the test and returns a placeholder, so the surrounding comparison fails
    // too instead of matching an expected empty text.
    QString operator[](const QString &name) const
    {
        const Definition *d = find(name);
        if (!d) {
            ADD_FAILURE() << "not defined: " << name.toStdString();
            return QStringLiteral("<undefined>");
        }
        return d->value;
    }
    // Unlike operator[], an unknown name gives empty text without recording a failure.
    QString type(const QString &name) const
    {
        const Definition *d = find(name);
        return d ? d->type : QString();
    }
    const std::vector<Definition> &list() const { return m_list; }

private:
    // Linear search where the first match wins, so a later definition with the same name is never
    // returned.
    const Definition *find(const QString &name) const
    {
        for (const Definition &d : m_list) {
            if (d.name == name)
                return &d;
        }
        return nullptr;
    }

    std::vector<Definition> m_list;
};

// A fresh engine for each call keeps the definitions of different requests apart. The sums passed
// in are a default TPrintSummen.
Defined request(const TPrintDaten &document, qint32 kind, qint32 defineKind, qint32 position = 0)
{
    RecordingEngine engine;
    engine.During(document, [&] {
        DefinePrintValues(defineKind, engine, kind, TPrintSummen(), position, de());
    });
    return Defined(engine.definitions);
}

// Variables for the order at one position, requested with KindRechnung.
Defined orderVariables(const TOwnAuftragPrintDaten &order, qint32 position = 0)
{
    return request(order, KindRechnung, TOrvanPrintEngine::DefineVariable, position);
}

using Expected = std::map<QString, QString>;

// Every expected name goes through operator[], so a missing variable is a failure rather than a
// silent match with an empty text.
void expectValues(const Defined &defined, const Expected &expected, const std::string &label)
{
    for (const auto &[name, value] : expected)
        EXPECT_EQ(defined[name], value) << label << ": " << name.toStdString();
}

// The path is the ORVAN_SOURCE_DIR prefix plus the data folder. If the file cannot be opened, a
// failure is recorded and readAll gives empty bytes, so parsing fails afterwards as well.
QByteArray stationText(const QString &name)
{
    QFile file(QStringLiteral(ORVAN_SOURCE_DIR "/printing/tests/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "fixture missing: " << name.toStdString();
    return file.readAll();
}

// A gross order of 11.90 with the standard rate.
TOwnAuftragPrintDaten grossOrder()
{
    // 11.90 gross on rate 1 at 19 % means 10.00 net and 1.90 tax. Rate 2 at 7 % is installed but
    // has no line. Each test changes a copy of this base order.
    TOwnAuftragPrintDaten order;
    order.ReNr = 1877;
    order.ReDatum = at(2026, 12, 12, 18, 42);
    order.UmsatzBrutto = cents(1190);
    order.Steuerdaten.Add(1, cents(1190), 19);
    order.MwSt.Add(1, QStringLiteral("MwSt. 19 %"), true, 19);
    order.MwSt.Add(2, QStringLiteral("MwSt. 7 %"), false, 7);
    return order;
}

// ---------------------------------------------------------------------------
// Company

TEST(PrintVarsCompany, TillNumberAndNames)
{
    // Kasse −1 writes empty text, while 0 and 2 write their numbers. Company data always defines
    // 16 definitions, and all of them are variables.
    const struct
    {
        qint32 kasse;
        const char *expected;
    } rows[] = {{-1, ""}, {0, "0"}, {2, "2"}};
    for (const auto &row : rows) {
        TOwnFirmendaten firma;
        firma.Kasse = row.kasse;
        firma.Homepage = QStringLiteral("www.da-marco.example");
        RecordingEngine engine;
        DefineFirmendaten(engine, firma, de());
        const Defined defined(engine.definitions);
        EXPECT_EQ(defined[QStringLiteral("Firmendaten.Kasse")], QLatin1StringView(row.expected))
            << row.kasse;
        EXPECT_EQ(defined[QStringLiteral("Währung")], QStringLiteral("€"));
        EXPECT_EQ(defined[QStringLiteral("Firmendaten.Web")], firma.Homepage);
        EXPECT_EQ(defined.list().size(), 16u);
        for (const Definition &d : defined.list())
            EXPECT_FALSE(d.field) << d.name.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Order header

TEST(PrintVarsOrder, InvoiceInterimBillAndCancellation)
{
    // The sign of ReNr picks the type. A positive number is a Rechnung; zero is a Zwischenrechnung
    // with no number or code texts; a negative number is a Storno showing the magnitude with
    // IsStorno 1. The code39 text wraps the number in asterisks, and the code93 text is the bare
    // number.
    const struct
    {
        qint32 reNr;
        const char *typ, *nummer, *storno, *code39, *code93;
    } rows[] = {
        {1877, "Rechnung", "1877", "0", "*1877*", "1877"},
        {0, "Zwischenrechnung", "", "0", "", ""},
        {-57, "Storno", "57", "1", "*57*", "57"},
    };
    for (const auto &row : rows) {
        TOwnAuftragPrintDaten order = grossOrder();
        order.ReNr = row.reNr;
        const Defined v = orderVariables(order);
        const std::string label = std::to_string(row.reNr);
        expectValues(v,
                     {{"Auftrag.ReTyp", row.typ},
                      {"Auftrag.ReNummer", row.nummer},
                      {"Auftrag.IsStorno", row.storno},
                      {"Auftrag.ReNr3of9", row.code39},
                      {"Auftrag.ReNrCODE93", row.code93}},
                     label);
        EXPECT_EQ(v.type(QStringLiteral("Auftrag.ReNr3of9")), QStringLiteral("code39"));
        EXPECT_EQ(v.type(QStringLiteral("Auftrag.ReNrCODE93")), QStringLiteral("code93"));
        EXPECT_EQ(v.type(QStringLiteral("Auftrag.IsStorno")), QStringLiteral("boolean"));
    }
}

TEST(PrintVarsOrder, Taxes)
{
    // Tax amounts and totals have two decimals and rates have one. Slots 1 to 8 exist; a slot with
    // no installed rate has empty identifier, rate and name, while its BrutSt stays 0,00.
    const struct
    {
        const char *name;
        std::function<void(TOwnAuftragPrintDaten &)> change;
        Expected expected;
    } rows[] = {
        {"gross 19 %",
         [](TOwnAuftragPrintDaten &) {},
         {{"Auftrag.Steuer.Kennzeichen1", "1"},
          {"Auftrag.Steuer.Wert1", "1,90"},
          {"Auftrag.Steuer.Proz1", "19,0"},
          {"Auftrag.Steuer.Name1", "MwSt. 19 %"},
          {"Auftrag.Summe.BrutSt1", "11,90"},
          {"Auftrag.Summe.Netto", "10,00"},
          // Rate 2 exists but has no line: no tax, its own rate.
          {"Auftrag.Steuer.Kennzeichen2", "2"},
          {"Auftrag.Steuer.Wert2", ""},
          {"Auftrag.Steuer.Proz2", "7,0"},
          {"Auftrag.Summe.BrutSt2", "0,00"},
          {"Auftrag.Steuer.Kennzeichen3", ""},
          {"Auftrag.Steuer.Proz3", ""},
          {"Auftrag.Steuer.Name3", ""},
          {"Auftrag.Summe.BrutSt8", "0,00"}}},
        {"net 19 %",
         [](TOwnAuftragPrintDaten &o) {
             // In a net order the line amount is net: 10.00 at 19 % gives 1.90 tax and 11.90
             // gross, the same totals as the gross base.
             o.Nettoauftrag = true;
             o.Steuerdaten.Clear();
             o.Steuerdaten.Add(1, cents(1000), 19);
         },
         {{"Auftrag.Steuer.Wert1", "1,90"},
          {"Auftrag.Summe.BrutSt1", "11,90"},
          {"Auftrag.Summe.Netto", "10,00"}}},
        {"negative rate: the line's amount is the tax at 7 %",
         [](TOwnAuftragPrintDaten &o) {
             // With a negative rate the line amount is the tax itself. 0.70 at 7 % means 10.00
             // net, so the gross is 10.70 and the rate keeps its minus sign.
             o.UmsatzBrutto = cents(1070);
             o.Steuerdaten.Clear();
             o.Steuerdaten.Add(2, cents(70), -7);
         },
         {{"Auftrag.Steuer.Wert2", "0,70"},
          {"Auftrag.Steuer.Proz2", "-7,0"},
          {"Auftrag.Summe.BrutSt2", "10,70"},
          {"Auftrag.Summe.Netto", "10,00"},
          {"Auftrag.Steuer.Proz1", "19,0"}}},
        {"identifier without a rate of the installation",
         [](TOwnAuftragPrintDaten &o) {
             // Identifier 3 has no installed rate. Its 10.70 gross still counts in BrutSt3, and
             // its 10.00 net adds to rate 1's 10.00 to make 20.00, but slot 3's identifier, tax
             // and rate texts stay empty.
             o.UmsatzBrutto = cents(2260);
             o.Steuerdaten.Add(3, cents(1070), 7);
         },
         {{"Auftrag.Summe.BrutSt3", "10,70"},
          {"Auftrag.Summe.Netto", "20,00"},
          {"Auftrag.Steuer.Kennzeichen3", ""},
          {"Auftrag.Steuer.Wert3", ""},
          {"Auftrag.Steuer.Proz3", ""}}},
        {"identifiers outside 1 to 8 count nowhere",
         [](TOwnAuftragPrintDaten &o) {
             // Lines with identifiers 9, 0 and −1 change neither the rate 1 tax nor the net total.
             o.Steuerdaten.Add(9, cents(500), 19);
             o.Steuerdaten.Add(0, cents(500), 19);
             o.Steuerdaten.Add(-1, cents(500), -19);
         },
         {{"Auftrag.Steuer.Wert1", "1,90"}, {"Auftrag.Summe.Netto", "10,00"}}},
        {"no tax lines: the net total is the discounted net",
         [](TOwnAuftragPrintDaten &o) {
             // With no tax lines the net total falls back to RabattNetto. Rate texts still come
             // from the installed MwSt entries.
             o.Steuerdaten.Clear();
             o.RabattNetto = cents(850);
         },
         {{"Auftrag.Summe.Netto", "8,50"},
          {"Auftrag.Summe.BrutSt1", "0,00"},
          {"Auftrag.Steuer.Wert1", ""},
          {"Auftrag.Steuer.Proz1", "19,0"}}},
        // 0.625 at 25 % holds exactly 0.125 of tax.
        {"tax on a half cent",
         [](TOwnAuftragPrintDaten &o) {
             // 6250 units are 0.625 gross. At 25 % the net is 0.50 and the tax 0.125, which rounds
             // half away from zero to 0.13.
             o.UmsatzBrutto = Money::fromUnits(6250);
             o.Steuerdaten.Clear();
             o.Steuerdaten.Add(1, Money::fromUnits(6250), 25);
         },
         {{"Auftrag.Steuer.Wert1", "0,13"}, {"Auftrag.Summe.Netto", "0,50"}}},
        {"negative tax on a half cent",
         [](TOwnAuftragPrintDaten &o) {
             // The negative mirror of the previous row: the tax −0.125 rounds to −0.13 and the
             // gross −0.625 rounds to −0.63.
             o.UmsatzBrutto = Money::fromUnits(-6250);
             o.Steuerdaten.Clear();
             o.Steuerdaten.Add(1, Money::fromUnits(-6250), 25);
         },
         {{"Auftrag.Steuer.Wert1", "-0,13"},
          {"Auftrag.Summe.BrutSt1", "-0,63"},
          {"Auftrag.Summe.Netto", "-0,50"}}},
    };
    // Each row starts from a fresh base order, so the changes of one row never leak into the next.
    for (const auto &row : rows) {
        TOwnAuftragPrintDaten order = grossOrder();
        row.change(order);
        expectValues(orderVariables(order), row.expected, row.name);
    }
}

TEST(PrintVarsOrder, DiscountAndTotals)
{
    // The discount is Rabatt percent of RabattAufBrutto, written with two decimals: 10 % of 25.00
    // is 2.50 and 7.5 % of 10.00 is 0.75. The percent uses the float format, so 10 is written
    // without decimals. A zero percent leaves both texts empty.
    const struct
    {
        const char *name;
        long double rabatt;
        Money aufBrutto;
        Expected expected;
    } rows[] = {
        {"none", 0, Money(), {{"Auftrag.RabattProz", ""}, {"Auftrag.Rabatt", ""}}},
        {"10 % of 25,00",
         10,
         cents(2500),
         {{"Auftrag.RabattProz", "10"}, {"Auftrag.Rabatt", "2,50"}}},
        {"7,5 % of 10,00",
         7.5L,
         cents(1000),
         {{"Auftrag.RabattProz", "7,5"}, {"Auftrag.Rabatt", "0,75"}}},
        // 0.125 exactly: half a cent rounds away from zero on both sides.
        {"half a cent", 10, Money::fromUnits(12500), {{"Auftrag.Rabatt", "0,13"}}},
        {"half a cent below zero", 10, Money::fromUnits(-12500), {{"Auftrag.Rabatt", "-0,13"}}},
    };
    for (const auto &row : rows) {
        TOwnAuftragPrintDaten order = grossOrder();
        order.Rabatt = row.rabatt;
        order.RabattAufBrutto = row.aufBrutto;
        expectValues(orderVariables(order), row.expected, row.name);
    }

    // Gesamt adds Auslagen to the gross, 11.90 + 2.50 = 14.40. The difference of −0.05 is written
    // separately and is not included.
    TOwnAuftragPrintDaten order = grossOrder();
    order.Auslagen = cents(250);
    order.Differenz = cents(-5);
    expectValues(orderVariables(order),
                 {{"Auftrag.Gesamt", "14,40"}, {"Auftrag.RechnungsDifferenz", "-0,05"}}, "due");
    // With every amount zero, Gesamt still writes 0,00, while a zero difference writes empty text.
    order.UmsatzBrutto = Money();
    order.Auslagen = Money();
    order.Differenz = Money();
    expectValues(orderVariables(order),
                 {{"Auftrag.Gesamt", "0,00"}, {"Auftrag.RechnungsDifferenz", ""}}, "nothing due");
}

TEST(PrintVarsOrder, PaymentsAndChange)
{
    using Line = std::pair<long double, long double>; // Zahlung, Kurs
    // The total due is 20.00 in every row. The rows show each payment converted through its rate:
    // 100 at rate 1 prints as 20,00 and at 0.8 as 25,00. Change is what the converted payments
    // exceed the total by. Slots with no payment are empty.
    const struct
    {
        const char *name;
        std::vector<Line> lines;
        Expected expected;
    } rows[] = {
        {"cash and voucher over 20,00",
         {{100, 1}, {20, 1}},
         {{"Auftrag.Rueckgeld", "4,00"},
          {"Auftrag.Zahlung.Art1", "Zahlung 1"},
          {"Auftrag.Zahlung.Curr1", "EUR"},
          {"Auftrag.Zahlung.Betrag1", "20,00"},
          {"Auftrag.Zahlung.Betrag2", "4,00"},
          {"Auftrag.Zahlung.Art3", ""},
          {"Auftrag.Zahlung.Betrag3", ""}}},
        {"paid exactly", {{100, 1}}, {{"Auftrag.Rueckgeld", ""}}},
        {"in a currency at 0,8", {{100, 0.8L}}, {{"Auftrag.Zahlung.Betrag1", "25,00"}}},
        // Division by a rate of 0 is never done.
        {"rate 0", {{100, 0}}, {{"Auftrag.Zahlung.Betrag1", ""}, {"Auftrag.Rueckgeld", ""}}},
        // The fifth row carries every further payment, and so does the change.
        {"six lines",
         {{20, 1}, {20, 1}, {20, 1}, {20, 1}, {10, 1}, {10, 1}},
         {{"Auftrag.Zahlung.Art5", "Zahlung 5, Zahlung 6"},
          {"Auftrag.Zahlung.Curr5", "EUR"},
          {"Auftrag.Zahlung.Betrag5", "4,00"},
          {"Auftrag.Zahlung.Betrag4", "4,00"},
          {"Auftrag.Rueckgeld", ""}}},
        {"seven lines over the total",
         {{20, 1}, {20, 1}, {20, 1}, {20, 1}, {20, 1}, {50, 1}, {5, 1}},
         {{"Auftrag.Zahlung.Art5", "Zahlung 5, Zahlung 6, Zahlung 7"},
          {"Auftrag.Zahlung.Betrag5", "15,00"},
          {"Auftrag.Rueckgeld", "11,00"}}},
        {"further lines at another rate", {{20, 1}, {20, 1}, {20, 1}, {20, 1}, {10, 1}, {10, 0.5L}},
         {{"Auftrag.Zahlung.Betrag5", "4,00"}, {"Auftrag.Rueckgeld", ""}}},
    };
    for (const auto &row : rows) {
        TOwnAuftragPrintDaten order = grossOrder();
        order.UmsatzBrutto = cents(2000);
        // n numbers the payments, giving the names "Zahlung 1", "Zahlung 2" and so on, which slot
        // five joins with ", ".
        int n = 0;
        for (const auto &[zahlung, kurs] : row.lines)
            order.Zahlarten.Add(1, QString(u"Zahlung " + QString::number(++n)), zahlung, kurs,
                                QStringLiteral("EUR"));
        const Defined v = orderVariables(order);
        expectValues(v, row.expected, row.name);
        // Only five payment slots are defined, however many payment lines exist.
        EXPECT_FALSE(v.has(QStringLiteral("Auftrag.Zahlung.Art6"))) << row.name;
    }
}

TEST(PrintVarsOrder, ForeignCurrencies)
{
    // The entry flagged true, CHF at 0.8, is the second currency: 20.00 / 0.8 = 25.00. The other
    // entries after the first are listed as ExCur in order, for example USD at 0.90 gives 20.00 /
    // 0.9 = 22.22 and GBP at 1.25 gives 16.00. The EUR entry added first is not listed.
    TOwnAuftragPrintDaten order = grossOrder();
    order.UmsatzBrutto = cents(2000);
    order.Waehrungen.Add(1, QStringLiteral("EUR"), false, 1, QStringLiteral("Euro"));
    order.Waehrungen.Add(2, QStringLiteral("CHF"), true, 0.8L, QStringLiteral("Franken"));
    order.Waehrungen.Add(3, QStringLiteral("USD"), false, 0.9L, QStringLiteral("Dollar"));
    order.Waehrungen.Add(4, QStringLiteral("GBP"), false, 1.25L, QStringLiteral("Pfund"));
    expectValues(orderVariables(order),
                 {{"Auftrag.Summe.SecCurr", "25,00"},
                  {"Auftrag.Summe.SecCurrID", "CHF"},
                  {"Auftrag.Summe.SecCurrName", "Franken"},
                  {"Auftrag.ExCur.ID1", "USD"},
                  {"Auftrag.ExCur.Name1", "Dollar"},
                  {"Auftrag.ExCur.Kurs1", "0,90"},
                  {"Auftrag.ExCur.Gesamt1", "22,22"},
                  {"Auftrag.ExCur.ID2", "GBP"},
                  {"Auftrag.ExCur.Gesamt2", "16,00"},
                  {"Auftrag.ExCur.ID3", ""},
                  {"Auftrag.ExCur.Kurs3", ""},
                  {"Auftrag.ExCur.Gesamt3", ""},
                  {"Auftrag.ExCur.ID5", ""}},
                 "home, second, two more");

    // A second currency without a rate shows no amount rather than failing.
    order.Waehrungen.Items(1)->Kurs = 0;
    // Index 3 is the GBP entry, counted from zero as index 1 was CHF. Its rate writes as 0,00 and
    // its total stays empty, so nothing is divided by zero.
    order.Waehrungen.Items(3)->Kurs = 0;
    expectValues(orderVariables(order),
                 {{"Auftrag.Summe.SecCurr", ""},
                  {"Auftrag.ExCur.Kurs2", "0,00"},
                  {"Auftrag.ExCur.Gesamt2", ""}},
                 "rate 0");

    // With only the first entry left, every second-currency text and every ExCur text is empty.
    order.Waehrungen.Clear();
    order.Waehrungen.Add(1, QStringLiteral("EUR"), false, 1, QStringLiteral("Euro"));
    expectValues(orderVariables(order),
                 {{"Auftrag.Summe.SecCurr", ""},
                  {"Auftrag.Summe.SecCurrID", ""},
                  {"Auftrag.Summe.SecCurrName", ""},
                  {"Auftrag.ExCur.ID1", ""}},
                 "home only");

    // The amount due 1.005 lies just below in binary; it still prints as
    // written on the receipt.
    order.UmsatzBrutto = Money::fromUnits(10050);
    // EUR2 at rate 1 becomes the first listed currency, and its total of 1.005 must round up to
    // 1,01.
    order.Waehrungen.Add(2, QStringLiteral("EUR2"), false, 1, QStringLiteral("Euro"));
    expectValues(orderVariables(order), {{"Auftrag.ExCur.Gesamt1", "1,01"}}, "1.005");
}

TEST(PrintVarsOrder, CustomerOrWhomTheOrderIsBookedTo)
{
    // With customer number 0, Name1 is the staff-sale name if there is one. Otherwise, for a
    // non-zero cost ID, it is "Kostenträger: " for Typ 1 or "Kostenstelle: " for Typ 0, followed
    // by Kst. Name2 is the cost name. Every other customer field stays empty or 0, whatever the
    // leftovers hold.
    const struct
    {
        const char *name;
        QString personal;
        qint32 kstId, kstTyp;
        QString kstName;
        const char *name1, *name2;
    } rows[] = {
        {"cost unit", {}, 3, 1, QStringLiteral("Bar"), "Kostenträger: 4711", "Bar"},
        {"cost centre without name", {}, 3, 0, {}, "Kostenstelle: 4711", ""},
        {"staff sale wins", QStringLiteral("Anna Roth"), 3, 1, QStringLiteral("Bar"), "Anna Roth",
         "Bar"},
        {"nobody", {}, 0, 1, QStringLiteral("Bar"), "", ""},
    };
    for (const auto &row : rows) {
        TOwnAuftragPrintDaten order = grossOrder();
        order.PersonalVK = row.personal;
        order.Kostenstelle.ID = row.kstId;
        order.Kostenstelle.Typ = row.kstTyp;
        order.Kostenstelle.Kst = QStringLiteral("4711");
        order.Kostenstelle.Name = row.kstName;
        // Leftovers of a customer record that does not count.
        order.Kunde.Nummer = 0;
        order.Kunde.Name3 = QStringLiteral("alt");
        order.Kunde.Firmenkunde = true;
        order.Kunde.Umsatz = cents(500);
        const Defined v = orderVariables(order);
        expectValues(v,
                     {{"Kunde.Name1", row.name1},
                      {"Kunde.Name2", row.name2},
                      {"Kunde.Name3", ""},
                      {"Kunde.Nummer", ""},
                      {"Kunde.Nummer3of9", ""},
                      {"Kunde.Umsatz", ""},
                      {"Kunde.Menge", ""},
                      {"Kunde.Firmenkunde", "0"},
                      {"Kunde.HasIntMsg", "0"}},
                     row.name);
        EXPECT_EQ(v.type(QStringLiteral("Kunde.NummerCODE93")), QStringLiteral("code93"));
    }

    // With a customer number, the number and code texts are filled and HasIntMsg follows the
    // non-empty iinfo. Name1 is the customer's own empty name, even though a cost centre is set.
    // Km is written with two decimals (2.345 becomes 2,35), zero revenue and count are written as
    // numbers, and an unset date is empty.
    TOwnAuftragPrintDaten order = grossOrder();
    order.Kunde.Nummer = 4412;
    order.Kunde.iinfo = QStringLiteral("Hund im Hof");
    order.Kunde.Km = 2.345L;
    order.Kunde.GebDatum = at(1985, 4, 3);
    order.Kostenstelle.ID = 3;
    order.Kostenstelle.Kst = QStringLiteral("4711");
    expectValues(orderVariables(order),
                 {{"Kunde.Nummer", "4412"},
                  {"Kunde.Nummer3of9", "*4412*"},
                  {"Kunde.NummerCODE93", "4412"},
                  {"Kunde.HasIntMsg", "1"},
                  {"Kunde.Name1", ""},
                  {"Kunde.KM", "2,35"},
                  {"Kunde.Umsatz", "0,00"},
                  {"Kunde.Menge", "0"},
                  {"Kunde.GebDatum", "03.04.1985"},
                  {"Kunde.ErstDatum", ""}},
                 "customer");
}

TEST(PrintVarsOrder, UndatedOrderIsDatedByItsPrinting)
{
    TOwnAuftragPrintDaten order = grossOrder();
    order.ReDatum = 0;
    order.Vorbest = at(2026, 12, 12, 19, 15);
    // Taking the clock before and after the request brackets the moment at which ReDatum 0 is
    // replaced by the current date and time.
    const QDateTime before = QDateTime::currentDateTime();
    const Defined v = orderVariables(order);
    const QDateTime after = QDateTime::currentDateTime();
    // The run may cross a minute or midnight: either end is right.
    const auto date = [](const QDateTime &t) { return t.toString(QStringLiteral("dd.MM.yyyy")); };
    const auto time = [](const QDateTime &t) { return t.toString(QStringLiteral("HH:mm")); };
    const QString reDatum = v[QStringLiteral("Auftrag.ReDatum")];
    const QString reZeit = v[QStringLiteral("Auftrag.ReZeit")];
    EXPECT_TRUE(reDatum == date(before) || reDatum == date(after)) << reDatum.toStdString();
    EXPECT_TRUE(reZeit == time(before) || reZeit == time(after)) << reZeit.toStdString();
    EXPECT_EQ(v[QStringLiteral("Auftrag.ReVBestDatum")], QStringLiteral("12.12.2026"));
    EXPECT_EQ(v[QStringLiteral("Auftrag.ReVBestZeit")], QStringLiteral("19:15"));

    // Only exactly 0 stands for "not dated yet".
    order.ReDatum = -1;
    // A negative ReDatum is not replaced, and both of its texts come out empty.
    expectValues(orderVariables(order), {{"Auftrag.ReDatum", ""}, {"Auftrag.ReZeit", ""}},
                 "negative");
}

TEST(PrintVarsOrder, FlatRatePackage)
{
    TOwnAuftragPrintDaten order = grossOrder();
    // Without a package, Benutzt is 0, ArtikelZeigen is 1 and the amounts are empty.
    expectValues(orderVariables(order),
                 {{"Auftrag.Pauschale.Benutzt", "0"},
                  {"Auftrag.Pauschale.ArtikelZeigen", "1"},
                  {"Auftrag.Pauschale.Wert", ""},
                  {"Auftrag.Pauschale.Mehrverbrauch", ""}},
                 "none");
    // The fields in order are used, name, a second text, Wert 24.90, Umsatz 31.20 and the article
    // flag. Mehrverbrauch is Umsatz minus Wert, 31.20 − 24.90 = 6.30.
    order.Pauschale = {
        true, QStringLiteral("Brunch"), QStringLiteral("Mehrverbrauch"), cents(2490), cents(3120),
        false};
    expectValues(orderVariables(order),
                 {{"Auftrag.Pauschale.Benutzt", "1"},
                  {"Auftrag.Pauschale.ArtikelZeigen", "0"},
                  {"Auftrag.Pauschale.Name", "Brunch"},
                  {"Auftrag.Pauschale.Wert", "24,90"},
                  {"Auftrag.Pauschale.Verbrauch", "31,20"},
                  {"Auftrag.Pauschale.Mehrverbrauch", "6,30"}},
                 "used");
    // An Umsatz of 20.00 is below the Wert of 24.90, so there is no excess and its text is empty.
    order.Pauschale.Umsatz = cents(2000);
    expectValues(orderVariables(order), {{"Auftrag.Pauschale.Mehrverbrauch", ""}}, "below");
}

TEST(PrintVarsOrder, FiscalDataVerbatimWithTheQRTextToPrint)
{
    // Without fiscal data, both flags are 0 and both QR texts are empty.
    TOwnAuftragPrintDaten order = grossOrder();
    expectValues(orderVariables(order),
                 {{"Auftrag.TSE.Vorhanden", "0"},
                  {"Auftrag.TSE.Ausgefallen", "0"},
                  {"Auftrag.TSE.QRCode", ""},
                  {"Auftrag.TSE.QRCodeGebaut", ""}},
                 "none");
    TAuftragTSEPrint &t = order.TSE;
    t.Vorhanden = true;
    t.Kasse = QStringLiteral("K-01");
    t.Transaktion = QStringLiteral("0042");
    t.Start = QStringLiteral("2026-12-12T19:02:11.000Z");
    t.Erstbestellung = QStringLiteral("2026-12-12T18:00:00.000Z");
    // The built text joins the fields with semicolons in a fixed layout. Fields that were not set
    // stay as empty positions between their separators.
    const Expected built = {
        {"Auftrag.TSE.Vorhanden", "1"},
        {"Auftrag.TSE.Kasse", "K-01"},
        {"Auftrag.TSE.Transaktion", "0042"},
        {"Auftrag.TSE.Start", "2026-12-12T19:02:11.000Z"},
        {"Auftrag.TSE.Erstbestellung", "2026-12-12T18:00:00.000Z"},
        {"Auftrag.TSE.QRCode", "V0;K-01;;;0042;;2026-12-12T19:02:11.000Z;;;;;"},
        {"Auftrag.TSE.QRCodeGebaut", "V0;K-01;;;0042;;2026-12-12T19:02:11.000Z;;;;;"}};
    expectValues(orderVariables(order), built, "built");
    // A QR text set on the order is passed through in QRCode, while QRCodeGebaut still holds the
    // built one.
    t.QRCode = QStringLiteral("V0;vom Kassenprogramm");
    expectValues(orderVariables(order),
                 {{"Auftrag.TSE.QRCode", "V0;vom Kassenprogramm"},
                  {"Auftrag.TSE.QRCodeGebaut", "V0;K-01;;;0042;;2026-12-12T19:02:11.000Z;;;;;"}},
                 "station's");
    // When Ausgefallen is set, QRCode is left empty.
    t.Ausgefallen = true;
    expectValues(orderVariables(order),
                 {{"Auftrag.TSE.Ausgefallen", "1"}, {"Auftrag.TSE.QRCode", ""}}, "failed");
}

// ---------------------------------------------------------------------------
// Order lines and their sums

TOwnAuftragArtikelPrint article(qint32 menge, qint64 preisCents, qint32 stufe = 0)
{
    // KomplettPreis is always 0.50 above Preis. Tax identifier 2 refers to the 7 % rate that
    // ArticleLines installs.
    TOwnAuftragArtikelPrint a;
    a.ArtNr = 12;
    a.ArtName = QStringLiteral("Pizza Salami");
    a.KomplettName = QStringLiteral("Pizza Salami groß, extra scharf");
    a.NameZusatz = QStringLiteral("groß");
    a.Steuer = 2;
    a.Menge = menge;
    a.Preis = cents(preisCents);
    a.KomplettPreis = cents(preisCents + 50);
    a.Faktor = 1;
    a.Stufe = stufe;
    return a;
}

TEST(PrintVarsOrder, ArticleLines)
{
    // GPreis is Menge times Preis, 2 × 9.90 = 19.80, and GPreisKomplett is 2 × 10.40 = 20.80.
    // Level 1 lines show only the base name and no complete prices. A condition prices groups of
    // KondMenge at KondPreis: 2 for 5.00 plus one at 3.00 makes 8.00. An option factor divides the
    // quantity, 3 / 2 = 1.5, so 1.5 × 4.00 = 6.00. Net orders keep four decimals, 3 × 1.2345 =
    // 3.7035.
    const struct
    {
        const char *name;
        TOwnAuftragArtikelPrint line;
        bool net;
        Expected expected;
    } rows[] = {
        {"main line",
         article(2, 990),
         false,
         {{"Artikel.ID", "12"},
          {"Artikel.NameKomplett", "Pizza Salami groß, extra scharf"},
          {"Artikel.NameZusatz", "groß"},
          {"Artikel.Preis", "9,90"},
          {"Artikel.PreisKomplett", "10,40"},
          {"Artikel.Menge", "2"},
          {"Artikel.ReduzierteMenge", "2"},
          {"Artikel.GPreis", "19,80"},
          {"Artikel.GPreisKomplett", "20,80"},
          {"Artikel.Steuer", "7,0"},
          {"Artikel.SteuerKz", "2"},
          {"Artikel.Stufe", "0"},
          {"Artikel.Gang", "Hauptgang"}}},
        {"option line (level 1)",
         article(2, 50, 1),
         false,
         {{"Artikel.NameKomplett", "Pizza Salami"},
          {"Artikel.NameZusatz", ""},
          {"Artikel.PreisKomplett", ""},
          {"Artikel.GPreisKomplett", ""},
          {"Artikel.GPreis", "1,00"},
          {"Artikel.Stufe", "1"}}},
        {"free line",
         [] {
             // ArtNr 0 and Preis 0 empty the ID and the plain prices. Tax identifier 5 and course
             // 3 have no entries, so those texts are empty too.
             TOwnAuftragArtikelPrint a = article(1, 0);
             a.ArtNr = 0;
             a.Steuer = 5;
             a.Gang = 3;
             return a;
         }(),
         false,
         {{"Artikel.ID", ""},
          {"Artikel.Preis", ""},
          {"Artikel.GPreis", ""},
          {"Artikel.PreisKomplett", "0,50"},
          {"Artikel.Steuer", ""},
          {"Artikel.Gang", ""}}},
        {"three for the price of two: condition price",
         [] {
             TOwnAuftragArtikelPrint a = article(3, 300);
             a.KondMenge = 2;
             a.KondPreis = cents(500);
             return a;
         }(),
         false,
         {{"Artikel.GPreis", "8,00"}, {"Artikel.GPreisKomplett", "8,50"}}},
        {"half portions: option factor",
         [] {
             TOwnAuftragArtikelPrint a = article(3, 400);
             a.OptionenFaktor = 2;
             a.KondMenge = 1; // does not apply with a factor
             return a;
         }(),
         false,
         {{"Artikel.ReduzierteMenge", "1,5"}, {"Artikel.GPreis", "6,00"}}},
        {"net order: four decimals",
         [] {
             TOwnAuftragArtikelPrint a = article(3, 0);
             a.Preis = Money::fromUnits(12345);
             a.KomplettPreis = Money::fromUnits(12345);
             return a;
         }(),
         true,
         {{"Artikel.Preis", "1,2345"},
          {"Artikel.PreisKomplett", "1,2345"},
          {"Artikel.GPreis", "3,7035"},
          {"Artikel.GPreisKomplett", "3,7035"}}},
    };
    for (const auto &row : rows) {
        TOwnAuftragPrintDaten order = grossOrder();
        order.Nettoauftrag = row.net;
        // Adds rate 2 at 7 % so that the line's Steuer 2 resolves to "7,0".
        order.Steuerdaten.Add(2, cents(2600), 7);
        order.Gaenge = QStringList{QStringLiteral("Vorspeise"), QStringLiteral("Hauptgang")};
        TOwnAuftragArtikelPrint &line = order.AddArticle();
        line = row.line;
        // Gang counts from 1 into Gaenge, so 2 is "Hauptgang". Rows that leave Gang at 0 get that
        // course.
        if (line.Gang == 0)
            line.Gang = 2;
        // Line values are requested as fields at position 0, which is the only line.
        const Defined fields = request(order, KindRechnung, TOrvanPrintEngine::DefineField);
        expectValues(fields, row.expected, row.name);
        EXPECT_EQ(fields.type(QStringLiteral("Artikel.Stufe")), QStringLiteral("number"));
    }
}

TEST(PrintVarsOrder, HeaderOnlyWithTheVariablesOfTheFirstRecord)
{
    TOwnAuftragPrintDaten order = grossOrder();
    order.AddArticle() = article(1, 990);
    order.AddArticle() = article(1, 520);
    // Counts names by prefix: Artikel. names are line definitions and all others are header
    // definitions. wrongKind counts definitions whose field flag does not match the kind
    // requested.
    const auto names = [](const Defined &d, bool field) {
        int header = 0, line = 0, wrongKind = 0;
        for (const Definition &x : d.list()) {
            (x.name.startsWith(u"Artikel.") ? line : header)++;
            wrongKind += x.field != field;
        }
        return std::tuple{header, line, wrongKind};
    };
    // Variables for record 0 are the header plus the 29 line names.
    const auto [h0, l0, w0] = names(orderVariables(order, 0), false);
    EXPECT_GT(h0, 0);
    EXPECT_EQ(l0, 29);
    EXPECT_EQ(w0, 0);
    // Record 1 as variables, and any record as fields, define only the 29 line names, never the
    // header.
    EXPECT_EQ(names(orderVariables(order, 1), false), std::tuple(0, 29, 0));
    EXPECT_EQ(names(request(order, KindRechnung, TOrvanPrintEngine::DefineField, 0), true),
              std::tuple(0, 29, 0));
    EXPECT_EQ(orderVariables(order, 1)[QStringLiteral("Artikel.Preis")], QStringLiteral("5,20"));
}

// What the sums routines leave the layout, after each step of the engine.
TEST(PrintVarsOrder, CarryOverAcrossAPageBreak)
{
    // Each line carries its GPreis and its complete total from the comments into the carry-over,
    // which is built by the steps below.
    TOwnAuftragPrintDaten order = grossOrder();
    order.AddArticle() = article(2, 990);   // 19,80 / complete 20,80
    order.AddArticle() = article(2, 50, 1); //  1,00 / nothing complete
    TOwnAuftragArtikelPrint &halves = order.AddArticle() = article(3, 400); // 6,00 / 13,50
    halves.OptionenFaktor = 2;
    halves.KondMenge = 1;
    halves.KondPreis = cents(100); // the carry-over ignores the condition price

    RecordingEngine engine;
    TPrintSummen sums;
    // 999 checks that InitPrintSums resets the sums instead of adding to them.
    sums.U = 999;
    std::vector<std::pair<QString, QString>> seen;
    engine.During(order, [&] {
        const auto step = [&](void (*routine)(TOrvanPrintEngine &, qint32, qint32, TPrintSummen &),
                              qint32 position) {
            routine(engine, KindRechnung, position, sums);
            // Clearing before DefinePrintSums leaves only the two carry-over variables for each
            // step.
            engine.definitions.clear();
            DefinePrintSums(engine, KindRechnung, position, sums, de());
            const Defined d(engine.definitions);
            seen.emplace_back(d[QStringLiteral("Auftrag.Uebertrag")],
                              d[QStringLiteral("Auftrag.UebertragKomplett")]);
        };
        // Trace: init gives 0; record 0 adds 19.80 and 20.80; record 1 adds 1.00 but nothing
        // complete; taking it back restores the earlier totals. Record 2 adds 6.00 and 13.50, 1.5
        // × 4.00 and 3 × 4.50, so the totals reach 26.80 and 34.30. Record 7 changes nothing.
        step(InitPrintSums, 0);
        step(IncPrintSums, 0);
        step(IncPrintSums, 1);
        step(DecPrintSums, 1); // record 1 did not fit: it moves to the next page
        step(IncPrintSums, 1);
        step(IncPrintSums, 2);
        step(IncPrintSums, 7); // no such record
    });
    const std::vector<std::pair<QString, QString>> expected = {
        {"0,00", "0,00"},   {"19,80", "20,80"}, {"20,80", "20,80"}, {"19,80", "20,80"},
        {"20,80", "20,80"}, {"26,80", "34,30"}, {"26,80", "34,30"},
    };
    EXPECT_EQ(seen, expected);
    // After the last step only the two sum variables remain, and they are variables, not fields.
    EXPECT_EQ(engine.definitions.size(), 2u);
    EXPECT_FALSE(engine.definitions[0].field);

    // Fractions of a unit are rounded at every step, and taking back undoes
    // exactly what was added, halves included.
    TOwnAuftragArtikelPrint third = article(1, 0);
    // One unit divided by factor 3 is a third and rounds to 0. Divided by 2 it is a half and
    // rounds to 1, and TakeBack then removes exactly that 1.
    third.Preis = Money::fromUnits(1);
    third.OptionenFaktor = 3;
    TPrintSummen s;
    s.Add(third);
    EXPECT_EQ(s.U, 0);
    third.OptionenFaktor = 2;
    s.Add(third);
    EXPECT_EQ(s.U, 1); // half a unit rounds away from zero
    s.TakeBack(third);
    EXPECT_EQ(s.U, 0);
}

// ---------------------------------------------------------------------------
// Waiter revenue

TEST(PrintVarsWaiter, HeaderSums)
{
    // Gesamt is payments plus open amounts minus tips and expenses, 100 + 20 − 5 − 3 = 112.00.
    // Zero sums and a zero table count write empty text.
    TOwnKellnerumsatzPrintDaten report;
    report.Datum = at(2026, 12, 12, 23, 55);
    report.DatenTyp = 2;
    report.SummeZahlungen = cents(10000);
    report.SummeOffen = cents(2000);
    report.SummeTrinkgeld = cents(500);
    report.SummeAuslage = cents(300);
    report.AnzahlGaeste = 74;
    report.IsAbrechnung = false;
    const Defined v = request(report, KindKellnerumsatz, TOrvanPrintEngine::DefineVariable);
    expectValues(v,
                 {{"Summen.Gesamt", "112,00"},
                  {"Summen.Offen", "20,00"},
                  {"Summen.Stornos", ""},
                  {"Summen.Barabgabe", ""},
                  {"NurDruck", "1"},
                  {"Typ", "2"},
                  {"Datum", "12.12.2026"},
                  {"Zeit", "23:55"},
                  {"Anzahl.Gäste", "74"},
                  {"Anzahl.Tische", ""}},
                 "printed only");
    EXPECT_EQ(v.type(QStringLiteral("Typ")), QStringLiteral("number"));

    // NurDruck is the inverse of IsAbrechnung. With no payments, Gesamt is −2 − 5 − 3 = −10.00 and
    // the payment text is empty.
    report.IsAbrechnung = true;
    report.SummeOffen = cents(-200);
    report.SummeZahlungen = Money();
    expectValues(request(report, KindKellnerumsatz, TOrvanPrintEngine::DefineVariable),
                 {{"NurDruck", "0"}, {"Summen.Gesamt", "-10,00"}, {"Summen.Zahlungen", ""}},
                 "settled");
}

TEST(PrintVarsWaiter, LineFormats)
{
    // A line defines the names of every line type, not just those of its own Typ. Betrag1 of 25000
    // units writes as "2,5" in the float format for Menge and as "2,50" in the money format for
    // Zahlungen.Betrag. Tisch fills both Artikelnummer and Offen.Tisch, and KellnerID fills
    // Kartentyp.
    TOwnKellnerumsatzPrintDaten report;
    TOwnKAPrint &line = report.AddWert();
    line.Typ = 6;
    line.Tisch = 31;
    line.Kunde = QStringLiteral("Tiramisu");
    line.Betrag1 = Money::fromUnits(25000);
    line.Betrag2 = cents(440);
    line.KellnerID = 4;
    const Defined f = request(report, KindKellnerumsatz, TOrvanPrintEngine::DefineField);
    expectValues(f,
                 {{"Typ", "6"},
                  {"Artikelstornos.Menge", "2,5"},
                  {"Zahlungen.Betrag", "2,50"},
                  {"Artikelstornos.Preis", "4,40"},
                  {"Artikelstornos.Artikelnummer", "31"},
                  {"Offen.Tisch", "31"},
                  {"Offen.Platz", ""},
                  {"Artikelstornos.ReNr", ""},
                  {"Transaktionen.Kartentyp", "4"}},
                 "article cancellation");
    EXPECT_EQ(f.type(QStringLiteral("Transaktionen.Kartentyp")), QStringLiteral("number"));
    EXPECT_FALSE(f.has(QStringLiteral("Kellner"))); // the header is no field

    // A zero Betrag1 still writes "0" and "0,00" rather than empty text.
    line.Betrag1 = Money();
    expectValues(request(report, KindKellnerumsatz, TOrvanPrintEngine::DefineField),
                 {{"Artikelstornos.Menge", "0"}, {"Zahlungen.Betrag", "0,00"}}, "zero");
}

// ---------------------------------------------------------------------------
// Kitchen ticket

TEST(PrintVarsKitchen, MessageWithPicture)
{
    // The same 15 names are defined as variables and as fields. The last three, at positions 12 to
    // 14, are pictures whose value is the PicID, not the picture bytes.
    TOwnKitchenInfoPrintDaten ticket;
    TOwnKitchenInfoPrint &m = ticket.AddInfo();
    m.InfoTyp = 4;
    m.InfoName = QStringLiteral("Allergie");
    m.InfoText = QStringLiteral("Gast Platz 2: keine Nüsse!");
    m.Datum = at(2026, 12, 12, 18, 43);
    m.Tisch = 7;
    m.Platz = 2;
    m.PicID = 17;
    ticket.AddPicture(17, QByteArray("thumb"), QByteArray("full"), std::nullopt);
    for (const qint32 defineKind :
         {TOrvanPrintEngine::DefineVariable, TOrvanPrintEngine::DefineField}) {
        const Defined d = request(ticket, KindKitcheninfo, defineKind);
        for (const Definition &x : d.list())
            EXPECT_EQ(x.field, defineKind == TOrvanPrintEngine::DefineField)
                << x.name.toStdString();
        expectValues(d,
                     {{"Typ.Name", "Allergie"},
                      {"Datum", "12.12.2026"},
                      {"Zeit", "18:43"},
                      {"Tisch", "7"},
                      {"Platz", "2"},
                      {"KundeID", ""}},
                     "message");
        const std::vector<Definition> &list = d.list();
        ASSERT_EQ(list.size(), 15u);
        const char *pictures[] = {"Info.MessagePic.Thumb", "Info.MessagePic.CustomThumb",
                                  "Info.MessagePic.FullPict"};
        for (int i = 0; i < 3; ++i) {
            const Definition &x = list[12 + static_cast<size_t>(i)];
            EXPECT_EQ(x.name, QLatin1StringView(pictures[i]));
            EXPECT_EQ(x.type, QStringLiteral("picture"));
            EXPECT_EQ(x.value, QStringLiteral("17"));
        }
    }
}

// ---------------------------------------------------------------------------
// Records that do not exist, documents that do not fit

TEST(PrintVars, RecordsThatDoNotExistDefineEmptyLines)
{
    // A record that does not exist, whether at position 1, at −1 or in an empty document made by
    // Create, defines the same names and types in the same order as a real record. Its values are
    // "0" for boolean, number and picture types and empty text for all others.
    TOwnAuftragPrintDaten order = grossOrder();
    order.AddArticle() = article(2, 990);
    TOwnKellnerumsatzPrintDaten report;
    report.AddWert().Betrag1 = cents(100);
    TOwnKitchenInfoPrintDaten ticket;
    ticket.AddInfo().PicID = 3;
    const struct
    {
        const TTavoPrintDaten *document;
        qint32 kind;
    } rows[] = {{&order, KindRechnung}, {&report, KindKellnerumsatz}, {&ticket, KindKitcheninfo}};
    for (const auto &row : rows) {
        const Defined real = request(*row.document, row.kind, TOrvanPrintEngine::DefineField, 0);
        std::unique_ptr<TTavoPrintDaten> empty = row.document->Create();
        for (const Defined &missing :
             {request(*row.document, row.kind, TOrvanPrintEngine::DefineField, 1),
              request(*row.document, row.kind, TOrvanPrintEngine::DefineField, -1),
              request(*empty, row.kind, TOrvanPrintEngine::DefineField, 0)}) {
            ASSERT_EQ(missing.list().size(), real.list().size()) << row.kind;
            for (size_t i = 0; i < real.list().size(); ++i) {
                const Definition &x = missing.list()[i];
                EXPECT_EQ(x.name, real.list()[i].name);
                EXPECT_EQ(x.type, real.list()[i].type);
                const bool zeroType =
                    x.type == u"boolean" || x.type == u"number" || x.type == u"picture";
                EXPECT_EQ(x.value, zeroType ? QStringLiteral("0") : QString())
                    << row.kind << " " << x.name.toStdString();
            }
        }
    }

    // The header of an order without lines is still there.
    TOwnAuftragPrintDaten noLines = grossOrder();
    // An order with no lines still defines its header, with 11.90 as the total.
    EXPECT_EQ(orderVariables(noLines)[QStringLiteral("Auftrag.Gesamt")], QStringLiteral("11,90"));
}

TEST(PrintVars, DocumentsOfAnotherClassDefineNothing)
{
    // A document of another class, or an unknown kind such as 5 or 0, must define nothing and
    // leave the sums untouched, which is why U stays 42.
    const TOwnAuftragPrintDaten order = grossOrder();
    TOwnKitchenInfoPrintDaten ticket;
    ticket.AddInfo();
    const struct
    {
        const TPrintDaten *document;
        qint32 kind;
    } rows[] = {{&ticket, KindRechnung},
                {&order, KindKellnerumsatz},
                {&order, KindKitcheninfo},
                {&order, 5},
                {&order, 0}};
    for (const auto &row : rows) {
        RecordingEngine engine;
        TPrintSummen sums;
        sums.U = 42;
        engine.During(*row.document, [&] {
            DefinePrintValues(TOrvanPrintEngine::DefineVariable, engine, row.kind, sums, 0, de());
            InitPrintSums(engine, row.kind, 0, sums);
            IncPrintSums(engine, row.kind, 0, sums);
            DefinePrintSums(engine, row.kind, 0, sums, de());
        });
        EXPECT_TRUE(engine.definitions.empty()) << row.kind;
        EXPECT_EQ(sums.U, 42) << row.kind;
    }

    // Outside a print there is no document at all.
    RecordingEngine engine;
    // Outside During no document is current, so none of the calls defines anything.
    TPrintSummen sums;
    DefinePrintValues(TOrvanPrintEngine::DefineVariable, engine, KindRechnung, sums, 0, de());
    IncPrintSums(engine, KindRechnung, 0, sums);
    DefinePrintSums(engine, KindRechnung, 0, sums, de());
    EXPECT_TRUE(engine.definitions.empty());
}

// ---------------------------------------------------------------------------
// The whole vocabulary of the station texts, in definition order: the
// company, the variables of record 0, then the fields of every record.

QString listing(const QString &station, qint32 kind)
{
    // The document class is chosen by kind, and the same XML supplies both the document and the
    // company data.
    const QByteArray xml = stationText(station);
    std::unique_ptr<TTavoPrintDaten> document = CreatePrintDaten(kind);
    QString error;
    EXPECT_TRUE(document->LoadFromXML(xml, de(), &error)) << error.toStdString();
    TOwnFirmendaten firma;
    // Kasse starts at −1, so an XML without a till number lists empty text for it.
    firma.Kasse = -1;
    EXPECT_TRUE(LoadFirmendaten(firma, xml, &error)) << error.toStdString();

    QString out;
    RecordingEngine engine;
    // Writes one tab-separated line per definition: position, var or field, name, type and value.
    // It then clears the definitions, so each line belongs to the call just made.
    const auto flush = [&](qint32 position) {
        for (const Definition &d : engine.definitions)
            out += QString(QString::number(position) + u'\t' +
                           (d.field ? QStringLiteral("field") : QStringLiteral("var")) + u'\t' +
                           d.name + u'\t' + d.type + u'\t' + d.value + u'\n');
        engine.definitions.clear();
    };
    engine.During(*document, [&] {
        const TPrintSummen sums;
        DefineFirmendaten(engine, firma, de());
        DefinePrintValues(TOrvanPrintEngine::DefineVariable, engine, kind, sums, 0, de());
        flush(0);
        // Fields of every record follow the variables of record 0, matching the order of the
        // expected TSV.
        for (qint32 i = 0; i < document->ItemCount(); ++i) {
            DefinePrintValues(TOrvanPrintEngine::DefineField, engine, kind, sums, i, de());
            flush(i);
        }
    });
    return out;
}

TEST(PrintVars, StationTextsListEveryName)
{
    const struct
    {
        const char *station;
        qint32 kind;
        const char *expected;
    } rows[] = {
        {"order-delivery.xml", KindRechnung, "vars/order-delivery.tsv"},
        {"waiter-revenue.xml", KindKellnerumsatz, "vars/waiter-revenue.tsv"},
        {"kitchen-ticket.xml", KindKitcheninfo, "vars/kitchen-ticket.tsv"},
    };
    for (const auto &row : rows) {
        const QString got = listing(QLatin1StringView(row.station), row.kind);
        const QString expected = QString::fromUtf8(stationText(QLatin1StringView(row.expected)));
        // Both texts are split on '\n', so a trailing newline on both sides yields matching empty
        // last lines.
        const QStringList gotLines = got.split(u'\n');
        const QStringList expectedLines = expected.split(u'\n');
        // The first difference says enough; the rest usually follows from it.
        for (qsizetype i = 0; i < std::max(gotLines.size(), expectedLines.size()); ++i) {
            // "<end>" stands in past the shorter list, so a missing line or an extra line is
            // reported as a difference.
            const QString g = gotLines.value(i, QStringLiteral("<end>"));
            const QString e = expectedLines.value(i, QStringLiteral("<end>"));
            if (g != e) {
                ADD_FAILURE() << row.expected << " line " << i + 1 << ": got \"" << g.toStdString()
                              << "\", expected \"" << e.toStdString() << '"';
                break;
            }
        }
    }
}

} // namespace
