#pragma once

// The wake endpoint: how a station tells the print server "a job is
// waiting" without waiting for its next poll. On one machine it is an
// abstract-namespace Unix datagram socket named "TavoPrintEvent" that any
// local process can send a byte to; across machines, with a PostgreSQL
// server, it is a NOTIFY on the channel "tavoprintevent".

#include <QString>

namespace orvan {

class TOrvanDatabase;

inline constexpr char WakeEndpointDefaultName[] = "TavoPrintEvent";
inline constexpr char WakeChannel[] = "tavoprintevent";

// The endpoint's name: ORVAN_WAKE_ENDPOINT when set (two shops on one
// machine, or tests that run several servers side by side), else
// "TavoPrintEvent".
QString WakeEndpointName();

// Sends one datagram to the endpoint. False when nobody listens there (no
// server running is no error for a station) or the name is unusable; *error
// then says why, in German.
bool PulseWakeEndpoint(const QString &name, QString *error = nullptr);

// Binds the endpoint for receiving, non-blocking and close-on-exec. The
// descriptor, or -1 with the reason in *error (another process holds the
// name).
int BindWakeEndpoint(const QString &name, QString *error = nullptr);

// Reads every datagram waiting on the endpoint: a burst of wakes is one poll.
void DrainWakeEndpoint(int fd);

// Sends "NOTIFY tavoprintevent" on a PostgreSQL database; true and nothing
// done on SQLite, which has no listeners beyond this machine.
bool NotifyWakeChannel(TOrvanDatabase *database, QString *error = nullptr);

} // namespace orvan
