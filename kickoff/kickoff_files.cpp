/*
 * Reads and writes kickoff's fixed-size binary records and its compressed settings file. Each
 * entry type builds its record through writeField into a zeroed buffer (Make) or wraps a record
 * read from disk (FromRecord); loadRecords and saveRecords cut a file into records and join the
 * kept records back, so an entry read and saved unchanged keeps every byte. Text is encoded into
 * Windows-1252 on writing and decoded by DecodeFieldText on reading, with Cp1252High shared by
 * both directions. All writes go through writeAll and its QSaveFile.
 */
#include "kickoff_files.h"

#include "kickoff_log.h"
#include "lzrw1.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtEndian>

// What was copied and started belongs in the journal of every start.
Q_LOGGING_CATEGORY(lcKickoff, "orvan.kickoff", QtInfoMsg)

namespace orvan {

namespace {

// Field widths: the length byte and the room after it.
constexpr qsizetype InstalledFileAt = 0, InstalledFileRoom = 254;
// The installed file takes bytes 0..254 (length byte plus 254), so the flag sits at 255 and the
// update folder fills 256..511, ending exactly at the 512-byte record size.
constexpr qsizetype ViaInternetAt = 255;
constexpr qsizetype UpdateFolderAt = 256, UpdateFolderRoom = 255;
// Program 0..255 and parameters 256..511, each a length byte plus 255, leave the two-byte window
// state at 512..513, which makes 514 bytes.
constexpr qsizetype ProgramAt = 0, ProgramRoom = 255;
constexpr qsizetype ParametersAt = 256, ParametersRoom = 255;
constexpr qsizetype WindowStateAt = 512;

// The code points of Windows-1252 at 0x80..0x9F; the five unassigned bytes
// keep their C1 control code, as Windows itself maps them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The length byte is capped at room, so a stored length larger than the field never reads into the
// next field; the caller's record must hold at + 1 + room bytes.
QString readField(const QByteArray &record, qsizetype at, qsizetype room)
{
    const qsizetype length = std::min<qsizetype>(quint8(record.at(at)), room);
    return DecodeFieldText(QByteArrayView(record).sliced(at + 1, length));
}

// The byte of a character in Windows-1252; none when it has none.
std::optional<char> toCp1252(char32_t c)
{
    // ASCII and 0xA0..0xFF are the same in Unicode and Windows-1252; only 0x80..0x9F need the
    // table, e.g. U+20AC is found at index 0 and becomes byte 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] == c)
            return char(0x80 + i);
    return std::nullopt;
}

bool writeField(QByteArray &record, qsizetype at, qsizetype room, const QString &text,
                const QString &what, QString *error)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // Converting to UCS-4 first makes a character outside the BMP one code point, so the message
    // names it whole rather than as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        const auto byte = toCp1252(c);
        if (!byte) {
            // The code point is printed in hex, padded to at least four digits, e.g. U+00E9 for é.
            if (error)
                *error =
                    QStringLiteral("%1 enthält das Zeichen \"%2\" (U+%3), das die Listen "
                                   "nicht speichern können (nur Windows-1252): %4")
                        .arg(what, QString::fromUcs4(&c, 1))
                        .arg(QString::number(qulonglong(c), 16).toUpper().rightJustified(4, u'0'))
                        .arg(text);
            return false;
        }
        bytes += *byte;
    }
    // Length is checked in bytes after encoding, one byte per character here, so a text of 256
    // characters fails for a 255 room instead of being cut.
    if (bytes.size() > room) {
        if (error)
            *error = QStringLiteral("%1 ist zu lang: %2 Zeichen, erlaubt sind höchstens %3 (%4)")
                         .arg(what)
                         .arg(bytes.size())
                         .arg(room)
                         .arg(text);
        return false;
    }
    // Only the length byte and the text are written; the rest of the field keeps what the record
    // already held, which Make has zeroed.
    record[at] = char(bytes.size());
    std::copy(bytes.begin(), bytes.end(), record.begin() + at + 1);
    return true;
}

QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        // A missing file is the normal first start and gives an empty result silently; only a file
        // that exists but cannot be opened is reported.
        if (f.exists())
            qCWarning(lcKickoff, "%s kann nicht gelesen werden: %s", qUtf8Printable(fileName),
                      qUtf8Printable(f.errorString()));
        return {};
    }
    return f.readAll();
}

bool writeAll(const QString &fileName, const QByteArray &data, QString *error)
{
    // On a new account the folder is not there until the first save.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile f(fileName);
    if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit())
        return true;
    // The error names the file in native separators for the user, while the journal gets the path
    // as given.
    if (error)
        *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(fileName), f.errorString());
    qCWarning(lcKickoff, "%s wurde nicht gespeichert: %s", qUtf8Printable(fileName),
              qUtf8Printable(f.errorString()));
    f.cancelWriting();
    return false;
}

template <typename Entry> std::vector<Entry> loadRecords(const QString &fileName, qsizetype size)
{
    const QByteArray data = readAll(fileName);
    std::vector<Entry> entries;
    // Only whole records are read, e.g. a 1030-byte file with 512-byte records gives two entries,
    // and the remaining 6 bytes are reported below.
    for (qsizetype at = 0; at + size <= data.size(); at += size)
        entries.push_back(Entry::FromRecord(data.mid(at, size)));
    if (data.size() % size)
        qCWarning(lcKickoff, "%s: %lld Bytes am Ende gehören zu keinem ganzen Eintrag",
                  qUtf8Printable(fileName), qlonglong(data.size() % size));
    return entries;
}

template <typename Entry>
bool saveRecords(const QString &fileName, const std::vector<Entry> &entries, QString *error)
{
    QByteArray data;
    // Each entry's stored record is written as is, so bytes this code does not interpret survive a
    // load and save.
    for (const Entry &e : entries)
        data += e.Record;
    return writeAll(fileName, data, error);
}

} // namespace

QString DecodeFieldText(QByteArrayView bytes)
{
    // The stateless decoder judges this field alone; any invalid sequence sends the whole field to
    // the Windows-1252 path, so a lone byte 0x80 comes back as U+20AC.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        // Outside 0x80..0x9F the byte value is its own code point, as in Latin-1.
        text += QChar(b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

std::optional<TUpdateEntry> TUpdateEntry::Make(const QString &installedFile, bool viaInternet,
                                               const QString &updateFolder, QString *error)
{
    TUpdateEntry e;
    e.Record = QByteArray(kickoff::UpdateRecordSize, '\0');
    // The fields are written in order and the first one that fails stops the build, so error holds
    // the reason of that field only.
    if (!writeField(e.Record, InstalledFileAt, InstalledFileRoom, installedFile,
                    QStringLiteral("Der Dateiname"), error) ||
        !writeField(e.Record, UpdateFolderAt, UpdateFolderRoom, updateFolder,
                    QStringLiteral("Das Update-Verzeichnis"), error))
        return std::nullopt;
    // Stored as 1 or 0; FromRecord counts only a 1 as true, so any other byte read from a file
    // means false.
    e.Record[ViaInternetAt] = viaInternet ? 1 : 0;
    e.InstalledFile = installedFile;
    e.ViaInternet = viaInternet;
    e.UpdateFolder = updateFolder;
    return e;
}

TUpdateEntry TUpdateEntry::FromRecord(const QByteArray &record)
{
    TUpdateEntry e;
    e.Record = record;
    e.InstalledFile = readField(record, InstalledFileAt, InstalledFileRoom);
    e.ViaInternet = record.at(ViaInternetAt) == 1;
    e.UpdateFolder = readField(record, UpdateFolderAt, UpdateFolderRoom);
    return e;
}

std::optional<TStartEntry> TStartEntry::Make(const QString &program, const QString &parameters,
                                             quint16 windowState, QString *error)
{
    TStartEntry e;
    e.Record = QByteArray(kickoff::StartRecordSize, '\0');
    if (!writeField(e.Record, ProgramAt, ProgramRoom, program, QStringLiteral("Der Programmname"),
                    error) ||
        !writeField(e.Record, ParametersAt, ParametersRoom, parameters,
                    QStringLiteral("Die Parameterzeile"), error))
        return std::nullopt;
    // Little-endian independent of the host, matching the bytes other installations write.
    qToLittleEndian<quint16>(windowState, e.Record.data() + WindowStateAt);
    e.Program = program;
    e.Parameters = parameters;
    e.WindowState = windowState;
    return e;
}

TStartEntry TStartEntry::FromRecord(const QByteArray &record)
{
    TStartEntry e;
    e.Record = record;
    e.Program = readField(record, ProgramAt, ProgramRoom);
    e.Parameters = readField(record, ParametersAt, ParametersRoom);
    // FromRecord expects a full record, as loadRecords hands over; the state is kept raw, and
    // WindowStateText gives no text for values other than 0, 1 and 2.
    e.WindowState = qFromLittleEndian<quint16>(record.constData() + WindowStateAt);
    return e;
}

QString WindowStateText(quint16 state)
{
    switch (state) {
    case 0:
        return QStringLiteral("normal");
    case 1:
        return QStringLiteral("minimiert");
    case 2:
        return QStringLiteral("maximiert");
    }
    return {};
}

QString KickoffFolder()
{
    const QString dir = qEnvironmentVariable("ORVAN_KICKOFF_DIR");
    // The environment variable wins and is cleaned of doubled or trailing separators; otherwise
    // the folder lies in the user's generic configuration location.
    if (!dir.isEmpty())
        return QDir::cleanPath(dir);
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Orvan Software/kickoff");
}

std::vector<TUpdateEntry> LoadUpdateList(const QString &fileName)
{
    return loadRecords<TUpdateEntry>(fileName, kickoff::UpdateRecordSize);
}

std::vector<TStartEntry> LoadStartList(const QString &fileName)
{
    return loadRecords<TStartEntry>(fileName, kickoff::StartRecordSize);
}

bool SaveUpdateList(const QString &fileName, const std::vector<TUpdateEntry> &entries,
                    QString *error)
{
    return saveRecords(fileName, entries, error);
}

bool SaveStartList(const QString &fileName, const std::vector<TStartEntry> &entries, QString *error)
{
    return saveRecords(fileName, entries, error);
}

std::optional<int> LoadStartDelay(const QString &fileName)
{
    QByteArray data = readAll(fileName);
    // A missing and an empty file both give no delay without a warning.
    if (data.isEmpty())
        return std::nullopt;
    // The data is decompressed in place; a record shorter than 455 bytes would not reach the delay
    // at offset 200, so it counts as damaged.
    if (!DecompressStream(data) || data.size() < kickoff::SettingsRecordSize) {
        qCWarning(lcKickoff, "%s ist beschädigt; keine Startverzögerung", qUtf8Printable(fileName));
        return std::nullopt;
    }
    const qint32 seconds =
        qFromLittleEndian<qint32>(data.constData() + kickoff::SettingsDelayOffset);
    // A value outside 10..120 is not refused but replaced, e.g. a stored 5 or 200 both give 10,
    // while 60 stays 60.
    if (seconds < kickoff::MinStartDelay || seconds > kickoff::MaxStartDelay)
        return kickoff::MinStartDelay;
    return seconds;
}

bool SaveStartDelay(const QString &fileName, qint32 seconds, QString *error)
{
    // Every byte but the delay is zero, so the settings file is written anew rather than patched;
    // the delay is stored unchecked, and LoadStartDelay applies the range.
    QByteArray record(kickoff::SettingsRecordSize, '\0');
    qToLittleEndian<qint32>(seconds, record.data() + kickoff::SettingsDelayOffset);
    if (!CompressStream(record)) {
        if (error)
            *error = QStringLiteral("Die Einstellungen konnten nicht komprimiert werden.");
        return false;
    }
    return writeAll(fileName, record, error);
}

} // namespace orvan
