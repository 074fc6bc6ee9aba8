#pragma once

// What the two call sources of the line monitor send, read line by line.
// Plain classes without I/O: the sources feed them, the tests and the fuzzer
// reach them directly. Nothing here trusts the peer: every line is bounded,
// and a line that does not fit is dropped, never half-used.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvan {

// Cuts a byte stream into lines. CR, LF and CR LF each end one line; the LF
// of a CR LF that is split between two reads still belongs to the first
// line. A line that grows beyond the limit before its end is dropped whole,
// up to and including its end, so a peer that never sends a newline cannot
// make the buffer grow.
class TLineSplitter
{
public:
    static constexpr qsizetype DefaultMaxLine = 4096;

    explicit TLineSplitter(qsizetype maxLine = DefaultMaxLine) : m_maxLine(maxLine) {}

    // The lines completed by data, without their ends, in order.
    QList<QByteArray> Append(QByteArrayView data);
    // Forgets a line begun but not ended (after a reconnect).
    void Clear();
    // Lines dropped for their length so far.
    int DroppedLines() const { return m_dropped; }

private:
    QByteArray m_pending;
    qsizetype m_maxLine;
    bool m_afterCr = false;
    bool m_discarding = false;
    int m_dropped = 0;
};

// One line of a router's call monitor, "date time;KIND;connection;...".
struct TRouterLine
{
    enum class Kind {
        Ring,       // incoming call: caller and called id
        Call,       // outgoing call
        Connect,    // a call was answered
        Disconnect, // a call ended
    };
    Kind kind = Kind::Ring;
    int connectionId = 0;
    QString callerId; // RING only; empty for a withheld number
    QString calledId; // RING only
};

// Nothing for a line that is not one of the four kinds or lacks their
// fields.
std::optional<TRouterLine> ParseRouterLine(QByteArrayView line);

// One line of a caller-ID modem.
struct TModemLine
{
    enum class Kind {
        Blank,
        Ring,   // "RING", or "RING" with the caller's number on the same line
        Field,  // "KEY = value" of a caller-ID block
        Caller, // "FM:<caller> [TO:<called>]": caller (and called) on one line
        Ok,
        Error,
        Other, // echo, CONNECT, NO CARRIER, noise
    };
    enum class Key {
        None,
        Date,
        Time,
        Number,       // NMBR: the caller
        Name,         // NAME
        CalledNumber, // DDN_NMBR: the called number on lines that send it
        Message,      // MESG: parameters the modem did not decode
    };
    Kind kind = Kind::Other;
    Key key = Key::None;
    QString value;          // Field: the value; Ring, Caller: the caller's number
    bool hasNumber = false; // Ring: a number came with it
    QString calledId;       // Caller: the TO: part
};

TModemLine ParseModemLine(QByteArrayView line);

// A number field that holds no digit ("P" private, "O" out of area,
// "PRIVATE", "UNAVAILABLE") means the caller withheld it or the network did
// not send it: such a caller id is reported empty.
QString CallerIdFromModem(const QString &value);

struct TModemCall
{
    QString callerId; // empty: withheld or not sent
    QString calledId; // empty unless the line sends it
};

// Turns the lines of a modem into one call per ring sequence. A call rings
// several times, and the caller-ID block comes between the first and the
// second RING (on some lines before the first): the call is reported once,
// as soon as its number is known, or at its second RING when no number came
// at all. A sequence ends after a pause without RING or caller data; the next
// RING begins a new call.
//
// A caller-ID block is a run of "KEY = value" lines; it ends at the first
// other line (blank, RING, OK) or, when the modem sends nothing more, when
// the owner calls Flush a moment after its last line.
class TModemCallAssembler
{
public:
    static constexpr int DefaultRingPauseMs = 8000;

    explicit TModemCallAssembler(int ringPauseMs = DefaultRingPauseMs) : m_ringPauseMs(ringPauseMs)
    {}

    // nowMs: any monotonic clock in milliseconds. Returns the calls that
    // became complete (at most one per sequence).
    QList<TModemCall> Feed(const TModemLine &line, qint64 nowMs);
    // Ends a caller-ID block that no further line ended.
    QList<TModemCall> Flush();
    bool BlockPending() const { return m_block; }
    // Forgets everything (the port was reopened).
    void Reset();

private:
    void touch(qint64 nowMs);
    void endBlock(QList<TModemCall> &calls);
    // withCallerId: the modem told the caller (a number, or that it is
    // withheld); a report of bare RINGs has none.
    void report(QList<TModemCall> &calls, const QString &callerId, const QString &calledId,
                bool withCallerId = true);

    int m_ringPauseMs;
    bool m_inSequence = false;
    qint64 m_lastActivity = 0;
    bool m_reported = false;
    bool m_reportedWithCallerId = false;
    QString m_reportedCaller;
    int m_rings = 0;
    bool m_block = false;
    bool m_blockHasNumber = false;
    QString m_blockNumber;
    QString m_blockCalled;
};

} // namespace orvan
