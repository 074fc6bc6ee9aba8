#pragma once

// The station's side of the job table: the table itself, the layout text a
// job carries, and queueing a job the way a point-of-sale station does.
// bonomat only reads and deletes rows; stations (and `orvan station`,
// tests, benchmarks) write them through these functions.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace orvan {

class TOrvanDatabase;
class TPrintListData;

inline constexpr char JobTableName[] = "tblbonomatdata";

// Creates tblbonomatdata (iid AUTOINC, priority, zeit, typ, copies, daten,
// layout) unless it exists. False with the database's message.
bool CreateJobTable(TOrvanDatabase *database, QString *error = nullptr);

// The layout text of a job: root "layoutdaten" with "Typ" (1 label, 2 card,
// else list) and "Name"; its child "Layout" carries the layout file and the
// printer file, each six-bit encoded. A stream that is absent or empty
// becomes an empty attribute.
QString BuildLayoutText(qint32 layoutKind, const QString &name,
                        const std::optional<QByteArray> &layout,
                        const std::optional<QByteArray> &printer = std::nullopt);

// The print data of a layout text. nullptr for text that is empty, not XML,
// or whose root (in lower case) is not "layoutdaten"; *why then says which,
// in German. An attribute that is empty or holds a character outside the
// six-bit alphabet yields no stream.
std::unique_ptr<TPrintListData> ParseLayoutText(const QString &text, QString *why = nullptr);

struct PrinterSettings;
// The printer a printer file names (printerTarget(): "Bondrucker host:port",
// "CUPS queue", "Ordner /path"), as the server tells printers apart; no file
// or an empty one is the default output. Empty when the file is not valid
// (the engine refuses it, and its job fails as a job). *settings, when
// given, gets the file's settings.
QString PrinterTargetOf(const std::optional<QByteArray> &printerFile,
                        PrinterSettings *settings = nullptr);

struct TStationJob
{
    qint32 Priority = 0;
    // Now when invalid.
    QDateTime Zeit;
    qint32 Typ = 0;
    qint32 Copies = 1;
    QString Daten;
    QString Layout;
};

// Inserts the job so that a higher iid never becomes visible before a lower
// one (the poller asks only for rows above the highest iid it holds), and on
// PostgreSQL sends NOTIFY tavoprintevent with the insert when notify is set.
// The job's iid, or 0 with the database's message.
qint32 QueueJob(TOrvanDatabase *database, const TStationJob &job, bool notify,
                QString *error = nullptr);

} // namespace orvan
