#include "stdtools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvan {

// ---------------------------------------------------------------------------
// TIDColl

TIDColl::TIDColl(qint32 capacity, qint32 growBy) : TSortedCollection(capacity, growBy)
{
    SetAllowDuplicates(true);
}

TIDColl::~TIDColl()
{
    // ~TCollection would free the records as TObjects.
    FreeAll();
}

void TIDColl::FreeItem(void *item)
{
    delete static_cast<TIDRange *>(item);
}

int TIDColl::CompareKeys(const void *key1, const void *key2) const
{
    const qint32 low1 = static_cast<const TIDRange *>(key1)->low;
    const qint32 low2 = static_cast<const TIDRange *>(key2)->low;
    return low1 < low2 ? -1 : (low1 > low2 ? 1 : 0);
}

void TIDColl::releaseAt(qint32 index)
{
    TIDRange *range = rangeAt(index);
    DeleteAt(index);
    FreeItem(range);
}

void TIDColl::AddID(qint32 id)
{
    // 64 bits: the neighbours of INT_MIN and INT_MAX must not wrap around.
    const qint64 id64 = id;
    for (qint32 i = 0; i < Count(); ++i) {
        TIDRange *range = rangeAt(i);
        if (range->low <= id && id <= range->high)
            return;
        if (range->low == id64 + 1) {
            range->low = id;
            for (qint32 j = 0; j < Count(); ++j) {
                TIDRange *other = rangeAt(j);
                if (j != i && other->high + qint64(1) == id64) {
                    range->low = other->low;
                    releaseAt(j);
                    break;
                }
            }
            return;
        }
        if (range->high + qint64(1) == id64) {
            range->high = id;
            for (qint32 j = 0; j < Count(); ++j) {
                TIDRange *other = rangeAt(j);
                if (j != i && other->low == id64 + 1) {
                    range->high = other->high;
                    releaseAt(j);
                    break;
                }
            }
            return;
        }
    }
    auto range = std::make_unique<TIDRange>(TIDRange{id, id});
    if (Add(range.get()))
        range.release();
}

bool TIDColl::RemoveID(qint32 id)
{
    for (qint32 i = 0; i < Count(); ++i) {
        TIDRange *range = rangeAt(i);
        if (id < range->low || id > range->high)
            continue;
        if (range->low == range->high) {
            releaseAt(i);
        } else if (id == range->low) {
            ++range->low;
        } else if (id == range->high) {
            --range->high;
        } else {
            // Add the upper part first: if the collection cannot grow, the
            // set is left as it was.
            auto upper = std::make_unique<TIDRange>(TIDRange{id + 1, range->high});
            if (Add(upper.get())) {
                upper.release();
                range->high = id - 1;
            }
        }
        return true;
    }
    return false;
}

bool TIDColl::ContainsID(qint32 id) const
{
    for (qint32 i = 0; i < Count(); ++i) {
        const TIDRange *range = rangeAt(i);
        if (range->low <= id && id <= range->high)
            return true;
    }
    return false;
}

QString TIDColl::ToSqlCondition(const QString &fieldName) const
{
    QString result;
    if (fieldName.isEmpty())
        return result;
    for (qint32 i = 0; i < Count(); ++i) {
        const TIDRange *range = rangeAt(i);
        if (i > 0)
            result += QStringLiteral(" OR ");
        if (range->low == range->high) {
            result += fieldName + QLatin1Char('=') + QString::number(range->low);
        } else {
            result += fieldName + QStringLiteral(" BETWEEN ") + QString::number(range->low) +
                      QStringLiteral(" AND ") + QString::number(range->high);
        }
    }
    return result;
}

std::vector<TIDRange> TIDColl::Ranges() const
{
    std::vector<TIDRange> result;
    result.reserve(static_cast<std::size_t>(Count()));
    for (qint32 i = 0; i < Count(); ++i)
        result.push_back(*rangeAt(i));
    return result;
}

// ---------------------------------------------------------------------------
// Files and folders

QString PathJoin(const QString &folder, const QString &name, bool shortPath, bool slash)
{
    // Linux has no short (8.3) names; every path already is its short form.
    Q_UNUSED(shortPath);
    QString left = folder;
    QString right = name;
    if (slash) {
        // Before joining, so that "C:\Data\" does not end up with two separators.
        left.replace(QLatin1Char('\\'), QLatin1Char('/'));
        right.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    if (left.endsWith(QLatin1Char('/')))
        return left + right;
    return left + QLatin1Char('/') + right;
}

QString TempFolder()
{
    // Qt answers the canonical TMPDIR, /tmp when it is unset, and nothing when
    // TMPDIR names a folder that does not exist; /tmp then as well, rather
    // than joining names onto the root.
    const QString path = QDir::tempPath();
    return path.isEmpty() ? QStringLiteral("/tmp") : path;
}

QString TempFileName(const QString &name)
{
    if (!name.isEmpty())
        return PathJoin(TempFolder(), name);
    QByteArray path = QFile::encodeName(PathJoin(TempFolder(), QStringLiteral("tmpXXXXXX")));
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return QStringLiteral("temp.tmp");
    ::close(fd);
    return QFile::decodeName(path);
}

namespace {

// The temporary folder is shared with every user of the machine: a name that
// others can guess lets them plant a folder or link there first.
QString randomFolderName()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace

QString TempFolderName(const QString &suffix, bool create)
{
    const QString temp = TempFolder();
    if (!create) {
        QString path;
        do {
            path = PathJoin(temp, randomFolderName() + suffix);
        } while (QFileInfo::exists(path));
        return path;
    }
    // A name that exists already (ours or not) is never taken over; a few
    // fresh names are enough against chance collisions.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = PathJoin(temp, randomFolderName() + suffix);
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent))
            break;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return QFileInfo(path).isDir() ? path : temp;
        if (errno != EEXIST)
            break;
    }
    return temp;
}

namespace {

struct DeleteWalk
{
    const DeleteProgress *progress = nullptr;
    qint64 done = 0;
    qint64 total = 0;
    bool stopped = false;

    // Asked before each removal so that a cancel takes effect at once.
    bool next()
    {
        if (stopped)
            return false;
        if (progress && *progress && !(*progress)(done, total)) {
            stopped = true;
            return false;
        }
        ++done;
        return true;
    }
};

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Everything below works relative to open directory descriptors with
// O_NOFOLLOW: a directory swapped for a link while we work can never lead the
// deletion outside the folder.
int openSubfolder(int parentFd, const char *name)
{
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isDotEntry(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Takes ownership of fd.
qint64 countEntries(int fd)
{
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return 0;
    }
    qint64 count = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (isDotEntry(entry->d_name))
            continue;
        ++count;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            const int sub = openSubfolder(::dirfd(dir.get()), entry->d_name);
            if (sub >= 0)
                count += countEntries(sub);
        }
    }
    return count;
}

// Takes ownership of fd. Goes on after a failure so that as much as possible
// is gone; the result tells whether everything went.
bool removeContents(int fd, DeleteWalk &walk)
{
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int dirFd = ::dirfd(dir.get());
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                ok = false;
            break;
        }
        const char *name = entry->d_name;
        if (isDotEntry(name))
            continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub = openSubfolder(dirFd, name);
            // An unreadable but empty folder can still be removed below.
            if (sub >= 0 && !removeContents(sub, walk))
                ok = false;
            if (!walk.next())
                return false;
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0)
                ok = false;
        } else {
            if (!walk.next())
                return false;
            if (::unlinkat(dirFd, name, 0) != 0)
                ok = false;
        }
    }
    return ok;
}

} // namespace

bool DeleteFolder(const QString &folder, const DeleteProgress &progress)
{
    QString path = folder;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Also what is left of "/": the root is never a folder to delete.
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);

    DeleteWalk walk;
    walk.progress = &progress;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (::stat(native.constData(), &target) != 0 || !S_ISDIR(target.st_mode))
            return false;
        walk.total = 1;
        return walk.next() && ::unlink(native.constData()) == 0;
    }
    if (!S_ISDIR(st.st_mode))
        return false;

    const auto openFolder = [&native] {
        return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    if (progress) {
        // A descriptor of its own: a dup() would share the read position and
        // leave nothing for the deletion to see.
        const int countFd = openFolder();
        walk.total = (countFd >= 0 ? countEntries(countFd) : 0) + 1;
    }
    const int fd = openFolder();
    if (fd < 0)
        return false;
    if (!removeContents(fd, walk))
        return false;
    return walk.next() && ::rmdir(native.constData()) == 0;
}

// ---------------------------------------------------------------------------
// Text

namespace {

constexpr char16_t asciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

bool matchesAt(const QString &text, qsizetype pos, const QString &pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (asciiUpper(text[pos + i].unicode()) != asciiUpper(pattern[i].unicode()))
            return false;
    }
    return true;
}

} // namespace

QString ReplaceText(const QString &text, const QString &pattern, const QString &replacement)
{
    if (pattern.isEmpty())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype pos = 0;
    while (pos <= text.size() - pattern.size()) {
        if (matchesAt(text, pos, pattern)) {
            result += replacement;
            pos += pattern.size();
        } else {
            result += text[pos];
            ++pos;
        }
    }
    result += QStringView(text).mid(pos);
    return result;
}

QString GetField(qsizetype index, const QString &text, QChar separator)
{
    if (index < 0)
        return {};
    const QStringList parts = text.split(separator, Qt::KeepEmptyParts);
    return index < parts.size() ? parts[index] : QString();
}

qsizetype FieldCount(const QString &text, QChar character)
{
    return text.isEmpty() ? 0 : text.count(character) + 1;
}

QString DigitsOnly(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            result += c;
    }
    return result;
}

qsizetype LastPos(const QString &pattern, const QString &text)
{
    if (pattern.isEmpty())
        return 0;
    return text.lastIndexOf(pattern) + 1;
}

bool IsIPv4Address(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty())
            return false;
        int value = 0;
        // Leading zeros are read as decimal ("010" is 10), never as octal.
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c.unicode() - u'0');
            if (value > 255)
                return false;
        }
    }
    return true;
}

QString NewGuidText(bool compact)
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull()) {
        const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return QString::number(ticks.count());
    }
    return uuid.toString(compact ? QUuid::Id128 : QUuid::WithBraces).toUpper();
}

// ---------------------------------------------------------------------------
// Comparisons

namespace {

QString expandGermanLetters(const QString &text)
{
    QString result;
    result.reserve(text.size() + 4);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'Ä':
            result += QLatin1String("Ae");
            break;
        case u'Ö':
            result += QLatin1String("Oe");
            break;
        case u'Ü':
            result += QLatin1String("Ue");
            break;
        case u'ä':
            result += QLatin1String("ae");
            break;
        case u'ö':
            result += QLatin1String("oe");
            break;
        case u'ü':
            result += QLatin1String("ue");
            break;
        case u'ß':
            result += QLatin1String("ss");
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

int CompareTextFolded(const QString &a, const QString &b)
{
    const QString left = expandGermanLetters(a);
    const QString right = expandGermanLetters(b);
    // Folding to upper case, not lower: "[", "_" and the like then sort after
    // the letters, the order names have always been listed in.
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t l = asciiUpper(left[i].unicode());
        const char16_t r = asciiUpper(right[i].unicode());
        if (l != r)
            return l < r ? -1 : 1;
    }
    return CompareIntegers(left.size(), right.size());
}

// ---------------------------------------------------------------------------
// Numbers and time

long double RoundTo(int decimals, long double value)
{
    const long double factor = std::pow(10.0L, static_cast<long double>(decimals));
    const long double scaled = value * factor;
    return std::trunc(scaled < 0 ? scaled - 0.5L : scaled + 0.5L) / factor;
}

QString FixedText(long double value, bool fourDecimals, const QLocale &locale)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");

    constexpr int Precision = 18;
    const int decimals = fourDecimals ? 4 : 2;

    // The value as 0.d1d2...d18 * 10^exponent; then rounded in decimal, half
    // away from zero, at the last decimal shown or the 18th digit, whichever
    // comes first. printf's own fixed format would round the binary value
    // half to even and show digits beyond the 18th.
    std::string digits;
    int exponent = 0;
    if (value != 0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*Le", Precision - 1, std::fabs(value));
        const std::string text(buffer);
        const std::size_t e = text.find('e');
        digits = text.substr(0, 1) + text.substr(2, e - 2);
        exponent = std::atoi(text.c_str() + e + 1) + 1;
    }
    const int keep = std::min(Precision, exponent + decimals);
    if (keep < 0) {
        digits.clear();
    } else if (static_cast<std::size_t>(keep) < digits.size()) {
        const bool roundUp = digits[static_cast<std::size_t>(keep)] >= '5';
        digits.resize(static_cast<std::size_t>(keep));
        if (roundUp) {
            int i = keep - 1;
            while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
                digits[static_cast<std::size_t>(i--)] = '0';
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++exponent;
            } else {
                ++digits[static_cast<std::size_t>(i)];
            }
        }
    }
    // Digit for 10^(exponent - 1 - index); zeros outside the kept digits.
    auto digitAt = [&](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < digits.size()
                   ? QLatin1Char(digits[static_cast<std::size_t>(index)])
                   : QLatin1Char('0');
    };

    // A value that rounds to zero is shown without sign.
    const bool negative = value < 0 && digits.find_first_not_of('0') != std::string::npos;
    QString result;
    if (negative)
        result += QLatin1Char('-');
    if (exponent <= 0) {
        result += QLatin1Char('0');
    } else {
        for (int i = 0; i < exponent; ++i)
            result += digitAt(i);
    }
    result += locale.decimalPoint();
    for (int place = 1; place <= decimals; ++place)
        result += digitAt(exponent + place - 1);
    return result;
}

qint64 DateTimeToSeconds(double dateTime)
{
    // The date-time range that decodes to a calendar date: 0001-01-01 up to
    // the end of 9999-12-31.
    constexpr double FirstDay = -693593.0;
    constexpr double EndOfLastDay = 2958466.0;
    if (!std::isfinite(dateTime) || dateTime < FirstDay || dateTime >= EndOfLastDay)
        return 0;
    constexpr qint64 MSecsPerDay = 86400000;
    // Round to milliseconds first and split that, so that 23:59:59.9999...
    // becomes the next day's midnight rather than losing a day.
    const qint64 msecs = std::llround(dateTime * double(MSecsPerDay));
    const qint64 days = msecs / MSecsPerDay;
    // Before 1899-12-30 the time of day still counts forward from midnight.
    const qint64 timeOfDay = (msecs < 0 ? -msecs : msecs) % MSecsPerDay;
    return days * 86400 + timeOfDay / 1000;
}

QString FormatSeconds(qint64 seconds)
{
    if (seconds < 0)
        return {};
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString FormatMinutes(qint64 minutes)
{
    if (minutes < 0 || minutes > std::numeric_limits<qint64>::max() / 60)
        return {};
    return FormatSeconds(minutes * 60).chopped(3);
}

// ---------------------------------------------------------------------------
// XML

namespace {

constexpr char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameNameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

} // namespace

pugi::xml_node FindChildNode(pugi::xml_node first, std::string_view name)
{
    for (pugi::xml_node node = first; node; node = node.next_sibling()) {
        if (sameNameIgnoringAsciiCase(node.name(), name))
            return node;
    }
    return {};
}

} // namespace orvan
