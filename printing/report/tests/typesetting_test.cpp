#include "typesetting.h"

#include <gtest/gtest.h>

namespace orvan {
namespace {

QString shown(QString text)
{
    return text.replace(QChar::SoftHyphen, u'|').replace(QChar::Nbsp, u'_');
}

TEST(Typesetting, GermanWordsGetTheirHyphenationPoints)
{
    ASSERT_TRUE(HyphenationAvailable()) << "Paket hyphen-de fehlt";
    const struct
    {
        const char *text, *hyphenated;
    } cases[] = {
        {"Zwiebelrostbraten", "Zwie|bel|rost|bra|ten"},
        {"Glutenunverträglichkeit", "Glu|ten|un|ver|träg|lich|keit"},
        {"Schäufele mit Spätzle", "Schäu|fe|le mit Spätz|le"},
        // Short words, codes, numbers and words glued to digits stay whole.
        {"Tisch 14", "Tisch 14"},
        {"ABC12345 Artikel4711 1.234,56", "ABC12345 Artikel4711 1.234,56"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(WithSoftHyphens(QString::fromUtf8(c.text))), QString::fromUtf8(c.hyphenated))
            << c.text;
    // Only soft hyphens are added: the text reads as it was.
    const QString any = QStringLiteral("Kalbsrahmgeschnetzeltes, ohne Pilze! (Unverträglichkeit)");
    EXPECT_EQ(WithSoftHyphens(any).remove(QChar::SoftHyphen), any);
    // Not a word of the language, but 10 000 letters from a station: bounded.
    const QString long_ = QString(10000, u'a');
    EXPECT_EQ(WithSoftHyphens(long_), long_);
}

TEST(Typesetting, NumbersKeepTheirUnits)
{
    const struct
    {
        const char *text, *bound;
    } cases[] = {
        {"Pils 0,5 l", "Pils 0,5_l"},
        {"Steak 250 g, 19 % MwSt, 12,50 €", "Steak 250_g, 19_% MwSt, 12,50_€"},
        {"2 Personen um 19 Uhr", "2 Personen um 19 Uhr"},
        {"Tisch 4 links", "Tisch 4 links"},
        {"0,2 cl 3 Stk. 40 °C", "0,2_cl 3_Stk. 40_°C"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(WithUnitsBound(QString::fromUtf8(c.text))), QString::fromUtf8(c.bound))
            << c.text;
}

} // namespace
} // namespace orvan
