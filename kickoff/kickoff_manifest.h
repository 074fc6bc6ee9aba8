#pragma once

// The manifest of an update folder: the name, size and SHA-256 of each file
// that belongs to one update set, written by the admin once the folder is
// complete (kickoff --manifest FOLDER). A till installs such a folder only
// when every listed file is there with its size and hash, and then as one
// set, so that a folder still being copied is never half installed.
//
// "kickoff.manifest", UTF-8 text:
//
//   kickoff-manifest 1
//   <sha256 in hex>  <size in bytes>  <file name>
//
// The manifest lies in a folder that the tills only read, but it is read as
// untrusted all the same: plain file names only (no folders, no "..") and a
// bounded size and number of lines.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace orvan {

namespace kickoff {
inline const char ManifestFileName[] = "kickoff.manifest";
constexpr qint64 MaxManifestBytes = 1 << 20;
constexpr int MaxManifestFiles = 10000;
} // namespace kickoff

struct TManifestFile
{
    qint64 Size = 0;
    QByteArray Sha256; // raw, 32 bytes
};

struct TManifest
{
    std::map<QString, TManifestFile> Files;
};

bool HasManifest(const QString &folder);

// None with the reason (German) in error when the manifest is missing or
// not well formed.
std::optional<TManifest> ReadManifest(const QString &folder, QString *error);

// One German line per listed file that is missing or differs; empty when the
// folder is complete.
QStringList CheckManifest(const QString &folder, const TManifest &manifest);

// Lists the plain files of the folder (not hidden ones, not the manifest) in
// a new manifest; the number of files, or -1 with the reason in error.
int WriteManifest(const QString &folder, QString *error);

} // namespace orvan
