#pragma once

// What the bonomat tests share: a receipt as a station writes it, a printer
// file that prints into a folder, waiting for something to happen (never for
// a time), and the PDFs a folder holds.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvan::testing {

inline QString sourcePath(const QString &relative)
{
    return QStringLiteral(ORVAN_SOURCE_DIR "/") + relative;
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The guest's bill of the ready layout's example: real print data of kind 3.
inline QByteArray receiptData()
{
    return readFile(sourcePath(QStringLiteral("layouts/examples/rechnung-80mm.xml")));
}

// A port on 127.0.0.1 that nobody listens on: a printer switched off.
inline quint16 closedLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    quint16 port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

inline QString receiptLayout()
{
    return sourcePath(QStringLiteral("layouts/rechnung-80mm.lst"));
}

// A printer file that puts every print as a new PDF into the folder.
inline QByteArray pdfFolderPrinter(const QString &folder)
{
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<printer version=\"1\" target=\"") +
           QFile::encodeName(QDir(folder).absolutePath()) + "/\"/>\n";
}

inline QStringList pdfsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

// The text of a PDF, read back with pdftotext.
inline QString pdfText(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Runs the event loop until the condition holds; false when it did not come
// within the limit, which is far above what it should take: the tests wait
// for an event, they do not time it.
inline bool waitUntil(const std::function<bool()> &condition, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace orvan::testing
