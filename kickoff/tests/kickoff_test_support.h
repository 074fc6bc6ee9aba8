#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace orvan::kickofftest {

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void setModified(const QString &path, const QDateTime &when)
{
    const qint64 s = when.toSecsSinceEpoch();
    const struct timespec times[2] = {{s, 0}, {s, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A folder that cannot be written, root included, for as long as the object
// lives (blocksWrites says whether that could be done here).
class ImmutableFolder
{
public:
    explicit ImmutableFolder(QString folder) : m_folder(std::move(folder))
    {
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        // Root writes anyway; an immutable folder stops root too (ext4, xfs, btrfs).
        if (QFileInfo(m_folder).isWritable() && QProcess::execute("chattr", {"+i", m_folder}) == 0)
            m_chattr = true;
    }
    ~ImmutableFolder()
    {
        if (m_chattr)
            QProcess::execute("chattr", {"-i", m_folder});
        QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool blocksWrites() const
    {
        QFile probe(m_folder + "/probe");
        const bool written = probe.open(QIODevice::WriteOnly);
        if (written)
            probe.remove();
        return !written;
    }

private:
    QString m_folder;
    bool m_chattr = false;
};

} // namespace orvan::kickofftest
