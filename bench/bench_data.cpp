/*
 * Builds deterministic benchmark inputs of an exact byte length. receiptText calls appendReceipt
 * again and again until the requested size is reached. appendReceipt formats one receipt from the
 * article table, using money for every price. mixedData cycles through five block kinds, and one
 * of those kinds is the same receipts. Each function seeds its own std::mt19937 with a fixed
 * value, so equal sizes give equal bytes. Both cut off whatever the last block adds past the
 * requested size.
 */
#include "bench_data.h"

#include <random>

namespace orvan::bench {

namespace {

struct Article
{
    const char *name;
    // Price in euro cents; money turns it into text with a decimal comma.
    int cents;
};

// The order matters: receipts and XML items pick entries by rng() modulo the count, so reordering
// changes every generated byte.
constexpr Article articles[] = {
    {"Pizza Margherita", 750},
    {"Pizza Salami", 850},
    {"Spaghetti Bolognese", 920},
    {"Lasagne al Forno", 1050},
    {"K\xe4sesp\xe4tzle", 890},
    {"Tiramisu", 550},
    {"Cola 0,4l", 360},
    {"Apfelschorle 0,4l", 340},
    {"Wei\xdf"
     "bier 0,5l",
     420},
    {"Espresso", 220},
    {"Cappuccino", 290},
    {"Mineralwasser 0,75l", 480},
    {"Schnitzel Wiener Art", 1390},
    {"Salat der Saison", 690},
    {"Pommes frites", 350},
};

// Whole euros, a comma, then the remainder padded to two digits: 750 gives "7,50", 5 gives "0,05"
// and 3000 gives "30,00". Every caller here passes a non-negative amount.
QByteArray money(int cents)
{
    QByteArray text = QByteArray::number(cents / 100);
    text += ',';
    text += QByteArray::number(cents % 100).rightJustified(2, '0');
    return text;
}

// The header depends on bon alone: table 1 + bon % 24, receipt 1000 + bon and waiter bon % 3, so
// bon 25 gives table 02 and receipt 1025. Only the article lines draw on rng, so the caller's
// generator state decides their number and content.
void appendReceipt(QByteArray &out, int bon, std::mt19937 &rng)
{
    static const char *const waiters[] = {"Anna", "Mehmet", "Jens"};
    out += "Tisch ";
    out += QByteArray::number(1 + bon % 24).rightJustified(2, '0');
    out += "  Bon ";
    out += QByteArray::number(1000 + bon);
    out += "  Kellner: ";
    out += waiters[bon % 3];
    out += '\n';
    // Between 3 and 10 article lines, each with a quantity from 1 to 4.
    const int lines = 3 + int(rng() % 8);
    int sum = 0;
    for (int i = 0; i < lines; ++i) {
        const Article &a = articles[rng() % std::size(articles)];
        const int q = 1 + int(rng() % 4);
        sum += q * a.cents;
        out += QByteArray::number(q);
        out += " x ";
        out += QByteArray(a.name).leftJustified(22);
        out += money(q * a.cents).rightJustified(8);
        out += '\n';
    }
    out += "SUMME EUR";
    out += money(sum).rightJustified(24);
    out += "\n  MwSt 19%";
    // Tax contained in the gross sum at 19%, rounded down by integer division: a sum of 1190 cents
    // gives 190, printed as "1,90".
    out += money(sum * 19 / 119).rightJustified(23);
    out += '\n';
    out += QByteArray(33, '-');
    out += '\n';
}

} // namespace

QByteArray receiptText(qsizetype size)
{
    // A fixed seed, so the same size yields the same bytes on every run.
    std::mt19937 rng(20261213);
    QByteArray out;
    // The last receipt runs past size, and the spare 512 bytes give that overshoot room in most
    // cases.
    out.reserve(size + 512);
    for (int bon = 0; out.size() < size; ++bon)
        appendReceipt(out, bon, rng);
    // Cuts the last receipt wherever size falls, possibly mid-line; a size of 0 runs no receipt
    // and returns an empty array.
    out.truncate(size);
    return out;
}

QByteArray mixedData(qsizetype size)
{
    std::mt19937 rng(4711);
    QByteArray out;
    out.reserve(size + 8192);
    int bon = 0;
    // kind cycles 0, 1, 2, 3, 4, 0 and so on; each block fills until it holds len bytes counted
    // from its own start.
    for (int kind = 0; out.size() < size; kind = (kind + 1) % 5) {
        const qsizetype start = out.size();
        // Target length of the block, from 2048 to 8191 bytes.
        const qsizetype len = 2048 + qsizetype(rng() % 6144);
        switch (kind) {
        case 0: // receipt text
            while (out.size() - start < len)
                appendReceipt(out, bon++, rng);
            break;
        case 1: // job XML
            while (out.size() - start < len) {
                out += "<Item Artikel=\"";
                out += articles[rng() % std::size(articles)].name;
                out += "\" Anzahl=\"";
                out += QByteArray::number(int(rng() % 5) + 1);
                out += "\" Preis=\"";
                out += money(int(rng() % 3000));
                out += "\" Gang=\"";
                out += QByteArray::number(int(rng() % 4));
                out += "\"/>\n";
            }
            break;
        case 2: { // bitmap rows: gradients with runs of background
            const int width = 256;
            // Whole 256-byte rows are written, so this block can exceed len by up to 255 bytes.
            // Columns 41 to 199 hold a gradient that shifts by one each row. The 41 columns on the
            // left and the 56 on the right are runs of 0xff.
            for (int y = 0; out.size() - start < len; ++y)
                for (int x = 0; x < width; ++x)
                    out += char((x > 40 && x < 200) ? ((x + y) & 0xff) : 0xff);
            break;
        }
        case 3: // padding
            out += QByteArray(len, '\0');
            break;
        case 4: // compressed picture data: incompressible
            // Raw generator output, one byte per draw, which no codec can shrink.
            for (qsizetype i = 0; i < len; ++i)
                out += char(rng());
            break;
        }
    }
    // Drops the overshoot of the last block, leaving exactly size bytes.
    out.truncate(size);
    return out;
}

} // namespace orvan::bench
