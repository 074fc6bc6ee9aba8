/*
 * Reads the file and product version numbers from the version resource of a Windows PE program
 * file, given either its bytes or a file name. PeImage checks the headers and collects the section
 * table and the resource directory's address. findEntry walks the resource tree through type, name
 * and language, PeImage::at turns the data entry's address into file bytes, and parseVersionInfo
 * takes the numbers from the fixed file info. Every read goes through Reader's bounds checks, so a
 * short or malformed file gives std::nullopt. TOrvanAppInfo keeps the result for one file name.
 */
#include "orvan_appinfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvan {

namespace {

// Offsets of the PE format (Microsoft's "PE Format" reference).
constexpr qsizetype DosNewHeaderOffset = 0x3C;
constexpr qsizetype CoffHeaderSize = 20;
constexpr qsizetype CoffSectionCount = 2;
constexpr qsizetype CoffOptionalHeaderSize = 16;
constexpr quint16 OptionalMagicPe32 = 0x10B;
constexpr quint16 OptionalMagicPe32Plus = 0x20B;
constexpr qsizetype RvaCountPe32 = 92;
constexpr qsizetype RvaCountPe32Plus = 108;
constexpr quint32 ResourceDirectoryIndex = 2;
constexpr qsizetype SectionHeaderSize = 40;
constexpr qsizetype SectionVirtualSize = 8;
constexpr qsizetype SectionVirtualAddress = 12;
constexpr qsizetype SectionRawSize = 16;
constexpr qsizetype SectionRawPointer = 20;
constexpr qsizetype ResourceDirectorySize = 16;
constexpr qsizetype ResourceEntrySize = 8;
constexpr quint32 ResourceSubdirectoryBit = 0x80000000u;
constexpr quint32 ResourceNameBit = 0x80000000u;
constexpr quint32 ResourceTypeVersion = 16;
constexpr quint32 FixedFileInfoSignature = 0xFEEF04BDu;
constexpr qsizetype FixedFileInfoSize = 52;

// Reads little-endian integers at checked offsets of one byte range.
class Reader
{
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    // Written so that offset + size cannot overflow. With 10 bytes, offset 8 and size 4 fail
    // because 4 > 10 - 8, and an offset past the end fails before the subtraction.
    bool has(quint64 offset, quint64 size) const
    {
        return offset <= quint64(m_data.size()) && size <= quint64(m_data.size()) - offset;
    }
    std::optional<quint16> u16(quint64 offset) const
    {
        if (!has(offset, 2))
            return std::nullopt;
        return qFromLittleEndian<quint16>(m_data.data() + offset);
    }
    std::optional<quint32> u32(quint64 offset) const
    {
        if (!has(offset, 4))
            return std::nullopt;
        return qFromLittleEndian<quint32>(m_data.data() + offset);
    }
    quint64 size() const { return quint64(m_data.size()); }
    QByteArrayView slice(quint64 offset, quint64 size) const
    {
        return m_data.sliced(qsizetype(offset), qsizetype(size));
    }

private:
    QByteArrayView m_data;
};

struct Section
{
    quint32 virtualAddress;
    quint32 virtualSize;
    quint32 rawPointer;
    quint32 rawSize;
};

class PeImage
{
public:
    explicit PeImage(QByteArrayView image) : m_file(image) {}

    bool parse()
    {
        if (!m_file.has(0, 2) || m_file.slice(0, 2) != QByteArrayView("MZ"))
            return false;
        // The DOS header's field at 0x3C gives the file offset of the "PE\0\0" signature, which
        // the COFF header follows.
        const auto peOffset = m_file.u32(DosNewHeaderOffset);
        if (!peOffset || !m_file.has(*peOffset, 4 + CoffHeaderSize) ||
            m_file.slice(*peOffset, 4) != QByteArrayView("PE\0\0", 4))
            return false;
        const quint64 coff = quint64(*peOffset) + 4;
        const auto sectionCount = m_file.u16(coff + CoffSectionCount);
        const auto optionalSize = m_file.u16(coff + CoffOptionalHeaderSize);
        if (!sectionCount || !optionalSize)
            return false;
        const quint64 optional = coff + CoffHeaderSize;
        const auto magic = m_file.u16(optional);
        if (!magic)
            return false;
        qsizetype rvaCountAt = 0;
        // The offset of the data-directory count differs between 32-bit and 64-bit optional
        // headers; any other magic is rejected.
        if (*magic == OptionalMagicPe32)
            rvaCountAt = RvaCountPe32;
        else if (*magic == OptionalMagicPe32Plus)
            rvaCountAt = RvaCountPe32Plus;
        else
            return false;
        const auto rvaCount = m_file.u32(optional + rvaCountAt);
        // The resource directory is entry number 2, so at least three entries must be declared.
        if (!rvaCount || *rvaCount <= ResourceDirectoryIndex)
            return false;
        // Directories follow the count, 8 bytes each (address, size). For PE32 the resource entry
        // sits at optional + 92 + 4 + 16 = optional + 112.
        const quint64 resourceEntry = optional + rvaCountAt + 4 + ResourceDirectoryIndex * 8;
        // The data directories must lie inside the optional header.
        if (resourceEntry + 8 > optional + *optionalSize)
            return false;
        const auto resourceRva = m_file.u32(resourceEntry);
        const auto resourceSize = m_file.u32(resourceEntry + 4);
        // A zero address or size means the file has no resources.
        if (!resourceRva || !resourceSize || *resourceRva == 0 || *resourceSize == 0)
            return false;
        m_resourceRva = *resourceRva;
        // The section table starts where the optional header ends by its declared size.
        const quint64 sections = optional + *optionalSize;
        for (quint16 i = 0; i < *sectionCount; ++i) {
            const quint64 at = sections + quint64(i) * SectionHeaderSize;
            // Each section header must lie wholly in the file, so the four reads below cannot
            // fail.
            if (!m_file.has(at, SectionHeaderSize))
                return false;
            m_sections.push_back(
                {*m_file.u32(at + SectionVirtualAddress), *m_file.u32(at + SectionVirtualSize),
                 *m_file.u32(at + SectionRawPointer), *m_file.u32(at + SectionRawSize)});
        }
        return true;
    }

    // The bytes of [rva, rva + size) in the file, when they lie inside the
    // raw data of one section and inside the file.
    std::optional<QByteArrayView> at(quint32 rva, quint32 size) const
    {
        // The first section whose start is not above rva and whose raw data holds the whole range
        // wins. Comparing in 64 bits keeps into + size from wrapping. If that section's raw data
        // lies outside the file, no other section is tried.
        for (const Section &s : m_sections) {
            if (rva < s.virtualAddress)
                continue;
            const quint64 into = quint64(rva) - s.virtualAddress;
            if (into + size > s.rawSize)
                continue;
            const quint64 offset = quint64(s.rawPointer) + into;
            if (!m_file.has(offset, size))
                return std::nullopt;
            return m_file.slice(offset, size);
        }
        return std::nullopt;
    }

    // The rest of the section that holds rva, from rva on, cut at the end
    // of the file.
    std::optional<QByteArrayView> sectionFrom(quint32 rva) const
    {
        // A section is skipped when rva lies before it or at or past the end of its raw data.
        for (const Section &s : m_sections) {
            if (rva < s.virtualAddress || quint64(rva) - s.virtualAddress >= s.rawSize)
                continue;
            const quint64 into = quint64(rva) - s.virtualAddress;
            const quint64 offset = quint64(s.rawPointer) + into;
            if (offset >= m_file.size())
                return std::nullopt;
            return m_file.slice(offset,
                                std::min<quint64>(s.rawSize - into, m_file.size() - offset));
        }
        return std::nullopt;
    }

    quint32 resourceRva() const { return m_resourceRva; }

private:
    Reader m_file;
    quint32 m_resourceRva = 0;
    std::vector<Section> m_sections;
};

// The first entry of a resource directory with the given id (any id when
// none is given): the offset it points to, relative to the resource section,
// and whether that is another directory.
std::optional<std::pair<quint32, bool>> findEntry(const Reader &res, quint32 directory,
                                                  std::optional<quint32> id)
{
    // A directory's header is 16 bytes, with the count of named entries at 12 and of id entries at
    // 14; its entries follow it.
    const auto named = res.u16(quint64(directory) + 12);
    const auto ids = res.u16(quint64(directory) + 14);
    if (!named || !ids)
        return std::nullopt;
    const quint32 count = quint32(*named) + *ids;
    for (quint32 i = 0; i < count; ++i) {
        const quint64 entry = quint64(directory) + ResourceDirectorySize + i * ResourceEntrySize;
        const auto name = res.u32(entry);
        const auto target = res.u32(entry + 4);
        if (!name || !target)
            return std::nullopt;
        // With an id given, named entries (high bit set) and other ids are skipped; without one,
        // the first entry of either kind is taken.
        if (id && ((*name & ResourceNameBit) || *name != *id))
            continue;
        // The high bit of the target marks a subdirectory; clearing it leaves the offset.
        return std::pair{*target & ~ResourceSubdirectoryBit,
                         (*target & ResourceSubdirectoryBit) != 0};
    }
    return std::nullopt;
}

// VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO" in
// UTF-16 with its terminating zero, padding to a 32-bit boundary, then the
// fixed file info.
std::optional<TFixedFileInfo> parseVersionInfo(QByteArrayView block)
{
    const Reader r(block);
    // The value length at offset 2 must cover the whole fixed file info.
    const auto valueLength = r.u16(2);
    if (!valueLength || *valueLength < FixedFileInfoSize)
        return std::nullopt;
    static const char16_t Key[] = u"VS_VERSION_INFO";
    quint64 at = 6;
    for (const char16_t c : Key) { // includes the terminating zero
        const auto got = r.u16(at);
        if (!got || *got != c)
            return std::nullopt;
        at += 2;
    }
    // The key starts at 6 and is 16 UTF-16 units (32 bytes), so it ends at 38, which rounds up to
    // 40. The alignment is relative to the block start.
    at = (at + 3) & ~quint64(3);
    // has covers all 52 bytes, so the reads in split cannot fail.
    if (!r.has(at, FixedFileInfoSize) || *r.u32(at) != FixedFileInfoSignature)
        return std::nullopt;
    const auto split = [&](quint64 msAt) {
        // Each version is two 32-bit words, high half first: ms 0x00020005 and ls 0x00010003 give
        // 2.5.1.3.
        const quint32 ms = *r.u32(msAt), ls = *r.u32(msAt + 4);
        return TVersionNumbers{quint16(ms >> 16), quint16(ms & 0xFFFF), quint16(ls >> 16),
                               quint16(ls & 0xFFFF)};
    };
    // signature, struct version, file version MS/LS, product version MS/LS
    return TFixedFileInfo{split(at + 8), split(at + 16)};
}

} // namespace

std::optional<TFixedFileInfo> ReadFixedFileInfo(QByteArrayView image)
{
    PeImage pe(image);
    if (!pe.parse())
        return std::nullopt;
    // The resource tree is read from a view that begins at the resource directory, so the offsets
    // stored in the tree are relative to that view.
    const auto section = pe.sectionFrom(pe.resourceRva());
    if (!section)
        return std::nullopt;
    const Reader res(*section);
    // Three levels: type, name, language; the first name and language do.
    auto entry = findEntry(res, 0, ResourceTypeVersion);
    // The type and name levels must lead to subdirectories; the language level must lead to a data
    // entry.
    if (!entry || !entry->second)
        return std::nullopt;
    entry = findEntry(res, entry->first, std::nullopt);
    if (!entry || !entry->second)
        return std::nullopt;
    entry = findEntry(res, entry->first, std::nullopt);
    if (!entry || entry->second)
        return std::nullopt;
    // The data entry holds an image address and a size, so it is resolved through the sections and
    // not within the resource view.
    const auto dataRva = res.u32(entry->first);
    const auto dataSize = res.u32(quint64(entry->first) + 4);
    if (!dataRva || !dataSize)
        return std::nullopt;
    const auto block = pe.at(*dataRva, *dataSize);
    if (!block)
        return std::nullopt;
    return parseVersionInfo(*block);
}

std::optional<TFixedFileInfo> ReadFixedFileInfoFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // An empty file gives std::nullopt without a read.
    if (size <= 0)
        return std::nullopt;
    // Mapped, so that a large program costs no copy; files that cannot be
    // mapped (pipes, some network file systems) are read.
    if (uchar *mapped = file.map(0, size)) {
        auto info = ReadFixedFileInfo(QByteArrayView(reinterpret_cast<const char *>(mapped), size));
        // The result holds copied numbers only, so unmapping before returning leaves it intact.
        file.unmap(mapped);
        return info;
    }
    return ReadFixedFileInfo(file.readAll());
}

QString VersionText(const TVersionNumbers &v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

TOrvanAppInfo::TOrvanAppInfo() : TOrvanAppInfo(QCoreApplication::applicationFilePath()) {}

TOrvanAppInfo::TOrvanAppInfo(const QString &fileName)
{
    SetFileName(fileName);
}

void TOrvanAppInfo::SetFileName(const QString &fileName)
{
    // The same non-empty name is not reread, so a file replaced on disk under that name keeps its
    // old numbers. An empty name clears the info without touching the file system.
    if (fileName == m_fileName && !m_fileName.isEmpty())
        return;
    m_fileName = fileName;
    m_info = fileName.isEmpty() ? std::nullopt : ReadFixedFileInfoFromFile(fileName);
}

} // namespace orvan
