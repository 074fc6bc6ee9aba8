#pragma once

#include "fake_capi_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <functional>
#include <thread>

namespace orvan::test {

// Runs the event loop (where the layer's hand-overs arrive) until `done`
// holds or the time is up.
inline bool waitUntil(const std::function<bool()> &done, int milliseconds = 5000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A home folder for libcapi20, which reads ~/.capi20rc once per process and
// keeps its connection to the server from then on: one server and one home
// serve every test of a process. The library also needs a writable
// /dev/shm.
class TCapiTestSite
{
public:
    static TCapiTestSite &Instance()
    {
        static TCapiTestSite site;
        return site;
    }
    TFakeCapiServer &Server() { return m_server; }
    QString Home() const { return m_home.path(); }
    bool Ready() const { return m_ready; }

private:
    TCapiTestSite()
    {
        m_ready = m_home.isValid() && m_server.Start() && m_server.WriteCapiConfig(m_home.path());
        qputenv("HOME", QFile::encodeName(m_home.path()));
    }
    QTemporaryDir m_home;
    TFakeCapiServer m_server;
    bool m_ready = false;
};

} // namespace orvan::test
