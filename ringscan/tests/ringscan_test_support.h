#pragma once

// What ringscan's tests share: private settings and a station on loopback.

#include "capi_test_support.h"
#include "ringscan_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <unistd.h>

namespace orvan::test {

// A station: a UDP socket on loopback at a free port, where the settings
// point the caller messages.
class TStation
{
public:
    explicit TStation(const QHostAddress &address = QHostAddress::LocalHost)
    {
        EXPECT_TRUE(m_socket.bind(address, 0));
    }
    uint16_t Port() const { return m_socket.localPort(); }
    // The next datagram, empty when none comes within the time.
    QByteArray Receive(int milliseconds = 10000)
    {
        QDeadlineTimer deadline(milliseconds);
        while (!m_socket.hasPendingDatagrams()) {
            if (deadline.hasExpired())
                return {};
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_socket.waitForReadyRead(5);
        }
        QByteArray data(int(m_socket.pendingDatagramSize()), '\0');
        m_socket.readDatagram(data.data(), data.size());
        return data;
    }
    bool Pending() const { return m_socket.hasPendingDatagrams(); }

private:
    QUdpSocket m_socket;
};

// Settings of the test's own: ORVAN_SETTINGS_DIR points the settings store
// at a temporary folder.
class TRingscanSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_settingsDir.isValid());
        qputenv("ORVAN_SETTINGS_DIR", m_settingsDir.path().toUtf8());
    }
    void TearDown() override { qunsetenv("ORVAN_SETTINGS_DIR"); }

    // Settings that send only to this machine, to the station's port, and
    // start at once; first run already behind. The machine's own serial
    // ports are no modems of the line monitor.
    static TRingscanSettings loopbackSettings(uint16_t port)
    {
        TRingscanSettings s;
        s.ModemPorts = QString::fromLatin1(NoModemPorts);
        s.ServerPort = port;
        s.LocalBroadcast = true;
        s.StartInt = 0;
        return s;
    }
    void store(const TRingscanSettings &s)
    {
        ASSERT_TRUE(SaveRingscanSettings(s));
        // Not a first run.
        LoadRingscanSettings();
    }
    QString settingsFile() const
    {
        return m_settingsDir.filePath(QStringLiteral("user/Orvan Software.conf"));
    }

    QTemporaryDir m_settingsDir;
};

// The process's fake CAPI server (its home holds ~/.capi20rc) as a test
// starts with it: one controller, registrations accepted, nothing recorded.
inline TFakeCapiServer &FreshCapiServer()
{
    TFakeCapiServer &server = TCapiTestSite::Instance().Server();
    EXPECT_TRUE(TCapiTestSite::Instance().Ready());
    server.SetControllers(1);
    server.SetRegisterInfo(0);
    server.ClearEvents();
    return server;
}

// CPU seconds (user and system) a process has used so far; 0 when it is
// gone.
inline double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which may hold blanks.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// SIGTERM, then how long the program took to end; -1 when not within 30 s
// or not with exit code 0. What it wrote last is added to *log.
inline qint64 StopTime(QProcess &p, QString *log)
{
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(30000))
        return -1;
    const qint64 elapsed = clock.elapsed();
    *log += QString::fromUtf8(p.readAll());
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return elapsed;
    *log += QStringLiteral("\n[Ende: %1, Code %2]\n")
                .arg(p.exitStatus() == QProcess::NormalExit ? QStringLiteral("normal")
                                                            : QStringLiteral("abgestürzt"))
                .arg(p.exitCode());
    return -1;
}

} // namespace orvan::test
