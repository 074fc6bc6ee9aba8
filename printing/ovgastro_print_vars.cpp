/*
 * Defines the report variables that layouts read for the three printed kinds, plus the company
 * values and the page-break carry-overs. DefinePrintValues chooses the data class from the
 * engine's current data by kind. Header values come only for DefineVariable at position 0, and
 * line values for the item at the given position; a position without an item defines the same
 * names with blank values. Every definition goes through Definer, which holds the engine, the
 * define kind and the format settings and applies the blank rule. Amounts in extended precision
 * are rounded by rounded and formatted by fixedText. TPrintSummen keeps carry-over totals in
 * units, which DefinePrintSums publishes.
 */
#include "ovgastro_print_vars.h"

#include "print_daten_auftrag.h"
#include "print_daten_kellner.h"
#include "print_daten_kitchen.h"
#include "report_job.h"

#include <QDateTime>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace orvan {

namespace {

// ---------------------------------------------------------------------------
// Texts that receipts show

QString receiptTypeText(qint32 reNr)
{
    // A positive number is a receipt, 0 an interim receipt, and a negative one a cancellation;
    // defineOrderValues prints its absolute value.
    if (reNr > 0)
        return QStringLiteral("Rechnung");
    if (reNr == 0)
        return QStringLiteral("Zwischenrechnung");
    return QStringLiteral("Storno");
}

// ---------------------------------------------------------------------------
// Numbers

using Real = long double;

// Half away from zero on two decimals, in extended precision, with the binary
// value as it is: receipts printed before must come out the same, cent for
// cent, so no decimal correction is attempted here.
Real rounded(Real value)
{
    // Example: 0.125 (exact in binary) gives 12.5 + 0.5 = 13, so 0.13; -0.125 gives -12.5 - 0.5 =
    // -13, so -0.13; 1.234 gives 123.9, truncated to 123, so 1.23.
    const Real shifted = value * 100 + (value < 0 ? Real(-0.5) : Real(0.5));
    return std::trunc(shifted) / 100;
}

// Nearest unit, halves away from zero; clamped, so that absurd quantities
// cannot overflow the totals.
qint64 toUnits(Real value)
{
    constexpr Real limit = static_cast<Real>(std::numeric_limits<qint64>::max());
    // NaN counts as 0. Values at or beyond the qint64 range are clamped here, before llround,
    // whose result would otherwise be out of range.
    if (std::isnan(value))
        return 0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::llround(value));
}

// Fixed-point text with the decimals, rounded half away from zero on the
// decimal digits of the value (18 significant ones, what extended precision
// holds): 1.005, whose binary value lies just below, still prints as 1,01,
// as it does on the stations.
QString fixedText(Real value, int decimals, QChar separator)
{
    if (!std::isfinite(value))
        return {};
    std::array<char, 64> buffer{};
    // "%.17Le" gives one digit before the point and seventeen after, 18 significant digits. The
    // sign is dropped here and added back at the end.
    std::snprintf(buffer.data(), buffer.size(), "%.17Le", std::fabs(value));
    // d.ddddddddddddddddde[+-]x
    std::string digits;
    const char *p = buffer.data();
    for (; *p != 'e' && *p != 0; ++p) {
        if (*p >= '0' && *p <= '9')
            digits += *p;
    }
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    // Digits of the value times 10^decimals that lie before the point.
    const int whole = exponent + 1 + decimals;
    std::string scaled;
    // The value lies below half of the last decimal place, so it is 0. With whole == 0, only the
    // first digit decides: 0.004 with 2 decimals has exponent -3 and first digit 4, so it gives
    // "0".
    if (whole < 0) {
        scaled = "0";
    } else if (whole == 0) {
        scaled = digits[0] >= '5' ? "1" : "0";
    } else if (whole >= static_cast<int>(digits.size())) {
        scaled = digits + std::string(static_cast<size_t>(whole) - digits.size(), '0');
    } else {
        scaled = digits.substr(0, static_cast<size_t>(whole));
        if (digits[static_cast<size_t>(whole)] >= '5') {
            auto i = scaled.size();
            // Rounding carries through trailing nines: "999" with a following digit of 5 or more
            // becomes "000" and then "1000", i.e. 10,00 for two decimals.
            while (i > 0 && scaled[i - 1] == '9')
                scaled[--i] = '0';
            if (i == 0)
                scaled.insert(scaled.begin(), '1');
            else
                ++scaled[i - 1];
        }
    }
    // Ensures at least one digit before the separator: "5" with 2 decimals becomes "005", printed
    // as 0,05.
    if (scaled.size() < static_cast<size_t>(decimals) + 1)
        scaled.insert(0, static_cast<size_t>(decimals) + 1 - scaled.size(), '0');
    // A negative value that rounds to zero, such as -0.001 with 2 decimals, prints as 0,00 without
    // a minus sign.
    const bool zero = scaled.find_first_not_of('0') == std::string::npos;
    QString text;
    if (value < 0 && !zero)
        text += u'-';
    text += QLatin1StringView(scaled.data(), scaled.size() - static_cast<size_t>(decimals));
    if (decimals > 0) {
        text += separator;
        text += QLatin1StringView(scaled.data() + scaled.size() - decimals, decimals);
    }
    return text;
}

TDateTime currentDateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // If EncodeDateTime yields no value, the date used is 0.
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec())
        .value_or(0);
}

// ---------------------------------------------------------------------------
// Definitions in one place, with the formats of the vocabulary

class Definer
{
public:
    // blank: the record does not exist; texts and barcodes are defined empty
    // and the caller hands zero, false and an empty record for the rest.
    Definer(TOrvanPrintEngine &engine, qint32 defineKind, const FormatSettings &settings,
            bool blank = false)
        : m_engine(engine), m_kind(defineKind), m_settings(settings), m_blank(blank)
    {}

    void text(const QString &name, const QString &value)
    {
        // Only text and the two barcode kinds are blanked. Booleans, numbers and pictures print
        // whatever the caller passes, which for a blank record is false, 0 and the empty record's
        // values.
        m_engine.DefineValue(m_kind, name, m_blank ? QString() : value);
    }
    void boolean(const QString &name, bool value) { m_engine.DefineBoolean(m_kind, name, value); }
    void number(const QString &name, qint64 value)
    {
        m_engine.DefineTypedValue(m_kind, name, ReportType::Number, QString::number(value));
    }
    void code39(const QString &name, qint64 value)
    {
        // The two barcode kinds differ only in the report type and the flag passed to NumberText.
        m_engine.DefineTypedValue(m_kind, name, ReportType::BarcodeCode39,
                                  m_blank ? QString() : TOrvanPrintEngine::NumberText(value, true));
    }
    void code93(const QString &name, qint64 value)
    {
        m_engine.DefineTypedValue(m_kind, name, ReportType::BarcodeCode93,
                                  m_blank ? QString()
                                          : TOrvanPrintEngine::NumberText(value, false));
    }
    void pictures(const QString &prefix, qint32 pictureId)
    {
        m_engine.DefinePictureValues(m_kind, prefix, pictureId);
    }

    // Formats.
    static QString integer(qint64 value) { return QString::number(value); }
    static QString integerOrEmpty(qint64 value)
    {
        return TOrvanPrintEngine::NumberText(value, false);
    }
    // amount and amountOrEmpty differ only in the second argument: the fixed "0" plus separator
    // plus "00" text here, an empty string there.
    QString amount(Money value) const
    {
        return TOrvanPrintEngine::AmountText(false, zeroAmount(), false, value, m_settings);
    }
    // The Real overloads bypass AmountText and format with fixedText on the settings' decimal
    // separator alone.
    QString amount(Real value) const { return fixedText(value, 2, m_settings.decimalSeparator); }
    QString amountOrEmpty(Money value) const
    {
        return TOrvanPrintEngine::AmountText(false, QString(), false, value, m_settings);
    }
    // Only an exact zero is empty; 0.001 still prints as 0,00.
    QString amountOrEmpty(Real value) const { return value == 0 ? QString() : amount(value); }
    QString price(Money value, bool net) const
    {
        // A net price gets four decimals: zero text of four decimals, and true in the first
        // argument.
        return net ? TOrvanPrintEngine::AmountText(true, fixedText(0, 4, separator()), false, value,
                                                   m_settings)
                   : amount(value);
    }
    QString price(Real value, bool net) const
    {
        // Net prices get four decimals, gross prices two; zero is not blanked here.
        return fixedText(value, net ? 4 : 2, m_settings.decimalSeparator);
    }
    // One decimal: a rate of 19 prints as 19,0.
    QString rate(Real value) const { return fixedText(value, 1, m_settings.decimalSeparator); }
    QString plain(Real value) const { return FloatToText(value, m_settings); }
    QString date(TDateTime value) const
    {
        return TOrvanPrintEngine::DateText(QStringLiteral("dd.mm.yyyy"), value, m_settings);
    }
    QString time(TDateTime value) const
    {
        return TOrvanPrintEngine::DateText(QStringLiteral("hh:nn"), value, m_settings);
    }
    QString shortDate(TDateTime value) const
    {
        // Five d are the settings' short date in the stations' date formats.
        return TOrvanPrintEngine::DateText(QStringLiteral("ddddd"), value, m_settings);
    }

    const FormatSettings &settings() const { return m_settings; }

private:
    QChar separator() const { return m_settings.decimalSeparator; }
    QString zeroAmount() const { return fixedText(0, 2, separator()); }

    TOrvanPrintEngine &m_engine;
    qint32 m_kind;
    // Held by reference: a Definer must not outlive the settings it was built with.
    const FormatSettings &m_settings;
    bool m_blank;
};

QString numbered(const char *name, int n)
{
    // Example: ("Auftrag.Steuer.Wert", 3) gives "Auftrag.Steuer.Wert3".
    return QString(QLatin1StringView(name) + QString::number(n));
}

// ---------------------------------------------------------------------------
// Order (kind 3)

void defineCustomer(Definer &d, const TOwnAuftragPrintDaten &order)
{
    const TOwnKundePrint &k = order.Kunde;
    // Customer numbers from 1 up are real customers. Below that, the branch further down defines
    // exactly the same names, so layouts find all of them either way.
    if (k.Nummer >= 1) {
        d.text(QStringLiteral("Kunde.Nummer"), Definer::integerOrEmpty(k.Nummer));
        d.code39(QStringLiteral("Kunde.Nummer3of9"), k.Nummer);
        d.code93(QStringLiteral("Kunde.NummerCODE93"), k.Nummer);
        d.boolean(QStringLiteral("Kunde.HasIntMsg"), !k.iinfo.isEmpty());
        d.text(QStringLiteral("Kunde.Anrede"), k.Anrede);
        d.text(QStringLiteral("Kunde.Name1"), k.Name1);
        d.text(QStringLiteral("Kunde.Name2"), k.Name2);
        d.text(QStringLiteral("Kunde.Name3"), k.Name3);
        d.text(QStringLiteral("Kunde.Name4"), k.Name4);
        d.text(QStringLiteral("Kunde.HausNR"), k.HausNr);
        d.text(QStringLiteral("Kunde.Strasse"), k.Strasse);
        d.text(QStringLiteral("Kunde.PLZ"), k.PLZ);
        d.text(QStringLiteral("Kunde.Ort"), k.Ort);
        d.text(QStringLiteral("Kunde.Weg"), k.Weg);
        d.text(QStringLiteral("Kunde.Bezirk"), k.Bezirk);
        d.text(QStringLiteral("Kunde.GebDatum"), d.date(k.GebDatum));
        d.text(QStringLiteral("Kunde.ErstDatum"), d.date(k.FirstDatum));
        d.text(QStringLiteral("Kunde.Umsatz"), d.amount(k.Umsatz));
        d.text(QStringLiteral("Kunde.Menge"), Definer::integer(k.Menge));
        d.text(QStringLiteral("Kunde.LetzteDatum"), d.date(k.LastDatum));
        d.text(QStringLiteral("Kunde.KM"), d.amount(k.Km));
        d.text(QStringLiteral("Kunde.Telefon"), k.Telefon);
        d.text(QStringLiteral("Kunde.Planquadrat"), k.PQ);
        d.boolean(QStringLiteral("Kunde.Firmenkunde"), k.Firmenkunde);
        d.text(QStringLiteral("Kunde.FiBuKto"), k.FIBUKto);
        return;
    }

    // No customer: the receipt names whoever the order is booked to instead.
    const TKostenstelle &kst = order.Kostenstelle;
    QString name1;
    // A staff sale's name takes precedence over the cost centre. A cost centre shows as its type
    // name, ": " and its code, with its name on the second line.
    if (!order.PersonalVK.isEmpty())
        name1 = order.PersonalVK;
    else if (kst.ID >= 1)
        name1 = QString(kst.TypName() + u": " + kst.Kst);
    const QString name2 = kst.ID >= 1 ? kst.Name : QString();
    const QString none;
    d.text(QStringLiteral("Kunde.Nummer"), none);
    d.code39(QStringLiteral("Kunde.Nummer3of9"), 0);
    d.code93(QStringLiteral("Kunde.NummerCODE93"), 0);
    d.boolean(QStringLiteral("Kunde.HasIntMsg"), false);
    d.text(QStringLiteral("Kunde.Anrede"), none);
    d.text(QStringLiteral("Kunde.Name1"), name1);
    d.text(QStringLiteral("Kunde.Name2"), name2);
    for (const char *name :
         {"Kunde.Name3", "Kunde.Name4", "Kunde.HausNR", "Kunde.Strasse", "Kunde.PLZ", "Kunde.Ort",
          "Kunde.Weg", "Kunde.Bezirk", "Kunde.GebDatum", "Kunde.ErstDatum", "Kunde.Umsatz",
          "Kunde.Menge", "Kunde.LetzteDatum", "Kunde.KM", "Kunde.Telefon", "Kunde.Planquadrat"})
        d.text(QLatin1StringView(name), none);
    d.boolean(QStringLiteral("Kunde.Firmenkunde"), false);
    d.text(QStringLiteral("Kunde.FiBuKto"), none);
}

void defineOrderValues(Definer &d, const TOwnAuftragPrintDaten &o)
{
    // Widened to 64 bits before abs so that the smallest qint32 cannot overflow. A cancellation
    // prints its number without the minus sign.
    const qint64 reNr = std::abs(static_cast<qint64>(o.ReNr));
    d.text(QStringLiteral("CallCenter.FilialTelefon"), o.Filialtelefon);
    d.text(QStringLiteral("Auftrag.ReFIBID"), Definer::integer(o.FIBUID));
    d.text(QStringLiteral("Auftrag.Referenznummer"), o.Referenznr);
    d.text(QStringLiteral("Auftrag.ReNummer"), Definer::integerOrEmpty(reNr));
    d.code39(QStringLiteral("Auftrag.ReNr3of9"), reNr);
    d.code93(QStringLiteral("Auftrag.ReNrCODE93"), reNr);
    d.text(QStringLiteral("Auftrag.Auftragsnummer"), Definer::integer(o.ReID));
    d.boolean(QStringLiteral("Auftrag.IsLaden"), o.Laden);
    d.boolean(QStringLiteral("Auftrag.NettoAuftrag"), o.Nettoauftrag);
    d.text(QStringLiteral("Auftrag.ReTyp"), receiptTypeText(o.ReNr));
    d.boolean(QStringLiteral("Auftrag.IsStorno"), o.ReNr < 0);
    d.text(QStringLiteral("Auftrag.StornoText"), o.StornoText);
    d.text(QStringLiteral("Auftrag.StornoPers"), o.StornoPers);
    d.boolean(QStringLiteral("Auftrag.IsKopie"), o.IsKopie);
    d.text(QStringLiteral("Auftrag.Tisch"), Definer::integerOrEmpty(o.Tisch));
    d.text(QStringLiteral("Auftrag.Platz"), Definer::integerOrEmpty(o.Platz));
    d.boolean(QStringLiteral("Auftrag.IsSelbst"), o.Abholer);
    d.boolean(QStringLiteral("Auftrag.IsPersonal"), o.Personal);
    d.boolean(QStringLiteral("Auftrag.IsOnline"), o.Online);
    d.boolean(QStringLiteral("Auftrag.IsAusserhaus"), o.Outdoor);
    d.boolean(QStringLiteral("Auftrag.IsHausgast"), o.Hausgast);
    // An order the station has not dated yet is dated by its printing.
    const TDateTime reDatum = o.ReDatum == 0 ? currentDateTime() : o.ReDatum;
    d.text(QStringLiteral("Auftrag.ReDatum"), d.date(reDatum));
    d.text(QStringLiteral("Auftrag.ReZeit"), d.time(reDatum));
    d.text(QStringLiteral("Auftrag.Infotext"), o.Info);
    d.text(QStringLiteral("Auftrag.ReVBestDatum"), d.date(o.Vorbest));
    d.text(QStringLiteral("Auftrag.ReVBestZeit"), d.time(o.Vorbest));
    d.boolean(QStringLiteral("Auftrag.Lernmodus"), o.Lernmodus);
    d.text(QStringLiteral("Auftrag.Fahrer"), o.Fahrer);
}

constexpr int TaxIds = 8;

// Gross and tax per tax identifier (index 1 to 8) and the net total.
struct TaxTotals
{
    // Sized TaxIds + 1 so that a tax identifier indexes directly; index 0 stays unused.
    std::array<Real, TaxIds + 1> G{};
    std::array<Real, TaxIds + 1> T{};
    Real S = 0;
};

TaxTotals taxTotals(const TOwnAuftragPrintDaten &o)
{
    TaxTotals t;
    // Without tax lines, the net total is taken directly from RabattNetto, and all gross and tax
    // columns stay 0.
    if (o.Steuerdaten.Count() == 0) {
        t.S = o.RabattNetto.toLongDouble();
        return t;
    }
    for (const TAuftragSteuerCalcPrint &line : o.Steuerdaten) {
        const qint32 i = line.ID;
        // Identifiers beyond the eight rates have no column on any receipt;
        // the line is left out of every total rather than miscounted.
        if (i < 1 || i > TaxIds)
            continue;
        const Real r = line.Satz;
        const Real s = line.Summe.toLongDouble();
        // In a net order, Summe is net. Example: Summe 10, rate 19 gives gross 11.90 and tax 1.90.
        if (r >= 0 && o.Nettoauftrag) {
            t.G[i] += rounded(s * (r + 100) / 100);
            const Real tax = rounded(s * r / 100);
            t.T[i] += tax;
            t.S += tax;
        } else if (r >= 0) {
            t.G[i] += s;
            const Real tax = rounded(s * r / (r + 100));
            t.T[i] += tax;
            t.S += tax;
        } else {
            // s is the tax itself at the rate -r; the gross follows from it.
            const Real rate = -r;
            t.T[i] += s;
            // Unlike the branches above, the accumulated gross is rounded as a whole. Example: tax
            // 1.90 at rate 19 adds 1.90 * 119 / 19 = 11.90.
            t.G[i] = rounded(t.G[i] + s * (rate + 100) / rate);
            t.S += s;
        }
    }
    // S has so far summed the tax; it now becomes the gross revenue minus all tax, i.e. the net
    // total. Example: 11.90 - 1.90 = 10.00.
    t.S = o.UmsatzBrutto.toLongDouble() - t.S;
    return t;
}

void defineTaxes(Definer &d, const TOwnAuftragPrintDaten &o, const TaxTotals &t)
{
    for (int n = 1; n <= TaxIds; ++n) {
        const Real rate = o.Steuerdaten.RateOf(n);
        // Without a tax record for identifier n, all four values of that slot are empty. A rate of
        // -1 from RateOf falls back to the record's own rate.
        const TMwSt *mwst = o.MwSt.Items(o.MwSt.IndexOfID(n));
        d.text(numbered("Auftrag.Steuer.Kennzeichen", n),
               mwst ? Definer::integer(mwst->ID) : QString());
        // The tax amount is empty when it is exactly zero, while the gross per identifier below
        // always prints, including 0,00.
        d.text(numbered("Auftrag.Steuer.Wert", n), mwst ? d.amountOrEmpty(t.T[n]) : QString());
        d.text(numbered("Auftrag.Steuer.Proz", n),
               mwst ? d.rate(rate == -1 ? mwst->MwStSatz : rate) : QString());
        d.text(numbered("Auftrag.Steuer.Name", n), mwst ? mwst->Name : QString());
    }
}

constexpr int ShownLines = 5;

void defineTotals(Definer &d, const TOwnAuftragPrintDaten &o, const TaxTotals &t)
{
    // Added in units, so the total due is the gross revenue plus the outlays without rounding
    // error.
    const Real due = Money::fromUnits(o.UmsatzBrutto.units() + o.Auslagen.units()).toLongDouble();
    d.text(QStringLiteral("Auftrag.RabattProz"),
           TOrvanPrintEngine::FloatText(QString(), o.Rabatt, d.settings()));
    d.text(QStringLiteral("Auftrag.Gesamt"), d.amount(due));
    // Rabatt is a percentage of RabattAufBrutto: 10 on 50.00 prints 5,00.
    d.text(QStringLiteral("Auftrag.Rabatt"),
           d.amountOrEmpty(o.Rabatt * o.RabattAufBrutto.toLongDouble() / 100));
    for (int n = 1; n <= TaxIds; ++n)
        d.text(numbered("Auftrag.Summe.BrutSt", n), d.amount(t.G[n]));
    d.text(QStringLiteral("Auftrag.Summe.Netto"), d.amountOrEmpty(t.S));

    // The receipt has five payment rows. When a guest paid in more parts,
    // the fifth row carries the fifth and every further payment, so that the
    // printed payments still add up to the total; the change counts them all.
    const qint32 count = o.Zahlarten.Count();
    const auto amountIn = [&](const TAuftragZahlartPrint &line, Real kurs) {
        // A rate of 0 would divide by zero: the amount stays empty.
        return due > 0 && kurs > 0 && line.Zahlung > 0 ? line.Zahlung * (due / kurs) / 100 : Real(0);
    };
    Real paid = 0;
    // paid sums the percentages of all payments, including those beyond the fifth row.
    for (qint32 i = 0; i < count; ++i)
        paid += o.Zahlarten.Items(i)->Zahlung;
    for (int n = 1; n <= ShownLines; ++n) {
        // Rows past the last payment stay empty.
        const TAuftragZahlartPrint *line = o.Zahlarten.Items(n - 1);
        QString art = line ? line->ZAStr : QString();
        QString curr = line ? line->Curr : QString();
        QString betrag = line ? d.amountOrEmpty(amountIn(*line, line->Kurs)) : QString();
        if (line && n == ShownLines && count > ShownLines) {
            bool oneCurrency = true;
            Real sameRate = 0;
            Real home = 0;
            // Walks from the fifth payment to the last one. Names from the sixth onwards are
            // appended to the fifth row's, separated by commas. sameRate adds the amounts in the
            // row's currency, and home adds them at rate 1.
            for (qint32 i = n - 1; i < count; ++i) {
                const TAuftragZahlartPrint &more = *o.Zahlarten.Items(i);
                oneCurrency = oneCurrency && more.Curr == line->Curr && more.Kurs == line->Kurs;
                sameRate += amountIn(more, more.Kurs);
                home += amountIn(more, 1);
                if (i >= n)
                    art += QStringLiteral(", ") + more.ZAStr;
            }
            // Amounts in different currencies cannot be added up: then the
            // row shows what they cover in the home currency.
            const TCurrency *homeCurrency = o.Waehrungen.Items(0);
            if (!oneCurrency)
                curr = homeCurrency ? homeCurrency->ShortName : QString();
            betrag = d.amountOrEmpty(oneCurrency ? sameRate : home);
        }
        d.text(numbered("Auftrag.Zahlung.Art", n), art);
        d.text(numbered("Auftrag.Zahlung.Curr", n), curr);
        d.text(numbered("Auftrag.Zahlung.Betrag", n), betrag);
    }
    // Change is the paid percentage beyond 100 applied to the total due. Example: 120 % of 50
    // gives 60 - 50 = 10. Paying exactly 100 % gives 0, which prints empty.
    d.text(QStringLiteral("Auftrag.Rueckgeld"), d.amountOrEmpty(due * paid / 100 - due));
    d.text(QStringLiteral("Auftrag.RechnungsDifferenz"), d.amountOrEmpty(o.Differenz));

    // A currency with rate 0 cannot convert anything: its totals stay empty.
    const auto converted = [&](Real kurs) { return kurs != 0 ? d.amount(due / kurs) : QString(); };
    const TCurrency *second = o.Waehrungen.SecondCurrency();
    d.text(QStringLiteral("Auftrag.Summe.SecCurr"), second ? converted(second->Kurs) : QString());
    // Without its name a receipt cannot say which currency the amount is in.
    d.text(QStringLiteral("Auftrag.Summe.SecCurrID"), second ? second->ShortName : QString());
    d.text(QStringLiteral("Auftrag.Summe.SecCurrName"), second ? second->Name : QString());

    // The first currency is the home currency and never listed; the second
    // currency has its own total above.
    qint32 p = 1;
    for (int n = 1; n <= ShownLines; ++n) {
        // Skips the second currency, since it has its own total above; only one index is skipped
        // per row. Example: [home, A second, B, C] gives B, C and then empty rows.
        if (p >= o.Waehrungen.Count() || o.Waehrungen.Items(p)->IsSecond)
            ++p;
        const TCurrency *c = o.Waehrungen.Items(p);
        if (c)
            ++p;
        d.text(numbered("Auftrag.ExCur.ID", n), c ? c->ShortName : QString());
        d.text(numbered("Auftrag.ExCur.Name", n), c ? c->Name : QString());
        d.text(numbered("Auftrag.ExCur.Kurs", n), c ? d.amount(c->Kurs) : QString());
        d.text(numbered("Auftrag.ExCur.Gesamt", n), c ? converted(c->Kurs) : QString());
    }

    const TAuftragPauschalePrint &pa = o.Pauschale;
    const bool used = pa.Benutzt;
    // Consumption beyond the flat rate, in units. It is shown only when it is positive.
    const Money beyond = Money::fromUnits(pa.Umsatz.units() - pa.Betrag.units());
    d.boolean(QStringLiteral("Auftrag.Pauschale.Benutzt"), used);
    // Without a flat rate, articles are always shown.
    d.boolean(QStringLiteral("Auftrag.Pauschale.ArtikelZeigen"), used ? pa.ShowArtikel : true);
    d.text(QStringLiteral("Auftrag.Pauschale.Name"), used ? pa.Name : QString());
    d.text(QStringLiteral("Auftrag.Pauschale.MehrverbrauchTitel"), used ? pa.MehrTitel : QString());
    d.text(QStringLiteral("Auftrag.Pauschale.Wert"), used ? d.amount(pa.Betrag) : QString());
    d.text(QStringLiteral("Auftrag.Pauschale.Verbrauch"), used ? d.amount(pa.Umsatz) : QString());
    d.text(QStringLiteral("Auftrag.Pauschale.Mehrverbrauch"),
           used && beyond.units() > 0 ? d.amount(beyond) : QString());
}

void defineTSE(Definer &d, const TAuftragTSEPrint &t)
{
    d.boolean(QStringLiteral("Auftrag.TSE.Vorhanden"), t.Vorhanden);
    // A failure is reported only when a TSE is present.
    d.boolean(QStringLiteral("Auftrag.TSE.Ausgefallen"), t.Vorhanden && t.Ausgefallen);
    // The pairs refer to t's strings, which outlive the loop.
    const std::pair<const char *, const QString &> texts[] = {
        {"Auftrag.TSE.Kasse", t.Kasse},
        {"Auftrag.TSE.Seriennummer", t.Seriennummer},
        {"Auftrag.TSE.Transaktion", t.Transaktion},
        {"Auftrag.TSE.Signaturzaehler", t.Signaturzaehler},
        {"Auftrag.TSE.Start", t.Start},
        {"Auftrag.TSE.Ende", t.Ende},
        {"Auftrag.TSE.Zeitformat", t.Zeitformat},
        {"Auftrag.TSE.Algorithmus", t.Algorithmus},
        {"Auftrag.TSE.Signatur", t.Signatur},
        {"Auftrag.TSE.PublicKey", t.PublicKey},
        {"Auftrag.TSE.ProzessTyp", t.ProzessTyp},
        {"Auftrag.TSE.ProzessDaten", t.ProzessDaten},
        {"Auftrag.TSE.Erstbestellung", t.Erstbestellung},
    };
    for (const auto &[name, value] : texts)
        d.text(QString::fromLatin1(name), value);
    d.text(QStringLiteral("Auftrag.TSE.QRCode"), t.QRText());
    d.text(QStringLiteral("Auftrag.TSE.QRCodeGebaut"), t.Vorhanden ? t.BuiltQRText() : QString());
}

void defineOrderHeader(Definer &d, const TOwnAuftragPrintDaten &o)
{
    defineCustomer(d, o);
    defineOrderValues(d, o);
    // Computed once and shared by the tax slots and the totals, so both print the same sums.
    const TaxTotals totals = taxTotals(o);
    defineTaxes(d, o, totals);
    defineTotals(d, o, totals);
    defineTSE(d, o.TSE);
}

void defineArticle(Definer &d, const TOwnAuftragPrintDaten &o, const TOwnAuftragArtikelPrint &l)
{
    const bool net = o.Nettoauftrag;
    // Level 0 is a main line. Sub-lines show the plain name and no additions or complete prices.
    const bool main = l.Stufe == 0;
    const Real q = l.Menge;
    const Real f = l.OptionenFaktor;
    const Real preis = l.Preis.toLongDouble();
    d.text(QStringLiteral("Artikel.ID"), Definer::integerOrEmpty(l.ArtNr));
    d.text(QStringLiteral("Artikel.NameKomplett"), main ? l.KomplettName : l.ArtName);
    d.text(QStringLiteral("Artikel.NameZusatz"), main ? l.NameZusatz : QString());
    d.text(QStringLiteral("Artikel.NameZusatzLang"), main ? l.NameZusatzLang : QString());
    d.boolean(QStringLiteral("Artikel.Rabatt"), l.UseRabatt);
    d.text(QStringLiteral("Artikel.NameLang"), l.NameLang);
    d.text(QStringLiteral("Artikel.Name"), l.ArtName);
    d.text(QStringLiteral("Artikel.OptText"), l.OptionenText);
    d.text(QStringLiteral("Artikel.Preis"),
           l.Preis.units() == 0 ? QString() : d.price(l.Preis, net));
    d.text(QStringLiteral("Artikel.PreisKomplett"),
           main ? d.price(l.KomplettPreis, net) : QString());
    d.text(QStringLiteral("Artikel.Menge"), Definer::integer(l.Menge));
    // Example: quantity 6 with option factor 3 prints 2; a factor of 0 prints the quantity itself.
    d.text(QStringLiteral("Artikel.ReduzierteMenge"), d.plain(f != 0 ? q / f : q));
    QString gPreis;
    if (l.Preis.units() != 0) {
        // With an option factor, the quantity is reduced by it. Otherwise the condition quantity
        // is priced at the condition price. Example: q 5, KondMenge 3, KondPreis 10, preis 4,
        // Faktor 1 gives 2 * 4 + 10 = 18.
        const Real value =
            f != 0 ? q / f * preis * l.Faktor
                   : ((q - l.KondMenge) * preis + l.KondPreis.toLongDouble()) * l.Faktor;
        gPreis = d.price(value, net);
    }
    d.text(QStringLiteral("Artikel.GPreis"), gPreis);
    // The complete price ignores both the option factor and Faktor.
    d.text(QStringLiteral("Artikel.GPreisKomplett"),
           main ? d.price((q - l.KondMenge) * l.KomplettPreis.toLongDouble() +
                              l.KondPreis.toLongDouble(),
                          net)
                : QString());
    d.boolean(QStringLiteral("Artikel.Einheitssteuer"), l.UniqueSteuer);
    const Real rate = o.Steuerdaten.RateOf(l.Steuer);
    d.text(QStringLiteral("Artikel.Steuer"), rate == -1 ? QString() : d.rate(rate));
    d.text(QStringLiteral("Artikel.SteuerKz"), Definer::integer(l.Steuer));
    d.number(QStringLiteral("Artikel.Stufe"), l.Stufe);
    QString gang;
    // Gang is a 1-based index into the course names, used only when the list exists and is long
    // enough.
    if (l.Gang > 0 && o.Gaenge && o.Gaenge->size() >= l.Gang)
        gang = o.Gaenge->at(l.Gang - 1);
    d.text(QStringLiteral("Artikel.Gang"), gang);
    d.boolean(QStringLiteral("Artikel.IsPauschal"), l.IsPauschal);
    d.text(QStringLiteral("Artikel.Warengruppe.ID"), Definer::integer(l.WG));
    d.text(QStringLiteral("Artikel.Warengruppe.Name"), l.WGName);
    d.text(QStringLiteral("Artikel.Sparte.ID"), Definer::integer(l.SP));
    d.text(QStringLiteral("Artikel.Sparte.Name"), l.SPName);
    d.text(QStringLiteral("Artikel.WebNavi.ID"), Definer::integer(l.WN));
    d.text(QStringLiteral("Artikel.WebNavi.Name"), l.WNName);
    d.text(QStringLiteral("Artikel.Warengruppe.MainID"), Definer::integer(l.MainWG));
    d.text(QStringLiteral("Artikel.Sparte.MainID"), Definer::integer(l.MainSP));
    d.text(QStringLiteral("Artikel.WebNavi.MainID"), Definer::integer(l.MainWN));
}

// ---------------------------------------------------------------------------
// Waiter revenue (kind 11)

void defineWaiterHeader(Definer &d, const TOwnKellnerumsatzPrintDaten &w)
{
    d.text(QStringLiteral("Datum"), d.shortDate(w.Datum));
    d.text(QStringLiteral("Zeit"), d.time(w.Datum));
    d.boolean(QStringLiteral("NurDruck"), !w.IsAbrechnung);
    d.number(QStringLiteral("Typ"), w.DatenTyp);
    d.boolean(QStringLiteral("Cut"), w.Cut);
    d.text(QStringLiteral("Summen.Zahlungen"), d.amountOrEmpty(w.SummeZahlungen));
    d.text(QStringLiteral("Summen.Offen"), d.amountOrEmpty(w.SummeOffen));
    d.text(QStringLiteral("Summen.Stornos"), d.amountOrEmpty(w.SummeStornos));
    d.text(QStringLiteral("Summen.Trinkgeld"), d.amountOrEmpty(w.SummeTrinkgeld));
    d.text(QStringLiteral("Summen.Minderung"), d.amountOrEmpty(w.SummeMinderung));
    d.text(QStringLiteral("Summen.Auslage"), d.amountOrEmpty(w.SummeAuslage));
    // Example: payments 100 + open 20 - tips 5 - outlays 3 gives 112.
    const Money gesamt = Money::fromUnits(w.SummeZahlungen.units() + w.SummeOffen.units() -
                                          w.SummeTrinkgeld.units() - w.SummeAuslage.units());
    d.text(QStringLiteral("Summen.Gesamt"), d.amountOrEmpty(gesamt));
    d.text(QStringLiteral("Summen.Barabgabe"), d.amountOrEmpty(w.Barabgabe));
    d.text(QStringLiteral("Anzahl.Tische"), Definer::integerOrEmpty(w.AnzahlTische));
    d.text(QStringLiteral("Anzahl.Stornos"), Definer::integerOrEmpty(w.AnzahlStornos));
    d.text(QStringLiteral("Anzahl.Gäste"), Definer::integerOrEmpty(w.AnzahlGaeste));
    d.text(QStringLiteral("Kellner"), w.Kellnername);
}

void defineWaiterLine(Definer &d, const TOwnKAPrint &l)
{
    // One record defines the names of every section from the same fields. Betrag1 is the amount
    // everywhere except for article cancellations, where it is the quantity and Tisch holds the
    // article number.
    const QString betrag = d.amount(l.Betrag1);
    d.number(QStringLiteral("Typ"), l.Typ);
    d.text(QStringLiteral("Zahlungen.Zahlart"), l.Text1);
    d.text(QStringLiteral("Zahlungen.Betrag"), betrag);
    d.text(QStringLiteral("Offen.Tisch"), Definer::integerOrEmpty(l.Tisch));
    d.text(QStringLiteral("Offen.Platz"), Definer::integerOrEmpty(l.Platz));
    d.text(QStringLiteral("Offen.Kunde"), l.Kunde);
    d.text(QStringLiteral("Offen.Betrag"), betrag);
    d.text(QStringLiteral("Rechnungsstornos.ReNr"), Definer::integerOrEmpty(l.ReNr));
    d.text(QStringLiteral("Rechnungsstornos.Betrag"), betrag);
    d.text(QStringLiteral("Rechnungsstornos.Stornotext"), l.Text2);
    d.text(QStringLiteral("Minderungen.ReNr"), Definer::integerOrEmpty(l.ReNr));
    d.text(QStringLiteral("Minderungen.Betrag"), betrag);
    d.number(QStringLiteral("Transaktionen.Kartentyp"), l.KellnerID);
    d.text(QStringLiteral("Transaktionen.Karte"), l.Text2);
    d.text(QStringLiteral("Transaktionen.Inhaber"), l.Kunde);
    d.text(QStringLiteral("Transaktionen.Kartennummer"), l.Text1);
    d.text(QStringLiteral("Transaktionen.Betrag"), betrag);
    d.text(QStringLiteral("Artikelstornos.ReNr"), Definer::integerOrEmpty(l.ReNr));
    d.text(QStringLiteral("Artikelstornos.Menge"), d.plain(l.Betrag1.toLongDouble()));
    d.text(QStringLiteral("Artikelstornos.Preis"), d.amount(l.Betrag2));
    d.text(QStringLiteral("Artikelstornos.Stornotext"), l.Text1);
    d.text(QStringLiteral("Artikelstornos.Typ"), l.Text2);
    d.text(QStringLiteral("Artikelstornos.Artikelnummer"), Definer::integer(l.Tisch));
    d.text(QStringLiteral("Artikelstornos.Artikel"), l.Kunde);
}

// ---------------------------------------------------------------------------
// Kitchen ticket (kind 28)

void defineKitchenInfo(Definer &d, const TOwnKitchenInfoPrint &m)
{
    d.text(QStringLiteral("Typ.ID"), Definer::integer(m.InfoTyp));
    d.text(QStringLiteral("Typ.Name"), m.InfoName);
    d.text(QStringLiteral("Info.ID"), Definer::integer(m.InfoID));
    d.text(QStringLiteral("Info.Message"), m.InfoText);
    d.text(QStringLiteral("Datum"), d.shortDate(m.Datum));
    d.text(QStringLiteral("Zeit"), d.time(m.Datum));
    d.text(QStringLiteral("KellnerID"), Definer::integer(m.KellnerID));
    d.text(QStringLiteral("KellnerName"), m.KellnerName);
    d.text(QStringLiteral("KundeID"), Definer::integerOrEmpty(m.Gast));
    d.text(QStringLiteral("KundeName"), m.GastName);
    d.text(QStringLiteral("Tisch"), Definer::integerOrEmpty(m.Tisch));
    d.text(QStringLiteral("Platz"), Definer::integerOrEmpty(m.Platz));
    // Picture values come from the ticket's PicID under the given prefix.
    d.pictures(QStringLiteral("Info.MessagePic"), m.PicID);
}

// The line values of a record; a position without a record defines the same
// names, texts empty, numbers 0 and booleans false, so that a layout that
// shows a line of an empty document still evaluates instead of failing on
// unknown names.
template <class Daten, class Item, class DefineLine>
void defineLine(TOrvanPrintEngine &engine, qint32 defineKind, const FormatSettings &settings,
                const Daten &daten, qint32 position, DefineLine defineLine)
{
    // One shared, default-constructed record stands in for positions without an item. Together
    // with the blank Definer, every name is still defined.
    static const Item empty;
    const Item *item = daten.GetItem(position);
    Definer d(engine, defineKind, settings, item == nullptr);
    defineLine(d, item ? *item : empty);
}

const TOwnAuftragPrintDaten *currentOrder(const TOrvanPrintEngine &engine, qint32 kind)
{
    // Only an order of kind 3 yields a record, so the sum functions below do nothing for other
    // kinds or for data of another class.
    return kind == KindRechnung ? dynamic_cast<const TOwnAuftragPrintDaten *>(engine.CurrentDaten())
                                : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Sums

namespace {

// What an article line adds to each carry-over, in units. Unlike the line's
// total, the condition price plays no part here.
void lineAmounts(const TOwnAuftragArtikelPrint &line, Real &u, Real &uk)
{
    const Real q = line.Menge;
    const Real f = line.OptionenFaktor;
    // Works in units of the price rather than in amounts. Example: quantity 2 at 350 units with
    // Faktor 1 gives 700.
    const Real preis = static_cast<Real>(line.Preis.units());
    u = f == 0 ? q * preis * line.Faktor : q / f * preis * line.Faktor;
    uk = line.Stufe == 0 ? q * static_cast<Real>(line.KomplettPreis.units()) : 0;
}

} // namespace

// Add and take back move each total by the same rounded amount, so that a
// record taken back before a page break and added again after it counts
// exactly once, half units included.
void TPrintSummen::Add(const TOwnAuftragArtikelPrint &line)
{
    Real u = 0;
    Real uk = 0;
    lineAmounts(line, u, uk);
    // The line is rounded to whole units before it is added, and TakeBack subtracts the same
    // rounded value. Example: u 350.5 adds 351 and takes back 351. The sum is clamped by toUnits.
    U = toUnits(static_cast<Real>(U) + static_cast<Real>(toUnits(u)));
    UK = toUnits(static_cast<Real>(UK) + static_cast<Real>(toUnits(uk)));
}

void TPrintSummen::TakeBack(const TOwnAuftragArtikelPrint &line)
{
    Real u = 0;
    Real uk = 0;
    lineAmounts(line, u, uk);
    U = toUnits(static_cast<Real>(U) - static_cast<Real>(toUnits(u)));
    UK = toUnits(static_cast<Real>(UK) - static_cast<Real>(toUnits(uk)));
}

void InitPrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32, TPrintSummen &sums)
{
    // Clears only when the current document is an order.
    if (currentOrder(engine, kind))
        sums.Clear();
}

void IncPrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32 position, TPrintSummen &sums)
{
    if (const TOwnAuftragPrintDaten *order = currentOrder(engine, kind)) {
        // Positions without an item leave the sums unchanged.
        if (const TOwnAuftragArtikelPrint *line = order->GetItem(position))
            sums.Add(*line);
    }
}

void DecPrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32 position, TPrintSummen &sums)
{
    if (const TOwnAuftragPrintDaten *order = currentOrder(engine, kind)) {
        if (const TOwnAuftragArtikelPrint *line = order->GetItem(position))
            sums.TakeBack(*line);
    }
}

void DefinePrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32, const TPrintSummen &sums,
                     const FormatSettings &settings)
{
    if (!currentOrder(engine, kind))
        return;
    // Always defined as variables, whatever kind the caller uses for other values.
    Definer d(engine, TOrvanPrintEngine::DefineVariable, settings);
    d.text(QStringLiteral("Auftrag.Uebertrag"), d.amount(Money::fromUnits(sums.U)));
    d.text(QStringLiteral("Auftrag.UebertragKomplett"), d.amount(Money::fromUnits(sums.UK)));
}

// ---------------------------------------------------------------------------
// Company and record values

void DefineFirmendaten(TOrvanPrintEngine &engine, const TOwnFirmendaten &c,
                       const FormatSettings &settings)
{
    Definer d(engine, TOrvanPrintEngine::DefineVariable, settings);
    // The currency symbol comes from the format settings, not from the company record.
    d.text(QStringLiteral("Währung"), settings.currencySymbol);
    d.text(QStringLiteral("Firmendaten.Kasse"),
           c.Kasse == -1 ? QString() : Definer::integer(c.Kasse));
    d.text(QStringLiteral("Firmendaten.Filialnummer"), Definer::integer(c.Filialnummer));
    d.text(QStringLiteral("Firmendaten.Filialname"), c.Filialname);
    d.text(QStringLiteral("Firmendaten.Name"), c.Name);
    d.text(QStringLiteral("Firmendaten.Inhaber"), c.Inhaber);
    d.text(QStringLiteral("Firmendaten.Strasse"), c.Strasse);
    d.text(QStringLiteral("Firmendaten.Werbung"), c.Werbung);
    d.text(QStringLiteral("Firmendaten.PLZ"), c.PLZ);
    d.text(QStringLiteral("Firmendaten.Ort"), c.Ort);
    d.text(QStringLiteral("Firmendaten.Telefon"), c.Telefon);
    d.text(QStringLiteral("Firmendaten.Fax"), c.Fax);
    d.text(QStringLiteral("Firmendaten.Web"), c.Homepage);
    d.text(QStringLiteral("Firmendaten.EMail"), c.EMail);
    d.text(QStringLiteral("Firmendaten.USTID"), c.USTID);
    d.text(QStringLiteral("Firmendaten.Steuernummer"), c.Steuernummer);
}

void DefinePrintValues(qint32 defineKind, TOrvanPrintEngine &engine, qint32 kind,
                       const TPrintSummen &, qint32 position, const FormatSettings &settings)
{
    const TPrintDaten *daten = engine.CurrentDaten();
    // Header values are defined only for DefineVariable at position 0. Line values are defined on
    // every call for the given position.
    const bool header = defineKind == TOrvanPrintEngine::DefineVariable && position == 0;
    switch (kind) {
    case KindRechnung:
        if (const auto *order = dynamic_cast<const TOwnAuftragPrintDaten *>(daten)) {
            if (header) {
                Definer d(engine, defineKind, settings);
                defineOrderHeader(d, *order);
            }
            defineLine<TOwnAuftragPrintDaten, TOwnAuftragArtikelPrint>(
                engine, defineKind, settings, *order, position,
                [order](Definer &d, const TOwnAuftragArtikelPrint &line) {
                    defineArticle(d, *order, line);
                });
        }
        break;
    case KindKellnerumsatz:
        if (const auto *report = dynamic_cast<const TOwnKellnerumsatzPrintDaten *>(daten)) {
            if (header) {
                Definer d(engine, defineKind, settings);
                defineWaiterHeader(d, *report);
            }
            defineLine<TOwnKellnerumsatzPrintDaten, TOwnKAPrint>(
                engine, defineKind, settings, *report, position, defineWaiterLine);
        }
        break;
    case KindKitcheninfo:
        // The kitchen ticket has no header: all its values come from the record at the position.
        if (const auto *ticket = dynamic_cast<const TOwnKitchenInfoPrintDaten *>(daten)) {
            defineLine<TOwnKitchenInfoPrintDaten, TOwnKitchenInfoPrint>(
                engine, defineKind, settings, *ticket, position, defineKitchenInfo);
        }
        break;
    default:
        break;
    }
}

QString PrintVarTypeName(quint32 type)
{
    switch (type) {
    case ReportType::Text:
        return QStringLiteral("text");
    case ReportType::Boolean:
        return QStringLiteral("boolean");
    case ReportType::Date:
        return QStringLiteral("date");
    case ReportType::Number:
        return QStringLiteral("number");
    case ReportType::BarcodeCode39:
        return QStringLiteral("code39");
    case ReportType::BarcodeCode93:
        return QStringLiteral("code93");
    case ReportType::UserDrawn:
        return QStringLiteral("picture");
    default:
        // Unknown types are shown in hex, e.g. 255 gives "0xff".
        return QString(u"0x" + QString::number(type, 16));
    }
}

} // namespace orvan
