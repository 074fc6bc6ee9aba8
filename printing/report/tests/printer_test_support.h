#pragma once

// What the printer tests share: a receipt printed through the whole engine
// with a printer file beside its layout, and a loopback TCP peer that stands
// in for a network printer (port 9100 style) or for the device behind a CUPS
// socket queue.

#include "output.h"
#include "report_job.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvan::printertest {

// A short receipt on an 80 mm roll with a 72 mm printable width, long enough
// for several raster strips.
inline const QByteArray receiptLayout = R"(<layout version="1" kind="list">
  <font size="9"/>
  <paper size="roll" width="80" printable-width="72" margin-top="3" margin-bottom="5"/>
  <report-header>
    <text width="72" align="center" size="12" bold="true">{Firma}</text>
    <line y="7" x2="72" y2="7"/>
  </report-header>
  <table>
    <column width="8" align="right"/><column width="*"/><column width="18" align="right"/>
    <record-row><cell>{Menge}</cell><cell>{Artikel}</cell><cell>{Betrag}</cell></record-row>
    <footer-row><cell/><cell bold="true">Summe</cell><cell bold="true">{Summe}</cell></footer-row>
  </table>
</layout>)";

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

struct PrintResult
{
    int start = ReportResult::NotStarted; // printStart()
    int end = ReportResult::NotStarted;   // printEnd(), when started
    QString error;
    // Set when the output failed because of the printer, not the job.
    QString printerProblem;
};

// The receipt with `lines` article lines, printed with the given printer
// file beside the layout (none when empty) or with `factory` for the output.
inline PrintResult
printReceipt(const QTemporaryDir &dir, const QByteArray &printerFile, int lines = 30,
             std::function<std::unique_ptr<ReportOutput>(const PrinterSettings &, int, QString *)>
                 factory = {})
{
    const QString layout = dir.filePath(QStringLiteral("bon.lst"));
    const QString printer = dir.filePath(QStringLiteral("bon.lsp"));
    PrintResult r;
    EXPECT_TRUE(writeFile(layout, receiptLayout));
    QFile::remove(printer);
    if (!printerFile.isEmpty()) {
        EXPECT_TRUE(writeFile(printer, printerFile));
    }

    ReportJob job;
    job.setLocale(ExpressionLocale::german());
    if (!factory)
        factory = [](const PrinterSettings &s, int n, QString *e) {
            return ReportOutput::create(s, n, e);
        };
    job.setOutputFactory([&r, factory](const PrinterSettings &s, int n,
                                       QString *e) -> std::unique_ptr<ReportOutput> {
        // Sees whether a failure was the printer's, as the print server does.
        class Observed : public ForwardingOutput
        {
        public:
            Observed(std::unique_ptr<ReportOutput> inner, QString *problem)
                : ForwardingOutput(std::move(inner)), m_problem(problem)
            {}
            bool open(QString *error) override { return seen(ForwardingOutput::open(error)); }
            bool endPage(QString *error) override { return seen(ForwardingOutput::endPage(error)); }
            bool close(QString *error) override { return seen(ForwardingOutput::close(error)); }

        private:
            bool seen(bool ok)
            {
                if (!ok && printerUnavailable())
                    *m_problem = printerProblem();
                return ok;
            }
            QString *m_problem;
        };
        std::unique_ptr<ReportOutput> inner = factory(s, n, e);
        if (!inner)
            return nullptr;
        return std::make_unique<Observed>(std::move(inner), &r.printerProblem);
    });
    job.defineVariableStart();
    job.defineVariable(QStringLiteral("Firma"), QStringLiteral("Gasthaus Zur Linde"));
    job.defineVariable(QStringLiteral("Summe"), QStringLiteral("123,40"));
    r.start = job.printStart(ProjectType::List, layout);
    if (r.start != ReportResult::Ok) {
        r.error = job.lastError();
        return r;
    }
    job.print();
    for (int i = 0; i < lines;) {
        job.defineFieldStart();
        job.defineField(QStringLiteral("Menge"), QString::number(1 + i % 3));
        job.defineField(QStringLiteral("Artikel"),
                        QStringLiteral("Schnitzel Wiener Art %1").arg(i));
        job.defineField(QStringLiteral("Betrag"), QStringLiteral("%1,90").arg(9 + i % 7));
        if (job.printFields() == ReportResult::Repeat) {
            job.print();
            continue;
        }
        ++i;
    }
    if (job.printFieldsEnd() == ReportResult::Repeat)
        job.printFieldsEnd();
    r.end = job.printEnd();
    if (r.end != ReportResult::Ok)
        r.error = job.lastError();
    return r;
}

// A TCP peer on 127.0.0.1 that takes connections one after another and keeps
// what each one sent until the other side closed it. As an ESC/POS printer it
// answers the real-time status requests (DLE EOT n) at the start of a
// connection with the bytes configured, or stays silent.
struct PrinterStatus
{
    bool answer = true;
    quint8 printer = 0x12; // DLE EOT 1: online
    quint8 offline = 0x12; // DLE EOT 2: no cause
    quint8 paper = 0x12;   // DLE EOT 4: paper present
};

class LoopbackPrinter
{
public:
    using Status = PrinterStatus;

    // receiveBuffer > 0 with read = false: a printer whose buffer is full.
    explicit LoopbackPrinter(Status status = {}, bool read = true, int receiveBuffer = 0)
        : m_status(status), m_read(read)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            ADD_FAILURE() << "loopback listener: " << std::strerror(errno);
            return;
        }
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackPrinter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    quint16 port() const { return m_port; }

    // The connections that have ended, after waiting up to `ms` for `count`
    // of them.
    std::vector<QByteArray> connections(size_t count = 1, int ms = 20000)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return m_done.size() >= count; });
        return m_done;
    }

    int statusRequests()
    {
        std::lock_guard lock(m_mutex);
        return m_statusRequests;
    }

private:
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }

    void serve()
    {
        while (waitReadable(m_listen)) {
            const int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            QByteArray data;
            bool jobStarted = false;
            char buffer[65536];
            while (m_read ? waitReadable(c) : false) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                data.append(buffer, n);
                // Status requests come before the job's first byte (ESC @).
                while (!jobStarted && data.size() >= 3 && data[0] == 0x10 && data[1] == 0x04) {
                    const char which = data[2];
                    data.remove(0, 3);
                    {
                        std::lock_guard lock(m_mutex);
                        ++m_statusRequests;
                    }
                    if (!m_status.answer)
                        continue;
                    const char reply = char(which == 1   ? m_status.printer
                                            : which == 2 ? m_status.offline
                                                         : m_status.paper);
                    ::send(c, &reply, 1, MSG_NOSIGNAL);
                }
                if (!data.isEmpty() && data[0] != 0x10)
                    jobStarted = true;
            }
            if (!m_read) {
                // Never reads: keeps the connection until the test ends.
                while (!m_stop)
                    ::poll(nullptr, 0, 20);
            }
            ::close(c);
            std::lock_guard lock(m_mutex);
            m_done.push_back(data);
            m_changed.notify_all();
        }
    }

    Status m_status;
    bool m_read = true;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QByteArray> m_done;
    int m_statusRequests = 0;
};

// A port on 127.0.0.1 where nothing listens (taken and given back).
inline quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace orvan::printertest
