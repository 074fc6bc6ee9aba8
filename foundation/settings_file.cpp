/*
 * Reads and writes an INI-style settings file line by line, so that comments, spacing and
 * untouched lines survive a write byte for byte. Parse turns the file into Line records, each
 * holding its text, kind, full key path and, for entries, where the value starts; value, childKeys
 * and childGroups query these records. setText, setBytes and remove record a Change and apply it
 * to the lines at once. sync reloads the file under a lock file, replays the recorded changes onto
 * the fresh lines and saves the result, so changes made in the meantime by other programs are
 * kept. The value encoding reads the @ByteArray, @Variant and quoted forms of older files.
 */
#include "settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>

namespace orvan {

namespace {

// The section name for values outside any group; it is matched without regard to case.
const QString kGeneral = QStringLiteral("General");
const QString kByteArray = QStringLiteral("@ByteArray(");
const QString kVariant = QStringLiteral("@Variant(");
// How long a write waits for another program's write of the same file.
constexpr int kLockWaitMs = 10000;

bool IsHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ASCII control characters: everything below space, and DEL.
bool IsControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

QString Hex2(uint code)
{
    // Two lowercase hex digits for codes below 0x100, so 7 gives "07"; larger codes give more
    // digits.
    return QString::number(code, 16).rightJustified(2, u'0');
}

// "%XX" and "%UXXXX" as the files of older versions have them in names; a
// '%' that starts neither is itself.
QString DecodeNamePart(QStringView part)
{
    QString out;
    out.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (c == u'%') {
            bool ok = false;
            // i + 5 < size requires all four digits after "%U". Example: "a%U00e9b" decodes to
            // "aéb", and "%41" gives "A".
            if (i + 5 < part.size() && part.at(i + 1) == u'U') {
                const QStringView digits = part.mid(i + 2, 4);
                const ushort code = digits.toUShort(&ok, 16);
                // Every digit is also checked on its own, so only four plain hex digits count as a
                // code.
                if (ok && std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
                    out += QChar(code);
                    i += 5;
                    continue;
                }
            }
            // A '%' without two hex digits after it stays a literal '%'.
            if (i + 2 < part.size() && IsHexDigit(part.at(i + 1)) && IsHexDigit(part.at(i + 2))) {
                out += QChar(part.mid(i + 1, 2).toUShort(&ok, 16));
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Only what would break the line or the path is escaped, so that names read
// in the file as they read in the programs.
QString EncodeNamePart(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Spaces are escaped only at either end, where trimming would lose them; ';' and '#' only
        // at the start, where the line would read as a comment. Example: " a=b" gives "%20a%3Db".
        const bool edge = i == 0 || i + 1 == name.size();
        if (c == u'%' || c == u'\\' || c == u'/' || c == u'=' || c == u'[' || c == u']' ||
            IsControl(c) || (edge && c.isSpace()) || (i == 0 && (c == u';' || c == u'#')))
            out += u'%' + Hex2(c.unicode()).toUpper();
        else
            out += c;
    }
    return out;
}

QStringList SplitPath(QStringView text)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // Both '\' and '/' separate levels, and empty parts from doubled or trailing separators
        // are dropped. Example: "a\b//c" gives a, b, c.
        if (i == text.size() || text.at(i) == u'\\' || text.at(i) == u'/') {
            if (i > start)
                parts.append(DecodeNamePart(text.mid(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

QStringList GroupPath(const QString &group)
{
    // Keys from the programs use '/' only, and their parts are not decoded.
    return group.split(u'/', Qt::SkipEmptyParts);
}

// An empty prefix matches every path.
bool StartsWith(const QStringList &path, const QStringList &prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (path.at(i) != prefix.at(i))
            return false;
    return true;
}

QString SectionLine(const QStringList &group)
{
    if (group.isEmpty())
        return u'[' + kGeneral + u']';
    QStringList parts;
    for (const QString &part : group)
        parts.append(EncodeNamePart(part));
    // "[General]" holds the values outside any group.
    if (group.first().compare(kGeneral, Qt::CaseInsensitive) == 0)
        parts.first() = u'%' + group.first();
    // Example: the group general, x gives "[%general\x]", which ParseLine reads back as General,
    // x.
    return u'[' + parts.join(u'\\') + u']';
}

QString KeyText(const QStringList &path, qsizetype from)
{
    // Joins the levels from depth on, so an entry inside a section names only the part below the
    // section. Example: path a, b, c at depth 1 gives "b\c".
    QStringList parts;
    for (qsizetype i = from; i < path.size(); ++i)
        parts.append(EncodeNamePart(path.at(i)));
    return parts.join(u'\\');
}

// C escapes, as the quoted values of older versions and binary data have them.
QString UnescapeC(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        // A lone backslash at the end is kept as it is.
        if (c != u'\\' || i + 1 == s.size()) {
            out += c;
            continue;
        }
        const QChar n = s.at(++i);
        switch (n.unicode()) {
        case 'a':
            out += u'\a';
            break;
        case 'b':
            out += u'\b';
            break;
        case 'f':
            out += u'\f';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case 'v':
            out += u'\v';
            break;
        case 'x': {
            qsizetype end = i + 1;
            // At most four hex digits are read, so "\x41" gives "A", and "\x" with no digit after
            // it gives "x".
            while (end < s.size() && end < i + 5 && IsHexDigit(s.at(end)))
                ++end;
            if (end == i + 1) {
                out += n;
                break;
            }
            out += QChar(s.mid(i + 1, end - i - 1).toUShort(nullptr, 16));
            i = end - 1;
            break;
        }
        default:
            if (n >= u'0' && n <= u'7') {
                qsizetype end = i;
                // Up to three octal digits are read, so "\101" gives "A" and "\0" gives a NUL
                // character.
                while (end < s.size() && end < i + 3 && s.at(end) >= u'0' && s.at(end) <= u'7')
                    ++end;
                out += QChar(s.mid(i, end - i).toUShort(nullptr, 8));
                i = end - 1;
            } else {
                out += n;
            }
        }
    }
    return out;
}

// A "\x" escape takes every hex digit after it, so a digit that follows one
// is escaped too.
QString EscapeC(const QString &text)
{
    QString out;
    bool afterHex = false;
    for (const QChar c : text) {
        const bool hexNext = afterHex && IsHexDigit(c);
        afterHex = false;
        if (c == u'\\' || c == u'"') {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (IsControl(c) || hexNext) {
            // Example: 0x01 followed by "a" becomes "\x01\x61", since a bare "a" would join the
            // escape.
            out += QStringLiteral("\\x") + Hex2(c.unicode());
            afterHex = true;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray ToBytes(const QString &unescaped)
{
    QByteArray bytes;
    bytes.reserve(unescaped.size());
    for (const QChar c : unescaped) {
        // Characters up to 0xff become single bytes, because escapes such as \xff decode to them;
        // wider characters are stored as their UTF-8 bytes.
        if (c.unicode() <= 0xff)
            bytes.append(char(c.unicode()));
        else
            bytes.append(QString(c).toUtf8());
    }
    return bytes;
}

bool IsBlank(const QString &line)
{
    return line.trimmed().isEmpty();
}

} // namespace

TSettingsFile::TSettingsFile(const QString &fileName) : m_fileName(fileName)
{
    load();
}

// ---------------------------------------------------------------------------
// Values

QString TSettingsFile::EncodeText(const QString &text)
{
    // Control characters, spaces at either end (trimmed away on read) and text that would read as
    // old quoted binary data go out as @"..." with C escapes. A leading '@' is doubled so that the
    // text is not taken for a marked value. Example: "@x" is written "@@x".
    const bool awkward =
        std::any_of(text.cbegin(), text.cend(), IsControl) ||
        (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace())) ||
        (text.startsWith(u'"' + kByteArray) && text.endsWith(QStringLiteral(")\"")));
    if (awkward)
        return QStringLiteral("@\"") + EscapeC(text) + u'"';
    if (text.startsWith(u'@'))
        return u'@' + text;
    return text;
}

QString TSettingsFile::EncodeBytes(const QByteArray &bytes)
{
    // Printable ASCII stays as it is, backslashes are doubled, and every other byte becomes "\x"
    // and two digits. Example: the bytes 0x00 and 'A' give "@ByteArray(\x00\x41)".
    QString out = kByteArray;
    bool afterHex = false;
    for (const char byte : bytes) {
        const uchar b = uchar(byte);
        const bool hexNext = afterHex && IsHexDigit(QChar(b));
        afterHex = false;
        if (b == '\\') {
            out += QStringLiteral("\\\\");
        } else if (b < 0x20 || b >= 0x7f || hexNext) {
            out += QStringLiteral("\\x") + Hex2(b);
            afterHex = true;
        } else {
            out += QChar(b);
        }
    }
    return out + u')';
}

TSettingsFile::Value TSettingsFile::DecodeValue(const QString &raw)
{
    // The checks run in this order: "@@" comes first, so a doubled '@' is never taken for a
    // marker.
    if (raw.startsWith(QStringLiteral("@@")))
        return {Value::Kind::Text, raw.mid(1), {}};
    if (raw.startsWith(kByteArray) && raw.endsWith(u')')) {
        // Example: "@ByteArray(a\x00)" gives the bytes 'a' and 0.
        const QString payload = raw.mid(kByteArray.size(), raw.size() - kByteArray.size() - 1);
        return {Value::Kind::Binary, {}, ToBytes(UnescapeC(payload))};
    }
    // Older versions quoted binary data that held ',', ';' or '='.
    if (raw.startsWith(u'"' + kByteArray) && raw.endsWith(QStringLiteral(")\""))) {
        const QString inner = UnescapeC(QStringView(raw).mid(1, raw.size() - 2));
        return {Value::Kind::Binary,
                {},
                ToBytes(inner.mid(kByteArray.size(), inner.size() - kByteArray.size() - 1))};
    }
    // @Variant values are reported as Other, with no content.
    if (raw.startsWith(kVariant))
        return {Value::Kind::Other, {}, {}};
    // Requiring at least three characters keeps a bare @" from counting as quoted, because its
    // closing quote would be its opening one.
    if (raw.size() >= 3 && raw.startsWith(QStringLiteral("@\"")) && raw.endsWith(u'"'))
        return {Value::Kind::Text, UnescapeC(QStringView(raw).mid(2, raw.size() - 3)), {}};
    // Anything else is the raw text, so values written by hand need no encoding.
    return {Value::Kind::Text, raw, {}};
}

// ---------------------------------------------------------------------------
// Reading the file

TSettingsFile::Line TSettingsFile::ParseLine(const QString &text, const QStringList &section)
{
    Line line;
    line.text = text;
    const QString trimmed = text.trimmed();
    // Blank lines and comments keep their default kind and are carried only as text.
    if (trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
        return line;
    if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
        const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
        line.kind = Line::Kind::Section;
        // [General] gives a section with an empty path, the root.
        if (name.compare(kGeneral, Qt::CaseInsensitive) == 0)
            return line;
        line.path = SplitPath(name);
        // A group that is really named "General" is written "%General".
        if (!line.path.isEmpty() &&
            line.path.first().compare(u'%' + kGeneral, Qt::CaseInsensitive) == 0)
            line.path.first() = kGeneral;
        return line;
    }
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return line;
    // The key may hold several levels: "b\c=1" in section [a] gives the path a, b, c at depth 1.
    const QStringList key = SplitPath(QStringView(text).left(equals).trimmed());
    if (key.isEmpty())
        return line;
    line.kind = Line::Kind::Entry;
    line.path = section + key;
    line.depth = section.size();
    // Spaces after '=' are skipped, so in "k = v" the value starts at "v". Lines without '=' or
    // with an empty key stay text only.
    line.valueAt = equals + 1;
    while (line.valueAt < text.size() && text.at(line.valueAt).isSpace())
        ++line.valueAt;
    return line;
}

std::vector<TSettingsFile::Line> TSettingsFile::Parse(const QByteArray &content)
{
    QList<QByteArray> rows = content.split('\n');
    // A final newline leaves an empty last row, which would otherwise be written back as an extra
    // line.
    if (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    std::vector<Line> lines;
    lines.reserve(size_t(rows.size()));
    QStringList section;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QByteArrayView row = rows.at(i);
        if (row.endsWith('\r'))
            row.chop(1);
        // A UTF-8 byte order mark on the first row is dropped for parsing but kept in bytes.
        if (i == 0 && row.startsWith("\xef\xbb\xbf"))
            row = row.sliced(3);
        Line line = ParseLine(QString::fromUtf8(row), section);
        // Lines nobody changes go back byte for byte, in whatever encoding
        // and line end the administrator's editor wrote them.
        line.bytes = rows.at(i);
        // Each entry takes the path of the nearest section above it; lines before any section
        // belong to the root.
        if (line.kind == Line::Kind::Section)
            section = line.path;
        lines.push_back(std::move(line));
    }
    return lines;
}

void TSettingsFile::load()
{
    QFile file(m_fileName);
    m_lines.clear();
    // A file that is missing or cannot be opened reads as empty.
    if (file.open(QIODevice::ReadOnly))
        m_lines = Parse(file.readAll());
}

const TSettingsFile::Line *TSettingsFile::findEntry(const QStringList &path) const
{
    // The search runs from the end, so the last of duplicate entries wins; applySet changes that
    // same entry.
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it)
        if (it->kind == Line::Kind::Entry && it->path == path)
            return &*it;
    return nullptr;
}

QStringList TSettingsFile::childGroups(const QString &group) const
{
    const QStringList prefix = GroupPath(group);
    QStringList result;
    for (const Line &line : m_lines) {
        // Example: the entries a/b/k and a/c give b for childGroups("a") and c for childKeys("a"),
        // each name once, in order of first appearance.
        if (line.kind == Line::Kind::Entry && line.path.size() > prefix.size() + 1 &&
            StartsWith(line.path, prefix) && !result.contains(line.path.at(prefix.size())))
            result.append(line.path.at(prefix.size()));
    }
    return result;
}

QStringList TSettingsFile::childKeys(const QString &group) const
{
    const QStringList prefix = GroupPath(group);
    QStringList result;
    for (const Line &line : m_lines) {
        if (line.kind == Line::Kind::Entry && line.path.size() == prefix.size() + 1 &&
            StartsWith(line.path, prefix) && !result.contains(line.path.last()))
            result.append(line.path.last());
    }
    return result;
}

std::optional<TSettingsFile::Value> TSettingsFile::value(const QString &key) const
{
    const Line *line = findEntry(GroupPath(key));
    if (!line)
        return std::nullopt;
    // The value runs from valueAt to the end of the line and is trimmed, so trailing spaces in the
    // file are never part of it.
    return DecodeValue(line->text.mid(line->valueAt).trimmed());
}

// ---------------------------------------------------------------------------
// Changes

void TSettingsFile::setText(const QString &key, const QString &text)
{
    // The change is applied now, so reads see it before sync, and is also kept for sync to replay
    // on the reloaded file.
    m_pending.push_back({Op::Text, GroupPath(key), EncodeText(text)});
    apply(m_pending.back());
}

void TSettingsFile::setBytes(const QString &key, const QByteArray &bytes)
{
    m_pending.push_back({Op::Bytes, GroupPath(key), EncodeBytes(bytes)});
    apply(m_pending.back());
}

void TSettingsFile::remove(const QString &path)
{
    m_pending.push_back({Op::Remove, GroupPath(path), {}});
    apply(m_pending.back());
}

void TSettingsFile::apply(const Change &change)
{
    // A set with an empty path is ignored. A remove with an empty path takes every entry and
    // section except [General], and comments stay.
    if (change.op == Op::Remove)
        applyRemove(change.path);
    else if (!change.path.isEmpty())
        applySet(change.path, change.encoded);
}

// A new value goes where a reader of the file looks for it: beside the values
// of its group, else at the end of its section, else into a new section.
void TSettingsFile::applySet(const QStringList &path, const QString &encoded)
{
    // An existing entry keeps its key text and spacing up to valueAt. Clearing bytes makes
    // serialise write the changed text.
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
        if (it->kind == Line::Kind::Entry && it->path == path) {
            it->text = it->text.left(it->valueAt) + encoded;
            it->bytes.reset();
            return;
        }
    }
    const QStringList group = path.mid(0, path.size() - 1);
    const auto entryLine = [&](qsizetype depth) {
        // Parsing the built line gives it the same path, depth and valueAt as a line read from the
        // file.
        Line line = ParseLine(KeyText(path, depth) + u'=' + encoded, path.mid(0, depth));
        return line;
    };
    for (qsizetype i = qsizetype(m_lines.size()) - 1; i >= 0; --i) {
        const Line &line = m_lines[size_t(i)];
        // Example: with [a] holding x=1, setting a/y inserts y=... right after x=1. After "a\x=1"
        // in the root, a/y instead becomes "a\y=...", following that entry's depth.
        if (line.kind == Line::Kind::Entry && line.path.mid(0, line.path.size() - 1) == group) {
            m_lines.insert(m_lines.begin() + i + 1, entryLine(line.depth));
            return;
        }
    }
    qsizetype section = -1;
    for (qsizetype i = qsizetype(m_lines.size()) - 1; i >= 0 && section < 0; --i)
        if (m_lines[size_t(i)].kind == Line::Kind::Section && m_lines[size_t(i)].path == group)
            section = i;
    if (section >= 0) {
        // The entry goes after the section's last non-blank line, so blank lines before the next
        // section stay below it.
        qsizetype at = section;
        for (qsizetype i = section + 1;
             i < qsizetype(m_lines.size()) && m_lines[size_t(i)].kind != Line::Kind::Section; ++i)
            if (!IsBlank(m_lines[size_t(i)].text))
                at = i;
        m_lines.insert(m_lines.begin() + at + 1, entryLine(group.size()));
        return;
    }
    if (group.isEmpty()) {
        // Values outside any group come before the first section.
        const auto first = std::find_if(m_lines.begin(), m_lines.end(), [](const Line &l) {
            return l.kind == Line::Kind::Section;
        });
        if (first != m_lines.end()) {
            // A blank line is put before the first section, and the entry is inserted above that
            // blank line.
            const auto at = m_lines.insert(first, Line{});
            m_lines.insert(at, entryLine(0));
            return;
        }
        m_lines.push_back(entryLine(0));
        return;
    }
    // A new section at the end is set off by one blank line unless the file already ends with one.
    if (!m_lines.empty() && !IsBlank(m_lines.back().text))
        m_lines.push_back(Line{});
    m_lines.push_back(ParseLine(SectionLine(group), {}));
    m_lines.push_back(entryLine(group.size()));
}

void TSettingsFile::applyRemove(const QStringList &path)
{
    std::vector<Line> kept;
    kept.reserve(m_lines.size());
    bool gap = false; // lines went since the last line kept
    for (Line &line : m_lines) {
        // Comments and blank lines are never matched by path. Removing a/b takes every entry below
        // a/b, and every section whose path starts with a, b.
        const bool inside = line.kind != Line::Kind::Other && StartsWith(line.path, path);
        // The root is no section of its own: "[General]" stays for its comments.
        if (inside && !(line.kind == Line::Kind::Section && line.path.isEmpty())) {
            gap = true;
            continue;
        }
        // The gap needs no second blank line; other spacing stays as it is.
        const bool blank = IsBlank(line.text);
        // Example: removing a section that stood between blank lines leaves one blank line, not
        // two. Blank lines left at the very end after removed lines go as well.
        if (blank && gap && (kept.empty() || IsBlank(kept.back().text)))
            continue;
        if (!blank)
            gap = false;
        kept.push_back(std::move(line));
    }
    while (gap && !kept.empty() && IsBlank(kept.back().text))
        kept.pop_back();
    m_lines = std::move(kept);
}

QByteArray TSettingsFile::serialise() const
{
    QByteArray content;
    for (const Line &line : m_lines) {
        // Untouched lines go out as they were read, with any '\r' or byte order mark; changed and
        // new lines go out as UTF-8 ending in '\n'.
        content += line.bytes ? *line.bytes : line.text.toUtf8();
        content += '\n';
    }
    return content;
}

bool TSettingsFile::isWritable() const
{
    QFileInfo info(m_fileName);
    // An existing file must be a regular file that can be written.
    if (info.exists())
        return info.isFile() && info.isWritable();
    // The first thing on the way that exists must be a folder that takes the
    // new file or folder.
    QString path = info.absolutePath();
    // Walks up until a folder exists; reaching the root without one means not writable. Example:
    // for /a/b/c.ini, where only /a exists, /a is checked.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            return false;
        path = parent;
    }
    const QFileInfo folder(path);
    return folder.isDir() && folder.isWritable();
}

void TSettingsFile::sync()
{
    m_status = Status::NoError;
    m_error.clear();
    // With nothing pending, sync only reloads the file to pick up changes from other programs.
    if (m_pending.empty()) {
        load();
        return;
    }
    // The changes are taken out before the replay, so after a failure they are gone from memory,
    // and fail reloads the file as it is on disk.
    const std::vector<Change> pending = std::move(m_pending);
    m_pending.clear();
    const auto fail = [this](const QString &why) {
        m_status = Status::AccessError;
        m_error = why;
        load();
    };
    if (!isWritable() || !QDir().mkpath(QFileInfo(m_fileName).absolutePath()))
        return fail(QStringLiteral("%1 is not writable").arg(m_fileName));
    QLockFile lock(m_fileName + QStringLiteral(".lock"));
    lock.tryLock(kLockWaitMs);
    // The replay runs on the file as it is now, so it includes what other writers saved.
    load();
    for (const Change &change : pending)
        apply(change);
    QSaveFile file(m_fileName);
    // A file in a folder the user may not write (a machine file made
    // writable for a group) is still written, in place.
    file.setDirectWriteFallback(true);
    // QSaveFile writes a temporary file and renames it over the old one on commit, so a reader
    // never sees a half-written file.
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.write(serialise());
    if (!file.commit())
        return fail(file.errorString());
}

} // namespace orvan
