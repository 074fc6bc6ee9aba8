/*
 * Deterministic inputs for the codec tests: vector files under the source tree, low-entropy
 * receipt text, receipt words in an order drawn from a seeded mt19937, and seeded random bytes.
 * The same size and seed always give the same bytes, so expected containers and stored vectors
 * stay comparable across runs.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <iterator>
#include <random>

namespace orvan::testdata {

inline QString dataPath(const QString &relative)
{
    // ORVAN_SOURCE_DIR must be a string literal from the build; it is joined to the path at
    // compile time.
    return QStringLiteral(ORVAN_SOURCE_DIR "/foundation/codecs/tests/data/") + relative;
}

inline QByteArray readFile(const QString &path)
{
    // A missing file reads as an empty array, so a comparison against it fails instead of
    // throwing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Kitchen receipts as the README of the LZHUF vectors describes them; its first
// 5000 bytes are receipt5000.bin, which keeps this generator honest.
inline QByteArray receiptText(qsizetype size)
{
    struct Item
    {
        const char *name;
        int cents;
    };
    static const Item items[] = {
        {"Pizza Margherita", 750},  {"Pizza Salami", 850},      {"Spaghetti Bolognese", 920},
        {"Lasagne al Forno", 1050}, {"Käsespätzle", 890},       {"Tiramisu", 550},
        {"Cola 0,4l", 360},         {"Apfelschorle 0,4l", 340}, {"Weißbier 0,5l", 420},
        {"Espresso", 220},          {"Cappuccino", 290},        {"Mineralwasser 0,75l", 480},
    };
    // Formats cents with a decimal comma: 1050 gives 10,50 and 5 gives 0,05.
    auto money = [](int cents) -> QString {
        return QString::number(cents / 100) + u',' +
               QString::number(cents % 100).rightJustified(2, u'0');
    };
    QByteArray out;
    out.reserve(size + 512);
    int i = 0;
    for (int b = 0; out.size() < size; ++b) {
        QString text = u"Tisch " + QString::number(1 + b % 20).rightJustified(2, u'0') + u"  Bon " +
                       QString::number(1000 + b) + u'\n';
        int sum = 0;
        for (int line = 0; line < 6; ++line, ++i) {
            const int quantity = 1 + i % 3;
            // Because 7 and 12 share no factor, twelve consecutive lines visit every item once.
            const Item &item = items[(7 * i) % 12];
            const int cents = quantity * item.cents;
            sum += cents;
            text += QString::number(quantity) + u" x " +
                    QString::fromUtf8(item.name).leftJustified(22) +
                    money(cents).rightJustified(7) + u'\n';
        }
        text += u"SUMME EUR" + money(sum).rightJustified(23) + u'\n' + QString(32, u'-') + u'\n';
        // Latin-1 keeps each umlaut and ß at one byte.
        out += text.toLatin1();
    }
    // The last receipt is cut so the result is exactly size bytes long.
    out.truncate(size);
    return out;
}

// Text in the receipts' vocabulary with random choices, random amounts and
// a clock: compresses about 3:1 instead of 40:1, so the LZHUF tree sees many
// more symbols per kilobyte.
inline QByteArray shuffledText(qsizetype size, std::uint32_t seed)
{
    static const char *const words[] = {
        "Pizza",    "Salami", "Margherita", "Spaghetti",  "Bolognese", "Lasagne",
        "Tiramisu", "Cola",   "Espresso",   "Cappuccino", "Weißbier",  "Käsespätzle",
        "Tisch",    "Bon",    "SUMME",      "EUR",        "Kellner",   "Storno",
        "bar",      "Karte",  "MwSt",       "Gang",       "extra",     "ohne",
        "Zwiebeln", "scharf", "groß",       "klein",      "Rückgeld",  "Trinkgeld"};
    std::mt19937 rng(seed);
    QByteArray out;
    out.reserve(size + 64);
    int minutes = 0;
    while (out.size() < size) {
        QString line;
        minutes += int(rng() % 7);
        // Hours start at 11 and wrap after twelve: 75 minutes gives 12:15.
        line += QStringLiteral("%1:%2 ")
                    .arg(11 + minutes / 60 % 12, 2, 10, QChar(u'0'))
                    .arg(minutes % 60, 2, 10, QChar(u'0'));
        const int count = 2 + int(rng() % 6);
        for (int w = 0; w < count; ++w)
            line += QString::fromUtf8(words[rng() % std::size(words)]) + u' ';
        const unsigned cents = rng() % 10000;
        line += QStringLiteral("%1,%2\n").arg(cents / 100).arg(cents % 100, 2, 10, QChar(u'0'));
        out += line.toLatin1();
    }
    out.truncate(size);
    return out;
}

inline QByteArray randomBytes(qsizetype size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

} // namespace orvan::testdata
