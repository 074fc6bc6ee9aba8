/*
 * Checks that ReadFixedFileInfo finds the file and product version in a PE image built by
 * PeImage(), for both PE32 and PE32+. It must refuse every kind of input that holds no version:
 * non-PE data, images without a resource, a corrupted image, and every truncation of a valid
 * image. TOrvanAppInfo is then checked on a file on disk, including the switch to a file that does
 * not exist.
 */
#include "orvan_appinfo.h"
#include "pe_test_image.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvan;
using namespace orvan::petest;

namespace {

TEST(AppInfoTest, ReadsFileAndProductVersionOfBothPeKinds)
{
    // Both optional-header kinds are built, so the reader must find the resource in each layout.
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        ImageOptions o;
        o.pe32Plus = plus;
        o.fileVersion = {4, 0, 12, 345};
        // Parts up to 65535 use all 16 bits of a fixed-file-info version part, so no part may be
        // cut short or read with a sign.
        o.productVersion = {65535, 1, 2, 40000};
        const auto info = ReadFixedFileInfo(PeImage(o));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->FileVersion, o.fileVersion);
        EXPECT_EQ(info->ProductVersion, o.productVersion);
    }
}

TEST(AppInfoTest, NoVersionWhereThereIsNone)
{
    // Each faulty image starts from a valid PeImage() and changes one spot, so a refusal can only
    // come from that change.
    QByteArray badSignature = PeImage();
    badSignature[0x200 + 88 + 40] = 'x';
    QByteArray badKey = PeImage();
    badKey[0x200 + 88 + 6] = 'W';
    QByteArray loopingDirectory = PeImage();
    // the type entry points at the root directory again
    put32(loopingDirectory, 0x200 + 20, 0x80000000u);
    ImageOptions noResource;
    noResource.withResource = false;
    const struct
    {
        const char *name;
        QByteArray data;
    } rows[] = {
        {"empty", {}},
        {"shell script", "#!/bin/sh\necho hallo\n"},
        {"ELF program", QByteArray("\x7f"
                                   "ELF\x02\x01\x01",
                                   7) +
                            QByteArray(200, '\0')},
        {"MZ without PE header", QByteArray("MZ") + QByteArray(100, '\0')},
        {"no resource directory", PeImage(noResource)},
        {"wrong fixed-info signature", badSignature},
        {"wrong key", badKey},
        {"directory pointing back at the root", loopingDirectory},
    };
    for (const auto &row : rows)
        EXPECT_FALSE(ReadFixedFileInfo(row.data)) << row.name;
}

// Every cut of a valid image stays inside the bytes it was given (the
// sanitizer build catches a read past the end) and finds no version.
TEST(AppInfoTest, TruncatedImagesAreReadSafely)
{
    const QByteArray image = PeImage();
    // n runs from 0 to one byte short of the whole image, so every strict prefix must be refused;
    // only the full image after the loop is read.
    for (qsizetype n = 0; n < image.size(); ++n) {
        const QByteArray cut = image.left(n); // own buffer, so ASan sees its end
        EXPECT_FALSE(ReadFixedFileInfo(cut)) << n;
    }
    EXPECT_TRUE(ReadFixedFileInfo(image));
}

TEST(AppInfoTest, ComponentReadsTheFileOnDisk)
{
    QTemporaryDir dir;
    ImageOptions o;
    o.productVersion = {4, 0, 0, 1};
    QFile f(dir.filePath("kasse.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PeImage(o));
    f.close();
    TOrvanAppInfo info(f.fileName());
    EXPECT_TRUE(info.VersionFound());
    EXPECT_EQ(info.ProductVersionText(), "4.0.0.1");
    // Pointing at a missing file must drop the version found before, not keep it.
    info.SetFileName(dir.filePath("fehlt.exe"));
    EXPECT_FALSE(info.VersionFound());
    EXPECT_EQ(info.ProductVersionText(), "");
}

} // namespace
