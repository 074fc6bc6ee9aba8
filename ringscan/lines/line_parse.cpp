/*
 * Cuts incoming bytes into bounded lines, turns router call-monitor lines and caller-ID modem
 * lines into typed records, and folds modem records into one reported call per ring sequence. A
 * source feeds raw reads to TLineSplitter::Append and parses each returned line with
 * ParseRouterLine or ParseModemLine. For modems, each parsed line goes to
 * TModemCallAssembler::Feed with a non-decreasing millisecond clock. Flush must be called when
 * BlockPending stays true and no further line arrives. The splitter keeps the half-read line and
 * its discard state between reads. The assembler keeps the current ring sequence, the open
 * caller-ID block and what was last reported.
 */
#include "line_parse.h"

#include <QStringDecoder>

namespace orvan {

QList<QByteArray> TLineSplitter::Append(QByteArrayView data)
{
    QList<QByteArray> lines;
    for (const char c : data) {
        // m_afterCr survives between calls, so a CR LF split across two reads still ends only one
        // line. Example: "a\r" then "\nb\n" yields "a" from the first call and "b" from the
        // second, with no empty line between them.
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        // Set before the end-of-line test, so any byte other than CR clears it and a later lone LF
        // ends a line of its own.
        m_afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            // The end of an overlong line only stops discarding; that line was already counted and
            // yields nothing, not even an empty line.
            if (m_discarding)
                m_discarding = false;
            else
                lines.append(m_pending);
            m_pending.truncate(0);
            continue;
        }
        if (m_discarding)
            continue;
        // With the default 4096, a line of exactly 4096 bytes passes; the 4097th byte before an
        // end starts discarding, and m_dropped rises once per line because later bytes skip to the
        // discard test above.
        if (m_pending.size() >= m_maxLine) {
            m_discarding = true;
            ++m_dropped;
            m_pending.truncate(0);
            continue;
        }
        m_pending.append(c);
    }
    return lines;
}

// m_dropped is kept, so DroppedLines keeps counting across reconnects.
void TLineSplitter::Clear()
{
    m_pending.truncate(0);
    m_afterCr = false;
    m_discarding = false;
}

namespace {

// Routers write UTF-8; older modems Latin-1, which is rarely valid UTF-8.
QString latin1(QByteArrayView bytes)
{
    const QByteArrayView trimmed = bytes.trimmed();
    // Stateless, so each call decodes on its own; hasError reports any invalid UTF-8 sequence, and
    // then the same trimmed bytes are read as Latin-1, which accepts every byte.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(trimmed);
    return utf8.hasError() ? QString::fromLatin1(trimmed) : text;
}

bool startsWithDigit(QByteArrayView text)
{
    return !text.isEmpty() && text.front() >= '0' && text.front() <= '9';
}

} // namespace

std::optional<TRouterLine> ParseRouterLine(QByteArrayView line)
{
    // date time;KIND;connection;...: RING carries caller;called;line, the
    // other kinds their own fields, which nothing here needs.
    const QList<QByteArray> fields = line.toByteArray().split(';');
    // The first field must begin with a digit, which rejects banners and other text that happens
    // to contain semicolons.
    if (fields.size() < 3 || !startsWithDigit(fields[0].trimmed()))
        return std::nullopt;
    TRouterLine parsed;
    const QByteArray kind = fields[1].trimmed();
    // Matched exactly and case-sensitively after trimming; any other kind gives nullopt.
    if (kind == "RING")
        parsed.kind = TRouterLine::Kind::Ring;
    else if (kind == "CALL")
        parsed.kind = TRouterLine::Kind::Call;
    else if (kind == "CONNECT")
        parsed.kind = TRouterLine::Kind::Connect;
    else if (kind == "DISCONNECT")
        parsed.kind = TRouterLine::Kind::Disconnect;
    else
        return std::nullopt;
    bool ok = false;
    // Non-numeric and negative connection ids reject the whole line.
    parsed.connectionId = fields[2].trimmed().toInt(&ok);
    if (!ok || parsed.connectionId < 0)
        return std::nullopt;
    if (parsed.kind == TRouterLine::Kind::Ring) {
        // A RING needs caller and called fields. Example: "1;RING;0;123;41" gives Ring, connection
        // 0, caller "123", called "41". An empty caller field gives an empty callerId.
        if (fields.size() < 5)
            return std::nullopt;
        parsed.callerId = latin1(fields[3]);
        parsed.calledId = latin1(fields[4]);
    }
    return parsed;
}

TModemLine ParseModemLine(QByteArrayView raw)
{
    TModemLine parsed;
    const QByteArrayView line = raw.trimmed();
    if (line.isEmpty()) {
        parsed.kind = TModemLine::Kind::Blank;
        return parsed;
    }
    // The upper-case copy is only for matching; values are cut from line so their case is kept.
    // toUpper changes only ASCII letters, so both have the same indices.
    const QByteArray upper = line.toByteArray().toUpper();
    if (upper == "OK") {
        parsed.kind = TModemLine::Kind::Ok;
        return parsed;
    }
    if (upper == "ERROR") {
        parsed.kind = TModemLine::Kind::Error;
        return parsed;
    }
    if (upper.startsWith("RING")) {
        // "RING", "RING 0891234567", "RING;0891234567", "RING: 0891234567";
        // "RINGING" (a modem dialling out) is something else.
        const QByteArrayView rest = line.sliced(4);
        if (rest.isEmpty()) {
            parsed.kind = TModemLine::Kind::Ring;
            return parsed;
        }
        // "RINGING" leaves "ING", so it stays Other. "RING:" leaves an empty value, which gives a
        // Ring without a number.
        if (rest.front() != ' ' && rest.front() != ';' && rest.front() != ':')
            return parsed;
        parsed.kind = TModemLine::Kind::Ring;
        parsed.value = latin1(rest.sliced(1));
        parsed.hasNumber = !parsed.value.isEmpty();
        return parsed;
    }
    if (upper.startsWith("FM:")) {
        // ISDN terminal adapters: "FM:0891234567 TO:41".
        const QList<QByteArray> parts = line.sliced(3).toByteArray().simplified().split(' ');
        parsed.kind = TModemLine::Kind::Caller;
        parsed.value = latin1(parts.value(0));
        if (parts.size() > 1 && parts[1].toUpper().startsWith("TO:"))
            parsed.calledId = latin1(parts[1].sliced(3));
        return parsed;
    }
    const qsizetype eq = line.indexOf('=');
    // No '=' or '=' at the start leaves Other.
    if (eq <= 0)
        return parsed;
    // Trimmed so "NMBR = 123" matches; a key not in the table leaves the line Other.
    const QByteArray key = upper.first(eq).trimmed();
    static const struct
    {
        const char *name;
        TModemLine::Key key;
    } keys[] = {
        {"DATE", TModemLine::Key::Date},
        {"TIME", TModemLine::Key::Time},
        {"NMBR", TModemLine::Key::Number},
        {"NAME", TModemLine::Key::Name},
        {"DDN_NMBR", TModemLine::Key::CalledNumber},
        {"MESG", TModemLine::Key::Message},
    };
    for (const auto &k : keys) {
        if (key == k.name) {
            parsed.kind = TModemLine::Kind::Field;
            parsed.key = k.key;
            parsed.value = latin1(line.sliced(eq + 1));
            break;
        }
    }
    return parsed;
}

QString CallerIdFromModem(const QString &value)
{
    for (const QChar c : value) {
        // Any digit keeps the whole trimmed value, so "0891234567" stays and "PRIVATE" becomes
        // empty.
        if (c.isDigit())
            return value.trimmed();
    }
    return {};
}

QList<TModemCall> TModemCallAssembler::Feed(const TModemLine &line, qint64 nowMs)
{
    QList<TModemCall> calls;
    if (line.kind == TModemLine::Kind::Field) {
        // A block left open from a sequence that is over belongs to that call.
        if (m_inSequence && nowMs - m_lastActivity > m_ringPauseMs)
            endBlock(calls);
        touch(nowMs);
        m_block = true;
        if (line.key == TModemLine::Key::Number) {
            // A withheld NMBR still counts as a number, so its block reports an empty caller as
            // told by the modem.
            m_blockNumber = CallerIdFromModem(line.value);
            m_blockHasNumber = true;
        } else if (line.key == TModemLine::Key::CalledNumber) {
            m_blockCalled = line.value;
        }
        return calls;
    }
    // Every non-field line ends the open block first, so the block's call is reported before this
    // line's RING, which then only repeats the same call.
    endBlock(calls);
    switch (line.kind) {
    case TModemLine::Kind::Ring:
        touch(nowMs);
        ++m_rings;
        if (line.hasNumber)
            report(calls, CallerIdFromModem(line.value), {});
        else if (m_rings >= 2)
            report(calls, {}, {}, false);
        break;
    case TModemLine::Kind::Caller:
        touch(nowMs);
        report(calls, CallerIdFromModem(line.value), line.calledId);
        break;
    // Blank, Ok, Error and Other lines only end a block.
    default:
        break;
    }
    return calls;
}

QList<TModemCall> TModemCallAssembler::Flush()
{
    QList<TModemCall> calls;
    // Does not touch the sequence; it only reports a block that no line has ended.
    endBlock(calls);
    return calls;
}

void TModemCallAssembler::Reset()
{
    *this = TModemCallAssembler(m_ringPauseMs);
}

void TModemCallAssembler::touch(qint64 nowMs)
{
    // The pause must be exceeded, not reached. Example with 8000 ms: last activity at 1000, now
    // 9000 stays in the sequence; now 9001 starts a new one with no report and no rings.
    if (!m_inSequence || nowMs - m_lastActivity > m_ringPauseMs) {
        m_inSequence = true;
        m_reported = false;
        m_rings = 0;
    }
    m_lastActivity = nowMs;
}

void TModemCallAssembler::endBlock(QList<TModemCall> &calls)
{
    if (!m_block)
        return;
    // A block without NMBR (only a date, a name, or a message-waiting note
    // that comes without any call) reports nothing: if it belonged to a call,
    // the second RING reports that call.
    if (m_blockHasNumber)
        report(calls, m_blockNumber, m_blockCalled);
    // Cleared after the report so the next block cannot inherit a number or a called id.
    m_block = false;
    m_blockHasNumber = false;
    m_blockNumber.clear();
    m_blockCalled.clear();
}

void TModemCallAssembler::report(QList<TModemCall> &calls, const QString &callerId,
                                 const QString &calledId, bool withCallerId)
{
    // Within the ring pause only the RINGs of the same call repeat it; caller
    // ID that names someone else is the next caller, who rang in as soon as
    // the first one hung up.
    if (m_reported &&
        (!withCallerId || (m_reportedWithCallerId && callerId == m_reportedCaller) ||
         (!m_reportedWithCallerId && callerId.isEmpty())))
        return;
    // A new caller within the same sequence counts as having rung once, so its own second bare
    // RING cannot report it again.
    if (m_reported)
        m_rings = 1;
    m_reported = true;
    m_reportedWithCallerId = withCallerId;
    m_reportedCaller = callerId;
    calls.append({callerId, calledId});
}

} // namespace orvan
