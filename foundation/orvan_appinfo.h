#pragma once

// The version of a program file, read from the fixed part of the version
// resource of a Windows program (PE file: .exe, .dll). The point-of-sale
// programs that the tills run are such files, so their updates carry their
// version there; Linux programs have none, and callers fall back to the file
// times.
//
// The reader takes the whole file as bytes and checks every offset and size
// against them before it reads: a truncated or hostile file gives "no
// version", never a read outside the data.

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

namespace orvan {

// Four numbers, most significant first: major, minor, release, build.
using TVersionNumbers = std::array<quint16, 4>;

struct TFixedFileInfo
{
    TVersionNumbers FileVersion{};
    TVersionNumbers ProductVersion{};
};

// The fixed file info of the first version resource of a PE image, or none
// when the data is no PE image or has no (readable) version resource.
std::optional<TFixedFileInfo> ReadFixedFileInfo(QByteArrayView image);

// Same for a file on disk; none when it cannot be read.
std::optional<TFixedFileInfo> ReadFixedFileInfoFromFile(const QString &fileName);

// "4.0.0.1"
QString VersionText(const TVersionNumbers &v);

// The version reader component: given a file (by default the running
// program), it reads the version resource once per path.
class TOrvanAppInfo
{
public:
    TOrvanAppInfo();
    explicit TOrvanAppInfo(const QString &fileName);

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &fileName);

    bool VersionFound() const { return m_info.has_value(); }
    TVersionNumbers FileVersion() const { return m_info ? m_info->FileVersion : TVersionNumbers{}; }
    TVersionNumbers ProductVersion() const
    {
        return m_info ? m_info->ProductVersion : TVersionNumbers{};
    }
    QString FileVersionText() const
    {
        return m_info ? VersionText(m_info->FileVersion) : QString();
    }
    QString ProductVersionText() const
    {
        return m_info ? VersionText(m_info->ProductVersion) : QString();
    }

private:
    QString m_fileName;
    std::optional<TFixedFileInfo> m_info;
};

} // namespace orvan
