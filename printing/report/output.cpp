#include "output.h"

#include "output_cups.h"
#include "output_escpos.h"
#include "pdf_writer.h"
#include "printer_settings.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGlyphRun>
#include <QHash>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace orvan {

Q_LOGGING_CATEGORY(lcReportOutput, "orvan.report.output")

namespace {

constexpr double pdfResolution = 1200;
// Less room than this on a folder target counts as full: a receipt needs
// some ten kilobytes, and a disk with less left is full for the next one.
constexpr quint64 minimumFreeBytes = 256 * 1024;

bool fail(QString *error, const QString &message)
{
    qCWarning(lcReportOutput).noquote() << message;
    if (error)
        *error = message;
    return false;
}

QString cannotWrite(const QString &file, const QString &reason)
{
    return QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: %2").arg(file, reason);
}

// Whether the folder, or where it would be made, lies on a read-only mount:
// a service's sandbox (ProtectSystem=strict) shows every folder that is not
// opened for writing so, and that is neither a missing folder nor a right
// that the owner lacks.
bool readOnlyMount(QString folder)
{
    for (int up = 0; up < 64 && !folder.isEmpty(); ++up) {
        struct statvfs fs
        {};
        if (::statvfs(QFile::encodeName(folder).constData(), &fs) == 0)
            return (fs.f_flag & ST_RDONLY) != 0;
        if (errno != ENOENT)
            return false;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return false;
        folder = parent;
    }
    return false;
}

// Why nothing can be created in a folder, in words a shop owner can act on;
// the system's own text where there is nothing better to say.
QString folderProblem(const QString &folder, const QString &systemText)
{
    const QFileInfo info(folder);
    if (readOnlyMount(folder))
        return QStringLiteral("der Ordner \"%1\" ist schreibgeschützt (nur lesbar eingehängt)")
            .arg(folder);
    if (!info.exists())
        return QStringLiteral("der Ordner \"%1\" existiert nicht").arg(folder);
    if (!info.isDir())
        return QStringLiteral("\"%1\" ist kein Ordner").arg(folder);
    if (!info.isWritable())
        return QStringLiteral("keine Schreibberechtigung im Ordner \"%1\"").arg(folder);
    return systemText;
}

// The short reason why a folder takes no file, for the list of waiting jobs.
// Anything that fails there is the target's fault, not the job's: the same
// job prints once the disk has room or the share is mounted again.
// noSpace: a write failed for want of room, though a small file still fits.
QString folderState(const QString &folder, bool noSpace = false)
{
    if (noSpace)
        return QStringLiteral("Speicher voll");
    if (readOnlyMount(folder))
        return QStringLiteral("schreibgeschützt");
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return QStringLiteral("Ordner fehlt");
    struct statvfs fs
    {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
        quint64(fs.f_bavail) * fs.f_frsize < minimumFreeBytes)
        return QStringLiteral("Speicher voll");
    if (!info.isWritable())
        return QStringLiteral("keine Schreibberechtigung");
    return QStringLiteral("Ordner nicht beschreibbar");
}

// Whether the disk of the folder is full now. Asked right after a failed
// write, while the unfinished file still takes the room: a short write
// leaves no error behind to tell a full disk from other faults.
bool diskFull(const QString &folder)
{
    struct statvfs fs
    {};
    return ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
           quint64(fs.f_bavail) * fs.f_frsize < minimumFreeBytes;
}

bool validPageSize(QSizeF mm)
{
    return std::isfinite(mm.width()) && std::isfinite(mm.height()) && mm.width() > 0 &&
           mm.height() > 0;
}

QString invalidPageSize(QSizeF mm)
{
    return QStringLiteral("Ungültige Seitengröße %1 × %2 mm").arg(mm.width()).arg(mm.height());
}

} // namespace

// Named rather than anonymous: PdfOutput::Private holds these.
namespace output_files {

// One output file on its way: written under a temporary name in the folder
// it is meant for, then renamed, which is atomic. Nobody (a person opening the
// folder, a spooler watching it) sees half a file, and a failure leaves none.
class StagedFile
{
public:
    enum class Result { Done, Exists, Failed };

    // finalName (empty when not known yet) is for the message only.
    bool open(const QString &folder, const QString &finalName, QString *error)
    {
        // Hidden and without the real extension, so that watchers of "*.pdf"
        // do not pick it up early.
        m_file.setFileTemplate(folder + u"/.orvan-XXXXXX.part");
        if (!m_file.open()) {
            const QString reason = folderProblem(folder, m_file.errorString());
            return fail(error, finalName.isEmpty()
                                   ? QStringLiteral("Im Ordner \"%1\" kann keine Datei angelegt "
                                                    "werden: %2")
                                         .arg(folder, reason)
                                   : cannotWrite(finalName, reason));
        }
        // QTemporaryFile makes files for their owner only; printed output is
        // for whoever looks at it.
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
        return true;
    }

    QIODevice *device() { return &m_file; }
    // Whether writing failed for want of room on the disk.
    bool outOfSpace() const
    {
        return m_noSpace || (m_file.isOpen() && m_file.error() == QFileDevice::ResourceError);
    }

    // replace: an existing file of that name is replaced (atomically). Else
    // an existing name gives Exists and leaves it alone, even when another
    // process takes the name at the same moment.
    // May be called again with the next name after Exists: the data is
    // flushed and synced once, before the first rename.
    Result commit(const QString &name, bool replace, QString *error)
    {
        if (m_file.isOpen()) {
            const bool written = m_file.error() == QFileDevice::NoError && m_file.flush() &&
                                 ::fsync(m_file.handle()) == 0;
            const QString reason = m_file.error() != QFileDevice::NoError
                                       ? m_file.errorString()
                                       : QString::fromLocal8Bit(std::strerror(errno));
            m_noSpace = !written && (m_file.error() == QFileDevice::ResourceError ||
                                     errno == ENOSPC || errno == EDQUOT);
            m_file.close();
            m_synced = written;
            if (!written) {
                fail(error, cannotWrite(name, m_noSpace ? QStringLiteral("der Speicher ist voll")
                                                        : reason));
                return Result::Failed;
            }
        } else if (!m_synced) {
            fail(error, cannotWrite(name, QStringLiteral("die Datei ist nicht vollständig")));
            return Result::Failed;
        }
        const QByteArray from = QFile::encodeName(m_file.fileName());
        const QByteArray to = QFile::encodeName(name);
        int rc = 0;
        if (replace) {
            rc = ::rename(from.constData(), to.constData());
        } else {
            rc =
                ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without that flag: a hard link refuses an
                // existing name just as atomically.
                rc = ::link(from.constData(), to.constData());
                if (rc == 0)
                    ::unlink(from.constData());
            }
        }
        if (rc != 0) {
            const int code = errno;
            m_noSpace = code == ENOSPC || code == EDQUOT;
            if (code == EEXIST && !replace)
                return Result::Exists;
            fail(error,
                 cannotWrite(name, code == EISDIR ? QStringLiteral("dort steht ein Ordner")
                                                  : QString::fromLocal8Bit(std::strerror(code))));
            return Result::Failed;
        }
        m_file.setAutoRemove(false);
        return Result::Done;
    }

private:
    QTemporaryFile m_file;
    bool m_synced = false;
    bool m_noSpace = false;
};

// The names of one job's files (docs/printer-settings.md, "File names").
class FileNaming
{
public:
    // Job 1 writes the name itself, job n "name-n.ext"; existing files are
    // replaced.
    static FileNaming file(const QString &fileName, int job)
    {
        const QFileInfo info(fileName);
        FileNaming n;
        n.m_folder = info.absolutePath();
        QString name = info.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > 0) {
            n.m_extension = name.mid(dot);
            name.truncate(dot);
        }
        n.m_stem = job > 1 ? QString(name + u'-' + QString::number(job)) : name;
        return n;
    }

    // A new name per job from the time and a counter; never replaces a file.
    static FileNaming newFiles(const QString &folder, const QString &extension)
    {
        FileNaming n;
        n.m_folder = QDir(folder).absolutePath();
        n.m_extension = extension;
        n.m_newFiles = true;
        return n;
    }

    const QString &folder() const { return m_folder; }
    // The first file's name where it is known before close(), for messages.
    QString knownName() const { return m_newFiles ? QString() : path(m_stem, 1); }

    bool prepare(QString *error) const
    {
        if (m_newFiles && !QDir().mkpath(m_folder))
            return fail(
                error,
                QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden").arg(m_folder));
        return true;
    }

    // Brings a job's files (in page order) under their names. On failure none
    // of them stays.
    bool commit(std::vector<std::unique_ptr<StagedFile>> &files, QStringList *written,
                QString *error) const
    {
        written->clear();
        if (files.empty())
            return true;
        QString stem = m_stem;
        size_t next = 0;
        if (m_newFiles) {
            if (!claimNewStem(*files.front(), files.size(), stem, error))
                return false;
            written->append(path(stem, 1));
            next = 1;
        }
        for (; next < files.size(); ++next) {
            const QString name = path(stem, int(next) + 1);
            const StagedFile::Result r = files[next]->commit(name, !m_newFiles, error);
            if (r != StagedFile::Result::Done) {
                if (r == StagedFile::Result::Exists)
                    fail(error, cannotWrite(name, QStringLiteral("die Datei gibt es schon")));
                for (const QString &f : std::as_const(*written))
                    QFile::remove(f);
                written->clear();
                return false;
            }
            written->append(name);
        }
        return true;
    }

private:
    QString path(const QString &stem, int page) const
    {
        const QString name = page == 1
                                 ? QString(stem + m_extension)
                                 : QString(stem + u"-p" + QString::number(page) + m_extension);
        return QString(m_folder + u'/' + name);
    }

    // The first file claims the stem: a name is free when no page of it
    // exists, and whoever renames the first page there first owns it.
    bool claimNewStem(StagedFile &first, size_t pages, QString &stem, QString *error) const
    {
        // A print server writes hundreds of files a second into one folder:
        // the search starts after the counter this process took last in this
        // second instead of testing every name from 1 again. More than 999
        // files in a second get longer counters rather than a failed job.
        constexpr int maxCounter = 99999;
        const QString time =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const QString hintKey = QString(m_folder + u'|' + m_extension);
        int start = 1;
        {
            std::lock_guard guard(lastCounterLock());
            const auto it = lastCounters().constFind(hintKey);
            if (it != lastCounters().constEnd() && it->first == time)
                start = it->second + 1;
        }
        for (int counter = start; counter <= maxCounter; ++counter) {
            stem = QStringLiteral("%1-%2").arg(time).arg(counter, 3, 10, QChar(u'0'));
            bool taken = false;
            for (size_t p = 1; p <= pages && !taken; ++p)
                taken = QFileInfo::exists(path(stem, int(p)));
            if (taken)
                continue;
            switch (first.commit(path(stem, 1), false, error)) {
            case StagedFile::Result::Done: {
                std::lock_guard guard(lastCounterLock());
                QHash<QString, std::pair<QString, int>> &last = lastCounters();
                if (last.size() > 256)
                    last.clear(); // folders come from printer files: keep it bounded
                last.insert(hintKey, {time, counter});
                return true;
            }
            case StagedFile::Result::Exists:
                continue;
            case StagedFile::Result::Failed:
                return false;
            }
        }
        return fail(error, QStringLiteral("Im Ordner \"%1\" ist für %2 kein freier Dateiname "
                                          "mehr")
                               .arg(m_folder, time));
    }

    static std::mutex &lastCounterLock()
    {
        static std::mutex lock;
        return lock;
    }
    // Folder and extension -> the second and the counter taken last.
    static QHash<QString, std::pair<QString, int>> &lastCounters()
    {
        static QHash<QString, std::pair<QString, int>> last;
        return last;
    }

    QString m_folder;
    QString m_stem;
    QString m_extension; // with the dot; may be empty
    bool m_newFiles = false;
};

} // namespace output_files

using output_files::FileNaming;
using output_files::StagedFile;

void ReportOutput::drawGlyphRun(QPainter &painter, const QPointF &origin, const QGlyphRun &run,
                                const QString &text)
{
    if (!PdfWriter::drawGlyphRun(painter, origin, run, text))
        painter.drawGlyphRun(origin, run);
}

// ---------------------------------------------------------------------------
// PDF

struct PdfOutput::Private
{
    // Exactly one of both.
    QByteArray *buffer = nullptr;
    std::optional<FileNaming> naming;

    QBuffer memory;
    std::unique_ptr<StagedFile> staged;
    std::unique_ptr<PdfWriter> writer;
    QPainter painter; // after the writer: ends before the writer goes
    int pages = 0;
    bool open = false;
    bool inPage = false;
    QStringList written;
};

PdfOutput::PdfOutput(QString fileName) : d(std::make_unique<Private>())
{
    d->naming = FileNaming::file(fileName, 1);
}

PdfOutput::PdfOutput(QByteArray *buffer) : d(std::make_unique<Private>())
{
    d->buffer = buffer;
}

PdfOutput::PdfOutput(std::unique_ptr<Private> d) : d(std::move(d)) {}

PdfOutput::~PdfOutput() = default;

bool PdfOutput::open(QString *error)
{
    if (d->open)
        return fail(error, QStringLiteral("Die PDF-Ausgabe ist schon geöffnet"));
    QIODevice *device = nullptr;
    if (d->buffer) {
        d->buffer->clear();
        d->memory.setBuffer(d->buffer);
        d->memory.open(QIODevice::WriteOnly);
        device = &d->memory;
    } else {
        clearPrinterUnavailable();
        auto staged = std::make_unique<StagedFile>();
        if (!d->naming->prepare(error) ||
            !staged->open(d->naming->folder(), d->naming->knownName(), error)) {
            markPrinterUnavailable(folderState(d->naming->folder()));
            return false;
        }
        d->staged = std::move(staged);
        device = d->staged->device();
    }
    d->writer = std::make_unique<PdfWriter>(device, pdfResolution);
    d->writer->setCreator(QStringLiteral("Orvan"));
    d->writer->setTitle(QStringLiteral("Orvan"));
    d->pages = 0;
    d->written.clear();
    d->open = true;
    return true;
}

QPainter *PdfOutput::beginPage(QSizeF pageMm, QString *error)
{
    if (!d->open) {
        fail(error, QStringLiteral("Die PDF-Ausgabe ist nicht geöffnet"));
        return nullptr;
    }
    if (d->inPage) {
        fail(error, QStringLiteral("Die vorige Seite ist noch nicht beendet"));
        return nullptr;
    }
    if (!validPageSize(pageMm)) {
        fail(error, invalidPageSize(pageMm));
        return nullptr;
    }
    // One painter per page: each page starts with a fresh painter state,
    // whatever the last one left.
    d->writer->setPageSize(pageMm);
    if (!d->painter.begin(d->writer.get())) {
        fail(error, QStringLiteral("Die PDF-Seite %1 lässt sich nicht beginnen").arg(d->pages + 1));
        return nullptr;
    }
    ++d->pages;
    d->inPage = true;
    return &d->painter;
}

bool PdfOutput::endPage(QString *error)
{
    if (!d->inPage)
        return fail(error, QStringLiteral("Es ist keine Seite begonnen"));
    d->inPage = false;
    // A failed write shows at close(), where the whole document fails.
    d->painter.end();
    return true;
}

bool PdfOutput::close(QString *error)
{
    if (!d->open)
        return fail(error, QStringLiteral("Die PDF-Ausgabe ist nicht geöffnet"));
    if (d->inPage)
        endPage(error);
    d->open = false;
    const bool ended = d->writer->finish();
    if (!ended)
        qCWarning(lcReportOutput).noquote() << "PDF-Ausgabe:" << d->writer->errorString();
    d->writer.reset();
    if (d->buffer) {
        d->memory.close();
        return ended || fail(error, QStringLiteral("Das PDF lässt sich nicht abschließen"));
    }
    std::vector<std::unique_ptr<StagedFile>> files;
    bool noSpace =
        d->staged && (d->staged->outOfSpace() || (!ended && diskFull(d->naming->folder())));
    if (d->pages > 0 && ended)
        files.push_back(std::move(d->staged));
    d->staged.reset(); // no page, or a broken document: the temporary file goes
    // Our own writer only fails to finish when its file cannot be written.
    if (!ended || !d->naming->commit(files, &d->written, error)) {
        noSpace = noSpace || (!files.empty() && files.front() &&
                              (files.front()->outOfSpace() || diskFull(d->naming->folder())));
        markPrinterUnavailable(folderState(d->naming->folder(), noSpace));
        if (!ended)
            fail(error, QStringLiteral("Das PDF lässt sich nicht abschließen"));
        return false;
    }
    return true;
}

double PdfOutput::dpi() const
{
    return pdfResolution;
}

QStringList PdfOutput::writtenFiles() const
{
    return d->written;
}

// ---------------------------------------------------------------------------
// Images

namespace {

double printerDpi(double dpi)
{
    const double dotsPerMm = dpi / 25.4;
    const double whole = std::round(dotsPerMm);
    return whole >= 1 && std::abs(dotsPerMm - whole) <= 0.005 * whole ? whole * 25.4 : dpi;
}

// Thresholding, not dithering: dithering turns letters' edges and thin lines
// into dot patterns, and text on a receipt must be crisp. The page is painted
// antialiased, so each pixel's grey says how much of it a shape covers;
// cutting at mid grey keeps exactly the pixels covered at least half, the
// closest 1-bit picture. Tints lighter than mid grey vanish, as they would on
// a thermal printer.
QImage toMonochrome(const QImage &page)
{
    QImage mono(page.size(), QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.setDotsPerMeterX(page.dotsPerMeterX());
    mono.setDotsPerMeterY(page.dotsPerMeterY());
    mono.fill(0);
    const QImage grey = page.format() == QImage::Format_Grayscale8
                            ? page
                            : page.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *src = grey.constScanLine(y);
        uchar *dst = mono.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (src[x] < 128)
                dst[x >> 3] |= uchar(0x80 >> (x & 7));
    }
    return mono;
}

} // namespace

struct ImageOutput::Private
{
    double dpi = 203;
    bool monochrome = false;
    std::vector<QImage> pages;
    QImage current;
    QPainter painter; // after the image: ends before the image goes
    bool open = false;
    bool inPage = false;
};

ImageOutput::ImageOutput(double dpi, bool monochrome) : d(std::make_unique<Private>())
{
    d->dpi = printerDpi(dpi);
    d->monochrome = monochrome;
}

ImageOutput::~ImageOutput() = default;

bool ImageOutput::open(QString *error)
{
    if (d->open)
        return fail(error, QStringLiteral("Die Bildausgabe ist schon geöffnet"));
    d->pages.clear();
    d->open = true;
    return true;
}

QPainter *ImageOutput::beginPage(QSizeF pageMm, QString *error)
{
    if (!d->open) {
        fail(error, QStringLiteral("Die Bildausgabe ist nicht geöffnet"));
        return nullptr;
    }
    if (d->inPage) {
        fail(error, QStringLiteral("Die vorige Seite ist noch nicht beendet"));
        return nullptr;
    }
    if (!validPageSize(pageMm)) {
        fail(error, invalidPageSize(pageMm));
        return nullptr;
    }
    if (!(d->dpi > 0 && d->dpi <= PrinterSettings::maxDpi)) {
        fail(error, QStringLiteral("Ungültige Auflösung %1 dpi").arg(d->dpi));
        return nullptr;
    }
    const double width = std::max(1.0, std::round(pageMm.width() / 25.4 * d->dpi));
    const double height = std::max(1.0, std::round(pageMm.height() / 25.4 * d->dpi));
    // Refused before allocating: a failed allocation would end the program
    // under the sanitizers, and 1 GiB is far beyond any real page.
    constexpr double maxPixels = double(1 << 28);
    if (width > 1 << 20 || height > 1 << 20 || width * height > maxPixels) {
        fail(error, QStringLiteral("Die Seite (%1 × %2 Pixel) ist zu groß")
                        .arg(qint64(width))
                        .arg(qint64(height)));
        return nullptr;
    }
    // A page for a thermal printer only needs grey levels to be cut at mid
    // grey: a quarter of the memory of a colour page, and as fast to paint.
    d->current = QImage(int(width), int(height),
                        d->monochrome ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (d->current.isNull()) {
        fail(error, QStringLiteral("Kein Speicher für eine Seite von %1 × %2 Pixeln")
                        .arg(int(width))
                        .arg(int(height)));
        return nullptr;
    }
    // Fonts given in points then come out at their real size.
    const int dotsPerMeter = int(std::lround(d->dpi / 0.0254));
    d->current.setDotsPerMeterX(dotsPerMeter);
    d->current.setDotsPerMeterY(dotsPerMeter);
    d->current.fill(Qt::white);
    if (!d->painter.begin(&d->current)) {
        fail(error, QStringLiteral("Die Seite lässt sich nicht bemalen"));
        return nullptr;
    }
    d->painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                              QPainter::SmoothPixmapTransform);
    d->inPage = true;
    return &d->painter;
}

bool ImageOutput::endPage(QString *error)
{
    if (!d->inPage)
        return fail(error, QStringLiteral("Es ist keine Seite begonnen"));
    d->painter.end();
    d->inPage = false;
    d->pages.push_back(d->monochrome ? toMonochrome(d->current) : d->current);
    d->current = QImage();
    return true;
}

bool ImageOutput::close(QString *error)
{
    if (!d->open)
        return fail(error, QStringLiteral("Die Bildausgabe ist nicht geöffnet"));
    if (d->inPage && !endPage(error))
        return false;
    d->open = false;
    return true;
}

double ImageOutput::dpi() const
{
    return d->dpi;
}

const std::vector<QImage> &ImageOutput::pages() const
{
    return d->pages;
}

// ---------------------------------------------------------------------------
// PNG files

namespace {

class PngOutput final : public ImageOutput
{
public:
    PngOutput(double dpi, bool monochrome, FileNaming naming)
        : ImageOutput(dpi, monochrome), m_naming(std::move(naming))
    {}

    bool open(QString *error) override
    {
        // Find out now, before a single page is laid out, whether the folder
        // takes files; the probe goes away with its object.
        clearPrinterUnavailable();
        StagedFile probe;
        if (!m_naming.prepare(error) || !probe.open(m_naming.folder(), m_naming.knownName(), error))
            return targetFailed();
        m_written.clear();
        return ImageOutput::open(error);
    }

    bool close(QString *error) override
    {
        if (!ImageOutput::close(error))
            return false;
        std::vector<std::unique_ptr<StagedFile>> files;
        for (const QImage &page : pages()) {
            auto file = std::make_unique<StagedFile>();
            if (!file->open(m_naming.folder(), m_naming.knownName(), error))
                return targetFailed();
            // Format_Mono comes out as a 1-bit PNG.
            QImageWriter writer(file->device(), "png");
            if (!writer.write(page)) {
                const bool noSpace = file->outOfSpace() || diskFull(m_naming.folder());
                fail(error, cannotWrite(m_naming.folder(),
                                        noSpace ? QStringLiteral("der Speicher ist voll")
                                                : writer.errorString()));
                return targetFailed(noSpace);
            }
            files.push_back(std::move(file));
        }
        if (m_naming.commit(files, &m_written, error))
            return true;
        return targetFailed(std::any_of(files.begin(), files.end(),
                                        [](const auto &f) { return f && f->outOfSpace(); }) ||
                            diskFull(m_naming.folder()));
    }

    bool targetFailed(bool noSpace = false)
    {
        markPrinterUnavailable(folderState(m_naming.folder(), noSpace));
        return false;
    }

    QStringList writtenFiles() const override { return m_written; }

private:
    FileNaming m_naming;
    QStringList m_written;
};

} // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<ReportOutput> ReportOutput::create(const PrinterSettings &settings, int jobNumber,
                                                   QString *error)
{
    if (jobNumber < 1) {
        fail(error, QStringLiteral("Ungültige Auftragsnummer %1").arg(jobNumber));
        return nullptr;
    }
    const QString target = settings.target.isEmpty()
                               ? QString(PrinterSettings::defaultFolder() + u'/')
                               : settings.target;
    const bool intoFolder = target.endsWith(u'/') || QFileInfo(target).isDir();
    const auto naming = [&](const QString &extension) {
        return intoFolder ? FileNaming::newFiles(target, extension)
                          : FileNaming::file(target, jobNumber);
    };
    switch (settings.backend) {
    case PrinterSettings::Backend::Pdf: {
        auto d = std::make_unique<PdfOutput::Private>();
        d->naming = naming(QStringLiteral(".pdf"));
        return std::unique_ptr<ReportOutput>(new PdfOutput(std::move(d)));
    }
    case PrinterSettings::Backend::Png:
        return std::make_unique<PngOutput>(settings.dpi, settings.monochrome,
                                           naming(QStringLiteral(".png")));
    case PrinterSettings::Backend::Cups:
    case PrinterSettings::Backend::DefaultPrinter:
        return std::make_unique<CupsOutput>(CupsOptions::from(settings));
    case PrinterSettings::Backend::EscPos:
        return std::make_unique<EscPosOutput>(EscPosOptions::from(settings));
    }
    fail(error, QStringLiteral("Unbekannte Ausgabeart"));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Printer state

namespace {

// The folder that a file target writes into.
QString targetFolder(const PrinterSettings &settings)
{
    const QString target = settings.target.isEmpty()
                               ? QString(PrinterSettings::defaultFolder() + u'/')
                               : settings.target;
    if (target.endsWith(u'/') || QFileInfo(target).isDir())
        return QDir::cleanPath(QDir(target).absolutePath());
    return QFileInfo(target).absolutePath();
}

} // namespace

QString printerTarget(const PrinterSettings &settings)
{
    switch (settings.backend) {
    case PrinterSettings::Backend::Pdf:
    case PrinterSettings::Backend::Png:
        return QStringLiteral("Ordner %1").arg(targetFolder(settings));
    case PrinterSettings::Backend::Cups:
    case PrinterSettings::Backend::DefaultPrinter: {
        const QString queue = settings.backend == PrinterSettings::Backend::Cups
                                  ? settings.target
                                  : QStringLiteral("(Standarddrucker)");
        return settings.server.isEmpty()
                   ? QStringLiteral("CUPS %1").arg(queue)
                   : QStringLiteral("CUPS %1 auf %2").arg(queue, settings.server);
    }
    case PrinterSettings::Backend::EscPos: {
        QString host;
        quint16 port = 0;
        if (PrinterSettings::splitHostPort(settings.target, PrinterSettings::defaultEscPosPort,
                                           &host, &port))
            return QStringLiteral("Bondrucker %1:%2").arg(host).arg(port);
        return QStringLiteral("Bondrucker %1").arg(settings.target);
    }
    }
    return {};
}

PrinterProbe probePrinter(const PrinterSettings &settings, int timeoutMs)
{
    switch (settings.backend) {
    case PrinterSettings::Backend::Pdf:
    case PrinterSettings::Backend::Png: {
        // A folder that is not there yet is made by the first job, as long
        // as the folder above it takes it.
        QString folder = targetFolder(settings);
        while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
            folder = QFileInfo(folder).absolutePath();
        const QFileInfo info(folder);
        struct statvfs fs
        {};
        PrinterProbe r;
        r.ready = info.isDir() && info.isWritable() &&
                  ::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 &&
                  quint64(fs.f_bavail) * fs.f_frsize >= minimumFreeBytes;
        if (!r.ready)
            r.problem = r.detail = folderState(folder);
        return r;
    }
    case PrinterSettings::Backend::Cups:
    case PrinterSettings::Backend::DefaultPrinter: {
        CupsOptions options = CupsOptions::from(settings);
        options.timeoutMs = timeoutMs;
        return CupsOutput::probe(options);
    }
    case PrinterSettings::Backend::EscPos: {
        EscPosOptions options = EscPosOptions::from(settings);
        options.timeoutMs = timeoutMs;
        return EscPosOutput::probe(options);
    }
    }
    return {};
}

} // namespace orvan
