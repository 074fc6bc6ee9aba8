#pragma once

#include "collect.h"

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <pugixml.hpp>

#include <functional>
#include <string_view>
#include <vector>

namespace orvan {

// ---------------------------------------------------------------------------
// Identifier sets

// All identifiers from low to high (low <= high).
struct TIDRange
{
    qint32 low = 0;
    qint32 high = 0;

    friend bool operator==(const TIDRange &, const TIDRange &) = default;
};

// A set of integer identifiers kept as merged ranges ordered by low, so that
// a selection of list types stays a short SQL condition.
class TIDColl : public TSortedCollection
{
public:
    explicit TIDColl(qint32 capacity = 100, qint32 growBy = 50);
    ~TIDColl() override;

    void FreeItem(void *item) override;
    int CompareKeys(const void *key1, const void *key2) const override;

    void AddID(qint32 id);
    // False when the id was not in the set.
    bool RemoveID(qint32 id);
    bool ContainsID(qint32 id) const;
    // "f=5 OR f BETWEEN 7 AND 9"; empty for an empty set or field name.
    QString ToSqlCondition(const QString &fieldName) const;

    TIDRange RangeAt(qint32 index) const { return *rangeAt(index); }
    std::vector<TIDRange> Ranges() const;

private:
    TIDRange *rangeAt(qint32 index) const { return static_cast<TIDRange *>(ItemAt(index)); }
    void releaseAt(qint32 index);
};

// ---------------------------------------------------------------------------
// Files and folders

// folder + name with exactly one '/' between them; an empty folder gives
// "/" + name. shortPath has no meaning on Linux. slash turns backslashes in
// both parts into '/' before joining, for paths that came from Windows
// stations.
QString PathJoin(const QString &folder, const QString &name, bool shortPath = false,
                 bool slash = false);
// TMPDIR when it names an existing folder, else /tmp; canonical, without a
// trailing '/'.
QString TempFolder();
// With a name: that name in the temporary folder. Without: a new empty file
// "tmpXXXXXX" created there with mode 0600; "temp.tmp" if none can be made.
QString TempFileName(const QString &name = {});
// A new random name in the temporary folder followed by suffix. With create,
// the folder is made with mode 0700 and never one that already existed; when
// that fails the temporary folder itself is returned.
QString TempFolderName(const QString &suffix = {}, bool create = false);

// Called before each entry goes, with the entries removed so far and their
// total (the folder itself included); false stops the deletion.
using DeleteProgress = std::function<bool(qint64 done, qint64 total)>;
// Deletes the folder with everything in it; trailing '/' are removed first.
// Symbolic links are removed, never followed; a folder that is itself a link
// loses only the link. False when the folder was missing or anything stayed.
bool DeleteFolder(const QString &folder, const DeleteProgress &progress = {});

// ---------------------------------------------------------------------------
// Text

// Every occurrence of pattern, ignoring ASCII case, left to right; inserted
// text is not searched again.
QString ReplaceText(const QString &text, const QString &pattern, const QString &replacement);
// The index-th (from 0) part of text split at separator; empty parts count.
QString GetField(qsizetype index, const QString &text, QChar separator);
// Occurrences of the character plus 1; 0 for empty text.
qsizetype FieldCount(const QString &text, QChar character);
// Only the characters 0 to 9 are kept.
QString DigitsOnly(const QString &text);
// 1-based start of the last occurrence, 0 when there is none.
qsizetype LastPos(const QString &pattern, const QString &text);
// Four dot-separated decimal numbers 0 to 255, nothing else.
bool IsIPv4Address(const QString &text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, or the 32 digits
// alone with compact.
QString NewGuidText(bool compact = false);

// ---------------------------------------------------------------------------
// Comparisons: negative, 0 or positive

constexpr bool InRange(qint64 value, qint64 low, qint64 high)
{
    return low <= value && value <= high;
}

constexpr int CompareIntegers(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Larger values sort first.
constexpr int CompareFloatsDescending(double a, double b)
{
    return a > b ? -1 : (a < b ? 1 : 0);
}

// Ä, Ö, Ü, ä, ö, ü and ß spelled out (Ae, ..., ss), then compared ignoring
// ASCII case, so that Müller and MUELLER are the same name.
int CompareTextFolded(const QString &a, const QString &b);

// ---------------------------------------------------------------------------
// Numbers and time

// Halves away from zero: value * 10^decimals +/- 0.5, truncated, divided back.
long double RoundTo(int decimals, long double value);
// Fixed point with 2 (or 4) decimals and at most 18 significant digits, the
// locale's decimal separator, no group separators, '-' and ASCII digits.
QString FixedText(long double value, bool fourDecimals = false,
                  const QLocale &locale = QLocale::system());
// A date-time value (days since 1899-12-30, the time as fraction) as whole
// seconds; 0 when it is no valid date-time.
qint64 DateTimeToSeconds(double dateTime);
// "hh:mm:ss" with as many hour digits as needed (90000 gives "25:00:00");
// empty for negative seconds.
QString FormatSeconds(qint64 seconds);
// "hh:mm"; empty for negative minutes or more than fit in seconds.
QString FormatMinutes(qint64 minutes);

// ---------------------------------------------------------------------------
// XML

// first or the first of its following siblings whose name equals name
// ignoring ASCII case; a null node if none does.
pugi::xml_node FindChildNode(pugi::xml_node first, std::string_view name);

} // namespace orvan
