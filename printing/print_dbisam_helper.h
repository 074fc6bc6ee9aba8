#pragma once

// The take-over of the older layout store: two tables, "lllayout" (one row
// per layout: kind, name, layout kind, default flag, one layout for all
// destinations, standard destination) and "llfiles" (the layout file of each
// destination and the fax, e-mail and file targets), with the layouts
// themselves in files on disk.
//
// The print driver runs it at every attach, while the catalogue has no
// document kind yet: ReadOldLayouts fills the list (as the catalogue's
// OnGetImportData), ImportLayoutList writes it into the catalogue, and only
// when that succeeded DropOldTables removes the old store. TakeOverOldStore
// does all of it in that order.
//
// Every database or file error is logged in "orvan.printing.catalogue"; a
// table, row or file that fails is skipped and the rest goes on.

#include "print_helper.h"

#include <QString>
#include <QStringList>

namespace orvan {

class TDBISAMPrint;
class TOrvanDatabase;
class TOrvanQuery;

inline constexpr char OldLayoutTable[] = "lllayout";
inline constexpr char OldFilesTable[] = "llfiles";

// Whether both tables of the older store are there.
bool OldLayoutTablesExist(TOrvanDatabase *database);

// Adds the columns that older versions of the store lacked: the targets of
// "llfiles", the default, one-layout and standard-destination columns of
// "lllayout". False when either table could not be brought up to date.
bool UpgradeOldTables(TOrvanDatabase *database);

// UpgradeOldTables, then one entry per row of "lllayout" with the layout files
// that its "llfiles" row names read from disk (see ReadLayoutFile). A slot
// whose file is missing stays empty. False when the tables could not be read.
bool ReadOldLayouts(TOrvanDatabase *database, TImportLayoutDaten &list);

// Reads the layout file into the slot's layout stream and, when there is one,
// its printer file (named as the report engine looks for it beside a layout:
// "bon.lst" -> "bon.lsp") into the printer stream. False (and the slot
// unchanged) for an empty path or a file that does not exist or cannot be
// read.
bool ReadLayoutFile(const QString &path, TLayoutSlot &slot);

// Writes the entries into the catalogue: each distinct layout stream once
// (AddListLayout), then one list definition per entry under its old id, or
// under a new automatic id where the old one is taken, with the kind's
// default and the destinations. Printer files are stored under guid. True
// when something was written and no entry failed: only then may the old
// store go.
bool ImportLayoutList(TOrvanDatabase *database, const QString &guid, TImportLayoutDaten &list);

// Stores the slot's layout stream as a catalogue layout of the entry, or finds
// the identical stream stored earlier in this take-over; sets and answers
// slot.ListenID (0 when storing failed).
qint32 AddListLayout(TOrvanDatabase *database, const QString &guid, TStreamCollection &streams,
                     const TLayoutImport &entry, TLayoutSlot &slot);

// The destination row of a list definition in the statements of a batch:
// appends the statement to sql and its values to the query's parameters
// (named "dest_..."). The slots must have been stored by AddListLayout.
void AddListDestinations(TOrvanQuery &query, QStringList &sql, qint32 listendefId,
                         const TLayoutImport &entry);

// Deletes both tables of the older store, in one transaction.
bool DropOldTables(TOrvanDatabase *database);

// The whole take-over as the driver runs it at attach: only with a database
// and session, both old tables present and no document kind registered yet;
// ImportLayouts on the catalogue (its OnGetImportData must be set, usually to
// ReadOldLayouts); when that succeeded, DropOldTables. True when the old store
// was taken over and deleted.
bool TakeOverOldStore(TDBISAMPrint &catalogue);

// Text for a catalogue column of that many characters: never null (so that
// it is written as '' and not NULL) and cut to the column, as PostgreSQL
// refuses longer texts.
QString CatalogueText(const QString &text, int size);

} // namespace orvan
