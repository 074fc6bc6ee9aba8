/*
 * Takes over layouts from the older store, the tables named by OldLayoutTable and OldFilesTable,
 * into the catalogue tables. ReadOldLayouts first upgrades the old tables with the columns it
 * selects, then builds one TLayoutImport per old row, whose slots for printer, fax, mail and file
 * hold layout bytes read from disk by ReadLayoutFile. ImportLayoutList then stores each distinct
 * layout once in lllisten and lllistendata, and afterwards writes each list definition with its
 * default and destination rows, keeping the old id where it is free. TakeOverOldStore chains the
 * steps and drops the old tables only after a successful import.
 */
#include "print_dbisam_helper.h"

#include "orvandb.h"
#include "print_dbisam.h"
#include "print_main.h"
#include "printer_settings.h"
#include "stdtools.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace orvan {

namespace {

// Runs the statements as one transaction in one batch: the query rolls a
// failed batch back on the spot. A ROLLBACK in a query of its own would come
// too late on PostgreSQL, where the next query takes the connection left in
// an aborted transaction for a lost one and reconnects.
bool runBatch(TOrvanQuery &query, const QStringList &statements, QString *error)
{
    // With the statements {"A", "B"} the batch becomes "BEGIN;\nA;\nB;\nCOMMIT", so the statements
    // must come without their own semicolons or transaction commands.
    query.setSQL(QStringLiteral("BEGIN;\n") + statements.join(QStringLiteral(";\n")) +
                 QStringLiteral(";\nCOMMIT"));
    if (query.ExecSQL())
        return true;
    *error = query.errorString();
    return false;
}

// Inserts one row and answers the id the engine gave it, 0 on failure.
// RETURNING hands back this very row's id, where MAX(iid) could be the row of
// a station that inserted at the same moment.
qint32 insertReturningId(TOrvanQuery &insert, QString *error)
{
    // The INSERT is opened rather than executed because RETURNING hands back a result row; no row
    // counts as a failure.
    if (!insert.Open() || insert.Eof()) {
        *error = insert.errorString();
        return 0;
    }
    const qint32 id = insert.Fields(0).AsInteger();
    // SQLite finishes the statement only when it is closed.
    insert.Close();
    // An id of zero or below is reported as an error and answered as 0, the single failure value
    // callers test.
    if (id <= 0)
        *error = QStringLiteral("no id for the new row");
    return id > 0 ? id : 0;
}

// Takes back a row whose dependent rows could not be written, so that no
// half of an entry stays behind.
void removeRow(TOrvanDatabase *database, const char *table, qint32 id)
{
    TOrvanQuery remove(database);
    remove.setSQL(QStringLiteral("DELETE FROM ") + QLatin1String(table) +
                  QStringLiteral(" WHERE iid = :iid"));
    remove.setParam(QStringLiteral("iid"), id);
    if (!remove.ExecSQL())
        qCWarning(lcPrintCatalogue).noquote()
            << "row" << id << "of" << table << "stays incomplete:" << remove.errorString();
}

// Opens an old table for upgrading and adds the columns in defs that it lacks; a column added gets
// an info entry, and either step failing is logged and answers false.
bool upgradeTable(TOrvanDatabase *database, const QString &name, const QList<TFieldDef> &defs)
{
    TOrvanTable table(database, name);
    if (!table.UpgradeTable()) {
        qCWarning(lcPrintCatalogue).noquote()
            << "old layout table" << name << "cannot be opened:" << table.errorString();
        return false;
    }
    bool changed = false;
    if (!table.AddMissingFields(defs, &changed)) {
        qCWarning(lcPrintCatalogue).noquote()
            << "old layout table" << name << "cannot be brought up to date:" << table.errorString();
        return false;
    }
    if (changed)
        qCInfo(lcPrintCatalogue).noquote() << "old layout table" << name << "got its new columns";
    return true;
}

// The reference of a destination slot in lllistendest.
qint32 slotReference(const TLayoutSlot &slot)
{
    switch (slot.State) {
    case TSlotState::OwnLayout:
        return slot.ListenID;
    case TSlotState::PrinterLayout:
        // A slot that shares the printer layout stores -1 - dsPrinter, which encodes the printer
        // slot instead of a lllisten id.
        return -1 - dsPrinter;
    case TSlotState::None:
        break;
    }
    return 0;
}

// One list definition with its default and destination rows, all or nothing.
// id 0 asks for a new automatic id.
bool insertDefinition(TOrvanDatabase *database, const TLayoutImport &entry, qint32 id)
{
    // Each failure path logs with the old layout's id and returns false through this one lambda.
    const auto fail = [&](const QString &why) {
        qCWarning(lcPrintCatalogue).noquote()
            << "old layout" << entry.ID << "could not be taken over:" << why;
        return false;
    };
    // The same parameters go to the batch, which needs :kind for the default rows and all of them
    // for a given id, and to the separate insert used for a new id.
    const auto bindDefinition = [&](TOrvanQuery &query) {
        query.setParam(QStringLiteral("kind"), entry.ListTypID);
        query.setParam(QStringLiteral("name"), CatalogueText(entry.Name, 50));
        query.setParam(QStringLiteral("typ"), entry.Typ);
        query.setParam(QStringLiteral("stddest"), entry.StdDest);
    };
    QString error;
    TOrvanQuery batch(database);
    QStringList sql;
    bindDefinition(batch);
    qint32 definitionId = id;
    // With a given id the definition row goes into the batch and commits or rolls back with its
    // dependent rows; with 0 the row has to be inserted on its own first to learn its id.
    if (id > 0) {
        sql.append(QStringLiteral("INSERT INTO lllistendef (iid, listtypid, name, typ, stddest) "
                                  "VALUES (:iid, :kind, :name, :typ, :stddest)"));
    } else {
        TOrvanQuery insert(database);
        insert.setSQL(QStringLiteral("INSERT INTO lllistendef (listtypid, name, typ, stddest) "
                                     "VALUES (:kind, :name, :typ, :stddest) RETURNING iid"));
        bindDefinition(insert);
        definitionId = insertReturningId(insert, &error);
        if (definitionId == 0)
            return fail(error);
    }
    batch.setParam(QStringLiteral("iid"), definitionId);
    if (entry.Default) {
        // lllisttypdefault is keyed by listtypid, so the kind's old default is deleted first; of
        // several imported defaults for one kind, the last one written stays.
        sql.append(QStringLiteral("DELETE FROM lllisttypdefault WHERE listtypid = :kind"));
        sql.append(QStringLiteral("INSERT INTO lllisttypdefault (listtypid, listendefid) "
                                  "VALUES (:kind, :iid)"));
    }
    // The destination row is appended to the same batch and binds its parameters on the same
    // query.
    AddListDestinations(batch, sql, definitionId, entry);
    if (!runBatch(batch, sql, &error)) {
        // Only a row inserted on its own needs removing by hand; a row with a given id was part of
        // the batch that failed.
        if (id <= 0)
            removeRow(database, "lllistendef", definitionId);
        return fail(error);
    }
    return true;
}

} // namespace

// Turns a null string into an empty non-null one and cuts to size characters, the column width; a
// 60-character name with size 50 keeps its first 50.
QString CatalogueText(const QString &text, int size)
{
    return text.isNull() ? QString(QLatin1String("")) : text.left(size);
}

bool OldLayoutTablesExist(TOrvanDatabase *database)
{
    if (!database)
        return false;
    TOrvanTable files(database, QString::fromLatin1(OldFilesTable));
    TOrvanTable layouts(database, QString::fromLatin1(OldLayoutTable));
    // The store counts as present only when both old tables exist.
    return files.Exists() && layouts.Exists();
}

// Both tables are upgraded even when the first fails, because each result is kept in its own
// variable before they are combined.
bool UpgradeOldTables(TOrvanDatabase *database)
{
    if (!database)
        return false;
    const auto field = [](const char *name, TFieldType type, int size, const char *defaultExpr) {
        TFieldDef def;
        def.name = QString::fromLatin1(name);
        def.type = type;
        def.size = size;
        def.defaultExpr = QString::fromLatin1(defaultExpr);
        return def;
    };
    // The three destination columns are 250-character texts with an empty default.
    const auto text = [&](const char *name) { return field(name, TFieldType::ftString, 250, ""); };
    const bool files = upgradeTable(database, QString::fromLatin1(OldFilesTable),
                                    {text("FaxZiel"), text("EmailZiel"), text("FileZiel")});
    const bool layouts = upgradeTable(database, QString::fromLatin1(OldLayoutTable),
                                      {field("std", TFieldType::ftBoolean, 0, "FALSE"),
                                       field("einlayout", TFieldType::ftBoolean, 0, "FALSE"),
                                       field("stdtyp", TFieldType::ftInteger, 0, "0")});
    return files && layouts;
}

bool ReadOldLayouts(TOrvanDatabase *database, TImportLayoutDaten &list)
{
    if (!database)
        return false;
    // A table that cannot be upgraded may still be readable; the SELECT tells.
    UpgradeOldTables(database);
    TOrvanQuery query(database);
    query.setSQL(QStringLiteral(
        "SELECT ll.id, ll.appid, ll.layoutname, ll.layouttyp, ll.std, ll.einlayout, ll.stdtyp, "
        "lf.printfile, lf.faxfile, lf.emailfile, lf.filefile, lf.faxziel, lf.emailziel, "
        "lf.fileziel FROM lllayout ll LEFT OUTER JOIN llfiles lf ON ll.id=lf.id"));
    if (!query.Open()) {
        qCWarning(lcPrintCatalogue).noquote()
            << "the old layout tables cannot be read:" << query.errorString();
        return false;
    }
    // The three slots besides the printer, each with the column of its layout file and of its
    // target.
    struct OtherSlot
    {
        TDestSlot slot;
        const char *file;
        const char *target;
    };
    static const OtherSlot others[] = {
        {dsFax, "faxfile", "faxziel"},
        {dsMail, "emailfile", "emailziel"},
        {dsFile, "filefile", "fileziel"},
    };
    const auto value = [&](const char *name) {
        return query.FieldByName(QString::fromLatin1(name));
    };
    for (; !query.Eof(); query.Next()) {
        // Any std::exception while one entry is built drops that entry alone and the loop goes on
        // with the next row.
        try {
            auto entry = std::make_unique<TLayoutImport>();
            entry->ID = value("id").AsInteger();
            entry->ListTypID = value("appid").AsInteger();
            entry->Name = value("layoutname").AsString();
            entry->Typ = TLayoutImport::ConvertLayoutTyp(value("layouttyp").AsInteger());
            entry->Default = value("std").AsBoolean();
            entry->StdDest = value("stdtyp").AsInteger();
            // With einlayout set, fax, mail and file read no files of their own and use the
            // printer layout, but only when the printer file could be read; otherwise they stay
            // without a layout.
            const bool oneLayout = value("einlayout").AsBoolean();

            TLayoutSlot &printer = entry->Slot(dsPrinter);
            if (ReadLayoutFile(value("printfile").AsString(), printer))
                printer.State = TSlotState::OwnLayout;
            for (const OtherSlot &other : others) {
                TLayoutSlot &slot = entry->Slot(other.slot);
                if (!oneLayout) {
                    if (ReadLayoutFile(value(other.file).AsString(), slot))
                        slot.State = TSlotState::OwnLayout;
                } else if (printer.State == TSlotState::OwnLayout) {
                    slot.State = TSlotState::PrinterLayout;
                }
                // The target is taken only for slots that have a layout, so an unused slot keeps
                // an empty target.
                if (slot.State != TSlotState::None)
                    slot.Target = value(other.target).AsString();
            }
            list.push_back(std::move(entry));
        } catch (const std::exception &e) {
            qCWarning(lcPrintCatalogue).noquote()
                << "old layout" << value("id").AsInteger() << "skipped:" << e.what();
        }
    }
    // Entries read before the error stay in the list, but the answer is false.
    if (!query.errorString().isEmpty()) {
        qCWarning(lcPrintCatalogue).noquote()
            << "the old layout tables could not be read to the end:" << query.errorString();
        return false;
    }
    return true;
}

// An empty path answers false without a warning; a file that is missing or cannot be read is
// logged by the read lambda.
bool ReadLayoutFile(const QString &path, TLayoutSlot &slot)
{
    if (path.isEmpty())
        return false;
    const auto read = [](const QString &name, QByteArray &bytes) {
        QFile file(name);
        if (!QFileInfo(name).isFile()) {
            qCWarning(lcPrintCatalogue).noquote() << "layout file" << name << "not found";
            return false;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcPrintCatalogue).noquote()
                << "layout file" << name << "cannot be read:" << file.errorString();
            return false;
        }
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            qCWarning(lcPrintCatalogue).noquote()
                << "layout file" << name << "cannot be read:" << file.errorString();
            return false;
        }
        return true;
    };
    QByteArray layout;
    if (!read(path, layout))
        return false;
    slot.LayoutStream = std::move(layout);
    // Resetting the printer stream keeps a slot read twice from holding the printer file of an
    // earlier layout.
    slot.PrinterStream.reset();
    // Most layouts have no printer file: their own paper settings apply.
    const QString printerFile = PrinterSettings::fileBeside(path);
    QByteArray printer;
    // The printer file is optional: when it is missing or unreadable the layout still counts as
    // read, and a printerFile equal to path is skipped so the layout is never stored as its own
    // printer settings.
    if (printerFile != path && QFileInfo::exists(printerFile) && read(printerFile, printer))
        slot.PrinterStream = std::move(printer);
    return true;
}

// Layouts with identical bytes are stored once: when the printer and fax slot hold the same file,
// the second call finds it in streams and both slots get the same ListenID.
qint32 AddListLayout(TOrvanDatabase *database, const QString &guid, TStreamCollection &streams,
                     const TLayoutImport &entry, TLayoutSlot &slot)
{
    // The id is cleared first, so a slot without a stream or with a failed insert always ends with
    // ListenID 0 along with the 0 answer.
    slot.ListenID = 0;
    if (!slot.LayoutStream)
        return 0;
    if (const std::optional<qint32> stored = streams.Find(*slot.LayoutStream)) {
        slot.ListenID = *stored;
        return slot.ListenID;
    }
    const auto fail = [&](const QString &why) {
        qCWarning(lcPrintCatalogue).noquote()
            << "a layout of old layout" << entry.ID << "could not be stored:" << why;
        return 0;
    };
    QString error;
    TOrvanQuery insert(database);
    insert.setSQL(QStringLiteral("INSERT INTO lllisten (listtypid, name, vorlage, typ) "
                                 "VALUES (:kind, :name, FALSE, :typ) RETURNING iid"));
    insert.setParam(QStringLiteral("kind"), entry.ListTypID);
    insert.setParam(QStringLiteral("name"), CatalogueText(entry.Name, 50));
    insert.setParam(QStringLiteral("typ"), entry.Typ);
    const qint32 listenId = insertReturningId(insert, &error);
    if (listenId == 0)
        return fail(error);

    // The layout data and the optional printer row go in one batch; when it fails, the lllisten
    // row inserted before is removed.
    TOrvanQuery contents(database);
    QStringList sql{QStringLiteral("INSERT INTO lllistendata (listenid, contents) "
                                   "VALUES (:listenid, :contents)")};
    contents.setParam(QStringLiteral("listenid"), listenId);
    contents.setParam(QStringLiteral("contents"), MarkedBlob(*slot.LayoutStream));
    if (slot.PrinterStream) {
        sql.append(QStringLiteral("INSERT INTO llprintdef (listenid, guid, contents) "
                                  "VALUES (:listenid, :guid, :printer)"));
        contents.setParam(QStringLiteral("guid"), CatalogueText(guid, 40));
        contents.setParam(QStringLiteral("printer"), MarkedBlob(*slot.PrinterStream));
    }
    if (!runBatch(contents, sql, &error)) {
        removeRow(database, "lllisten", listenId);
        return fail(error);
    }
    // The stream is registered only after both rows are written, so a later slot never reuses the
    // id of a removed row.
    streams.Add(listenId, *slot.LayoutStream);
    slot.ListenID = listenId;
    return listenId;
}

// Appends the destination insert to the caller's statements and binds its parameters on the
// caller's query; the dest_ prefix keeps them apart from the definition's parameters bound on the
// same query.
void AddListDestinations(TOrvanQuery &query, QStringList &sql, qint32 listendefId,
                         const TLayoutImport &entry)
{
    sql.append(QStringLiteral(
        "INSERT INTO lllistendest (listendefid, printid, faxid, mailid, fileid, faxdest, "
        "maildest, filedest) VALUES (:dest_id, :dest_print, :dest_fax, :dest_mail, :dest_file, "
        ":dest_faxdest, :dest_maildest, :dest_filedest)"));
    query.setParam(QStringLiteral("dest_id"), listendefId);
    query.setParam(QStringLiteral("dest_print"), slotReference(entry.Slot(dsPrinter)));
    query.setParam(QStringLiteral("dest_fax"), slotReference(entry.Slot(dsFax)));
    query.setParam(QStringLiteral("dest_mail"), slotReference(entry.Slot(dsMail)));
    query.setParam(QStringLiteral("dest_file"), slotReference(entry.Slot(dsFile)));
    // The targets are cut to the widths of their columns, 30, 50 and 250 characters.
    query.setParam(QStringLiteral("dest_faxdest"), CatalogueText(entry.Slot(dsFax).Target, 30));
    query.setParam(QStringLiteral("dest_maildest"), CatalogueText(entry.Slot(dsMail).Target, 50));
    query.setParam(QStringLiteral("dest_filedest"), CatalogueText(entry.Slot(dsFile).Target, 250));
}

bool ImportLayoutList(TOrvanDatabase *database, const QString &guid, TImportLayoutDaten &list)
{
    if (!database)
        return false;
    bool failed = false;
    TIDColl ids(100, 50);
    TStreamCollection streams;
    // The first pass stores the layouts of every slot with its own layout and collects the
    // positive old ids; null entries are skipped.
    for (const std::unique_ptr<TLayoutImport> &entry : list) {
        if (!entry)
            continue;
        if (entry->ID > 0)
            ids.AddID(entry->ID);
        for (TLayoutSlot &slot : entry->Slots) {
            if (slot.State == TSlotState::OwnLayout &&
                AddListLayout(database, guid, streams, *entry, slot) == 0)
                failed = true;
        }
    }

    // Ids that a list definition already has are taken: those entries get
    // new automatic ids below. Ids are integers, so the condition is safe text.
    if (ids.Count() > 0) {
        TOrvanQuery taken(database);
        taken.setSQL(QStringLiteral("SELECT iid FROM lllistendef WHERE ") +
                     ids.ToSqlCondition(QStringLiteral("iid")));
        if (!taken.Open()) {
            // Without knowing the free ids, any definition could clash.
            qCWarning(lcPrintCatalogue).noquote()
                << "the list definitions cannot be read:" << taken.errorString();
            return false;
        }
        // Each id that a list definition already has is removed from the set, leaving only the
        // free ones.
        for (; !taken.Eof(); taken.Next())
            ids.RemoveID(taken.Fields(0).AsInteger());
        if (!taken.errorString().isEmpty()) {
            qCWarning(lcPrintCatalogue).noquote()
                << "the list definitions cannot be read:" << taken.errorString();
            return false;
        }
    }

    bool written = false;
    std::vector<const TLayoutImport *> renumbered;
    for (const std::unique_ptr<TLayoutImport> &entry : list) {
        if (!entry)
            continue;
        // Entries whose id is not free, including ids of zero or below, are set aside to get new
        // automatic ids.
        if (!ids.ContainsID(entry->ID)) {
            renumbered.push_back(entry.get());
            continue;
        }
        // A second old entry with the same id gets a new one.
        ids.RemoveID(entry->ID);
        if (insertDefinition(database, *entry, entry->ID))
            written = true;
        else
            failed = true;
    }
    // Renumbered entries are written only after every entry that keeps its id.
    for (const TLayoutImport *entry : renumbered) {
        if (insertDefinition(database, *entry, 0))
            written = true;
        else
            failed = true;
    }
    // True only when at least one definition was written and neither a layout nor a definition
    // failed; an empty list answers false.
    return written && !failed;
}

bool DropOldTables(TOrvanDatabase *database)
{
    if (!database)
        return false;
    TOrvanQuery query(database);
    // Both tables are dropped in one transaction, so either both go or both stay.
    query.setSQL(QStringLiteral("BEGIN;\nDROP TABLE IF EXISTS ") +
                 QString::fromLatin1(OldFilesTable) + QStringLiteral(";\nDROP TABLE IF EXISTS ") +
                 QString::fromLatin1(OldLayoutTable) + QStringLiteral(";\nCOMMIT"));
    if (query.ExecSQL())
        return true;
    qCWarning(lcPrintCatalogue).noquote()
        << "the old layout tables could not be deleted:" << query.errorString();
    return false;
}

// Answers false, and changes nothing, when there is no database or session, when the old tables
// are missing, or when kinds are registered already.
bool TakeOverOldStore(TDBISAMPrint &catalogue)
{
    TOrvanDatabase *database = catalogue.Database();
    if (!database || !catalogue.Session())
        return false;
    if (!OldLayoutTablesExist(database))
        return false;
    // Kinds are registered right after the first take-over: with any kind
    // there, it happened before.
    if (!catalogue.GetListTypes().empty())
        return false;
    if (!catalogue.ImportLayouts())
        return false;
    // The old tables are dropped only after ImportLayouts reports success, so after a failed
    // take-over they are still there to try again.
    return DropOldTables(database);
}

} // namespace orvan
