/*
 * Reads, checks and writes the manifest of an update folder. WriteManifest hashes the folder's
 * plain files into a "hash  size  name" line each; ReadManifest parses those lines back into a
 * name-ordered map, refusing the whole manifest on the first bad line; CheckManifest compares that
 * map with the files on disk. plainName is the shared rule for names on both the writing and the
 * reading side.
 */
#include "kickoff_manifest.h"

#include "ov_file_op.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orvan {

namespace {

const QByteArray Header = "kickoff-manifest 1";

bool plainName(const QString &name)
{
    // Rejecting '/', "." and ".." keeps every listed name inside the folder; the manifest itself
    // is never listed, so it cannot describe its own hash.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(QChar(0)) && name != QLatin1String(kickoff::ManifestFileName);
}

QString manifestPath(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kickoff::ManifestFileName));
}

} // namespace

bool HasManifest(const QString &folder)
{
    return QFileInfo::exists(manifestPath(folder));
}

std::optional<TManifest> ReadManifest(const QString &folder, QString *error)
{
    const QString path = manifestPath(folder);
    const auto fail = [&](const QString &why) -> std::optional<TManifest> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why);
        return std::nullopt;
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    // Reading one byte past the limit tells a file of exactly 1 MiB from a larger one without
    // reading all of it.
    const QByteArray data = f.read(kickoff::MaxManifestBytes + 1);
    if (data.size() > kickoff::MaxManifestBytes)
        return fail(QStringLiteral("größer als %1 Bytes").arg(kickoff::MaxManifestBytes));
    const QList<QByteArray> lines = data.split('\n');
    if (lines.isEmpty() || lines.constFirst().trimmed() != Header)
        return fail(
            QStringLiteral("die erste Zeile ist nicht \"%1\"").arg(QString::fromLatin1(Header)));
    TManifest manifest;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // Fields are separated by two spaces; a missing first separator makes b -1 too, and the
        // name is everything after the second, so names may contain single or double spaces.
        const qsizetype a = line.indexOf("  ");
        const qsizetype b = a < 0 ? -1 : line.indexOf("  ", a + 2);
        const QByteArray hex = line.left(a), size = line.mid(a + 2, b - a - 2);
        const QString name = QString::fromUtf8(line.mid(b + 2));
        bool sizeOk = false;
        const qint64 bytes = size.toLongLong(&sizeOk);
        const QByteArray hash = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so both the 64-character text and the
        // 32-byte result must hold to accept only a clean hash.
        if (b < 0 || hex.size() != 64 || hash.size() != 32 || !sizeOk || bytes < 0 ||
            !plainName(name))
            return fail(
                QStringLiteral("Zeile %1 ist keine Zeile \"Prüfsumme  Größe  Name\"").arg(i + 1));
        // The limit is checked before the insert, so the manifest may name 10000 files at most; a
        // repeated name overwrites the earlier line and is not counted twice.
        if (manifest.Files.size() >= size_t(kickoff::MaxManifestFiles))
            return fail(QStringLiteral("mehr als %1 Dateien").arg(kickoff::MaxManifestFiles));
        manifest.Files[name] = {bytes, hash};
    }
    // A manifest with a header and no file lines is refused, since it would accept any folder.
    if (manifest.Files.empty())
        return fail(QStringLiteral("nennt keine Datei"));
    return manifest;
}

QStringList CheckManifest(const QString &folder, const TManifest &manifest)
{
    QStringList problems;
    const QDir dir(folder);
    // Only listed files are checked, so extra files in the folder pass; the hash is computed only
    // when the size already matches.
    for (const auto &[name, file] : manifest.Files) {
        const QFileInfo info(dir.filePath(name));
        if (!info.isFile())
            problems << QStringLiteral("%1 fehlt").arg(name);
        else if (info.size() != file.Size)
            problems << QStringLiteral("%1 hat %2 statt %3 Bytes")
                            .arg(name)
                            .arg(info.size())
                            .arg(file.Size);
        else if (FileSha256(info.filePath()) != file.Sha256)
            problems << QStringLiteral("%1 hat eine andere Prüfsumme").arg(name);
    }
    return problems;
}

int WriteManifest(const QString &folder, QString *error)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        if (error)
            *error =
                QStringLiteral("den Ordner %1 gibt es nicht").arg(QDir::toNativeSeparators(folder));
        return -1;
    }
    QByteArray text = Header + '\n';
    int count = 0;
    // QDir::Files without QDir::Hidden leaves out hidden files; sorting by name gives the same
    // manifest text for the same folder.
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (!plainName(info.fileName()))
            continue;
        const QByteArray hash = FileSha256(info.filePath());
        // An empty hash is taken as a read failure and aborts the whole manifest rather than
        // writing one with a file missing.
        if (hash.isEmpty()) {
            if (error)
                *error = QStringLiteral("%1 kann nicht gelesen werden")
                             .arg(QDir::toNativeSeparators(info.filePath()));
            return -1;
        }
        text += hash.toHex() + "  " + QByteArray::number(info.size()) + "  " +
                info.fileName().toUtf8() + '\n';
        ++count;
    }
    QSaveFile f(manifestPath(folder));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(manifestPath(folder)),
                                                  f.errorString());
        return -1;
    }
    // The count may be 0 for a folder without plain files; ReadManifest refuses such a manifest.
    return count;
}

} // namespace orvan
