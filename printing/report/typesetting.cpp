#include "typesetting.h"

#include <QByteArray>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <hyphen.h>

#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Debian's libhyphen 2.8.8 keeps some strings of a dictionary it frees: a
// fixed few hundred bytes once per process, not ours to mend. The leak check
// of the sanitizer builds would otherwise fail every program that prints.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libhyphen.so\n";
}
#endif

namespace orvan {

namespace {

Q_LOGGING_CATEGORY(lcHyphenation, "orvan.report.hyphenation")

// Shorter words fit on any line a layout has room for.
constexpr qsizetype MinLetters = 6;
// Longer "words" are not language but data; the dictionary's patterns would
// only waste time on them.
constexpr qsizetype MaxLetters = 60;

const char *const DictionaryPath = "/usr/share/hyphen/hyph_de_DE.dic";

struct Dictionary
{
    HyphenDict *dict = nullptr;
    ~Dictionary()
    {
        if (dict)
            hnj_hyphen_free(dict);
    }
};

// Loaded once, then only read: libhyphen's hyphenation leaves the
// dictionary as it is, so every thread may use it.
HyphenDict *dictionary()
{
    static const std::unique_ptr<Dictionary> loaded = [] {
        auto d = std::make_unique<Dictionary>();
        if (QFile::exists(QString::fromLatin1(DictionaryPath)))
            d->dict = hnj_hyphen_load(DictionaryPath);
        if (!d->dict)
            qCWarning(lcHyphenation).noquote()
                << "Trennwörterbuch" << DictionaryPath
                << "nicht lesbar (Paket hyphen-de): lange Wörter werden ohne Bindestrich "
                   "umbrochen";
        return d;
    }();
    return loaded->dict;
}

// The points after which the word may break, as character offsets.
std::vector<qsizetype> hyphenationPoints(HyphenDict *dict, const QString &word)
{
    // The German dictionary is in ISO 8859-1, and it wants lower case.
    const QByteArray latin1 = word.toLower().toLatin1();
    std::vector<char> hyphens(size_t(latin1.size()) + 5, 0);
    char **rep = nullptr;
    int *pos = nullptr;
    int *cut = nullptr;
    const int failed = hnj_hyphen_hyphenate2(dict, latin1.constData(), int(latin1.size()),
                                             hyphens.data(), nullptr, &rep, &pos, &cut);
    std::vector<qsizetype> points;
    for (qsizetype i = 1; !failed && i + 2 < latin1.size(); ++i) {
        // A point that changes letters (the old "Schiffahrt") is left out:
        // the word is printed as the station wrote it.
        if ((hyphens[size_t(i)] & 1) && !(rep && rep[i]))
            points.push_back(i);
    }
    if (rep) {
        for (qsizetype i = 0; i < latin1.size(); ++i)
            free(rep[i]);
        free(rep);
    }
    free(pos);
    free(cut);
    return points;
}

bool latin1Letter(QChar c)
{
    return c.isLetter() && c.unicode() < 0x100;
}

} // namespace

bool HyphenationAvailable()
{
    return dictionary() != nullptr;
}

QString WithSoftHyphens(const QString &text)
{
    HyphenDict *dict = dictionary();
    if (!dict)
        return text;
    QString out;
    out.reserve(text.size() + text.size() / 4);
    qsizetype i = 0;
    while (i < text.size()) {
        if (!latin1Letter(text[i])) {
            out.append(text[i++]);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && latin1Letter(text[end]))
            ++end;
        // A word glued to a digit or another sign is a code, not a word.
        const bool glued = (i > 0 && (text[i - 1].isLetterOrNumber() || text[i - 1] == u'_')) ||
                           (end < text.size() && (text[end].isLetterOrNumber() || text[end] == u'_'));
        const QString word = text.mid(i, end - i);
        if (glued || word.size() < MinLetters || word.size() > MaxLetters) {
            out.append(word);
        } else {
            qsizetype from = 0;
            for (const qsizetype p : hyphenationPoints(dict, word)) {
                out.append(QStringView(word).mid(from, p + 1 - from));
                out.append(QChar::SoftHyphen);
                from = p + 1;
            }
            out.append(QStringView(word).mid(from));
        }
        i = end;
    }
    return out;
}

QString WithUnitsBound(const QString &text)
{
    // Units as menus and receipts write them; a longer word after a number
    // ("2 Personen") may go to the next line as any word may.
    static const QRegularExpression spaceBeforeUnit(QStringLiteral(
        R"((?<=\d) (?=(?:l|cl|ml|dl|g|kg|mg|cm|mm|m|km|min|h|Std\.|Stk\.?|St\.|Port\.|%|€|EUR|CHF|°C?)(?![\w])))"));
    if (!text.contains(u' '))
        return text;
    QString out = text;
    out.replace(spaceBeforeUnit, QString(QChar::Nbsp));
    return out;
}

} // namespace orvan
