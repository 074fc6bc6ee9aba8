#pragma once

// The order that the print benchmarks share, so that decoding, defining the
// vocabulary and printing are measured on the same document.

#include "print_daten_auftrag.h"

#include <random>

namespace orvan::bench {

inline TDateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return EncodeDateTime(y, mo, d, h, mi, s).value_or(0);
}

// Compressed image data looks random to the encoder.
inline QByteArray pictureBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// A delivery order as a busy station writes it: the articles (every fourth
// an option line of the one before it), 4 tax lines with two negative rates,
// 3 payments, a customer and, when asked for, two 20 kB pictures.
inline TOwnAuftragPrintDaten makeOrder(int articles, bool pictures)
{
    TOwnAuftragPrintDaten o;
    o.ReID = 20931;
    o.ReNr = 1877;
    o.FIBUID = 1877;
    o.Online = true;
    o.ReDatum = at(2026, 12, 12, 18, 42, 10);
    o.Vorbest = at(2026, 12, 12, 19, 15, 0);
    o.Info = QStringLiteral("Bitte zweimal klingeln");
    o.Fahrer = QStringLiteral("Jonas");
    o.UmsatzBrutto = Money::fromUnits(12345600);
    o.UmsatzNetto = Money::fromUnits(10374500);
    o.Kundenbeleg = true;
    for (int i = 0; i < articles; ++i) {
        TOwnAuftragArtikelPrint &a = o.AddArticle();
        a.ArtNr = 100 + i;
        a.ArtName = QStringLiteral("Pizza Nr. %1").arg(i);
        a.Steuer = 1 + i % 2;
        a.UseRabatt = true;
        a.NameLang = QStringLiteral("Pizza Nr. %1 mit Käse und Tomaten").arg(i);
        a.KomplettName = QStringLiteral("Pizza Nr. %1 groß, extra scharf").arg(i);
        a.NameZusatz = QStringLiteral("groß");
        a.NameZusatzLang = QStringLiteral("32 cm");
        a.OptionenText = QStringLiteral("extra scharf");
        a.Menge = 1 + i % 3;
        a.Preis = Money::fromUnits(99000 + i * 500);
        a.KomplettPreis = Money::fromUnits(104000 + i * 500);
        a.Faktor = 1;
        a.Stufe = i % 4 == 3 ? 1 : 0;
        a.WG = 1;
        a.WGName = QStringLiteral("Pizza");
        a.SP = 1;
        a.SPName = QStringLiteral("Küche");
        a.WN = 4;
        a.WNName = QStringLiteral("Pizzen");
        a.MainWG = 1;
        a.MainSP = 1;
        a.MainWN = 4;
    }
    o.Kunde.Nummer = 4412;
    o.Kunde.Name1 = QStringLiteral("Sabine");
    o.Kunde.Name2 = QStringLiteral("Krüger");
    o.Kunde.Strasse = QStringLiteral("Fraunhoferstraße");
    o.Kunde.HausNr = QStringLiteral("17a");
    o.Kunde.PLZ = QStringLiteral("80469");
    o.Kunde.Ort = QStringLiteral("München");
    o.Kunde.GebDatum = at(1985, 4, 3, 0, 0, 0);
    o.Kunde.Umsatz = Money::fromUnits(6123000);
    o.Kunde.Km = 2.4L;
    o.Steuerdaten.Add(1, Money::fromUnits(120000), 19);
    o.Steuerdaten.Add(2, Money::fromUnits(260000), 7);
    o.Steuerdaten.Add(3, Money::fromUnits(-19160), -19);
    o.Steuerdaten.Add(4, Money::fromUnits(-17010), -7);
    o.Zahlarten.Add(1, QStringLiteral("Bar"), 50, 1, QStringLiteral("EUR"));
    o.Zahlarten.Add(2, QStringLiteral("EC-Karte"), 30, 1, QStringLiteral("EUR"));
    o.Zahlarten.Add(7, QStringLiteral("Gutschein"), 20, 1, QStringLiteral("EUR"));
    if (pictures) {
        o.AddPicture(1, std::nullopt, pictureBytes(20 * 1024, 1), std::nullopt);
        o.AddPicture(2, std::nullopt, pictureBytes(20 * 1024, 2), std::nullopt);
    }
    return o;
}

} // namespace orvan::bench
