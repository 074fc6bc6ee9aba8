#pragma once

// Small PE program files for tests, written byte by byte: a DOS stub
// header, the PE headers, one ".rsrc" section and in it a version resource
// with the fixed file info. Only what a version reader looks at is filled in.

#include <QByteArray>
#include <QtEndian>

#include <array>
#include <cstring>

namespace orvan::petest {

struct ImageOptions
{
    std::array<quint16, 4> fileVersion{1, 0, 0, 0};
    std::array<quint16, 4> productVersion{1, 0, 0, 0};
    bool pe32Plus = false;
    bool withResource = true;
};

inline void put16(QByteArray &b, qsizetype at, quint16 v)
{
    qToLittleEndian<quint16>(v, b.data() + at);
}
inline void put32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
}

inline QByteArray PeImage(const ImageOptions &o = {})
{
    constexpr qsizetype peAt = 64, sectionRaw = 0x200;
    constexpr quint32 sectionRva = 0x1000;
    const qsizetype optionalSize = o.pe32Plus ? 240 : 224;
    const qsizetype rvaCountAt = o.pe32Plus ? 108 : 92;

    // resource section: three directories, a data entry, the version block
    QByteArray res(88 + 92, '\0');
    const auto directory = [&](qsizetype at, quint32 id, quint32 target) {
        put16(res, at + 14, 1); // one id entry
        put32(res, at + 16, id);
        put32(res, at + 20, target);
    };
    directory(0, 16, 0x80000000u | 24); // RT_VERSION
    directory(24, 1, 0x80000000u | 48);
    directory(48, 0x409, 72);
    put32(res, 72, sectionRva + 88);
    put32(res, 76, 92);
    const qsizetype v = 88;
    put16(res, v, 92);
    put16(res, v + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    for (qsizetype i = 0; i < qsizetype(std::size(key)); ++i)
        put16(res, v + 6 + 2 * i, key[i]);
    const qsizetype fixed = v + 40;
    put32(res, fixed, 0xFEEF04BDu);
    put32(res, fixed + 4, 0x10000);
    const auto version = [&](qsizetype at, const std::array<quint16, 4> &n) {
        put32(res, at, quint32(n[0]) << 16 | n[1]);
        put32(res, at + 4, quint32(n[2]) << 16 | n[3]);
    };
    version(fixed + 8, o.fileVersion);
    version(fixed + 16, o.productVersion);

    QByteArray image(sectionRaw + res.size(), '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, peAt);
    std::memcpy(image.data() + peAt, "PE\0\0", 4);
    const qsizetype coff = peAt + 4;
    put16(image, coff, o.pe32Plus ? 0x8664 : 0x14C);
    put16(image, coff + 2, 1);
    put16(image, coff + 16, quint16(optionalSize));
    const qsizetype optional = coff + 20;
    put16(image, optional, o.pe32Plus ? 0x20B : 0x10B);
    put32(image, optional + rvaCountAt, 16);
    if (o.withResource) {
        put32(image, optional + rvaCountAt + 4 + 2 * 8, sectionRva);
        put32(image, optional + rvaCountAt + 4 + 2 * 8 + 4, quint32(res.size()));
    }
    const qsizetype section = optional + optionalSize;
    std::memcpy(image.data() + section, ".rsrc", 5);
    put32(image, section + 8, quint32(res.size()));
    put32(image, section + 12, sectionRva);
    put32(image, section + 16, quint32(res.size()));
    put32(image, section + 20, sectionRaw);
    std::memcpy(image.data() + sectionRaw, res.constData(), res.size());
    return image;
}

} // namespace orvan::petest
