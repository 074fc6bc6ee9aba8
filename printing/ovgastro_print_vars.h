#pragma once

#include "format_settings.h"
#include "ovgastro_print_helper.h"
#include "print_engine.h"

#include <QString>
#include <QtGlobal>

namespace orvan {

class TOwnAuftragArtikelPrint;

// The vocabulary that layouts of the printed kinds are written against: every
// variable and field with its type and its value for the current record. The
// routines below are what the print driver installs on the engine's events;
// they read the engine's current document (CurrentDaten), which must be of the
// class of the kind (3 order, 11 waiter revenue, 28 kitchen ticket). Another
// kind, a document of another class or no document at all defines nothing.
// Names are defined in a fixed order, the order in which tools list them.
// Values follow the given regional settings; the driver passes the machine's.
// The routines keep no state of their own and run on the printing thread.

// Running totals of the records printed so far, for the carry-over of an
// order onto the next page. Currency units times 10,000.
struct TPrintSummen
{
    qint64 U = 0;  // carry-over: quantity times price of every line
    qint64 UK = 0; // complete carry-over: main lines at their complete price

    void Clear() { *this = TPrintSummen(); }
    // Adds what the article line contributes, each amount rounded to the
    // nearest unit (halves away from zero).
    void Add(const TOwnAuftragArtikelPrint &line);
    // Takes back exactly what Add added for the line.
    void TakeBack(const TOwnAuftragArtikelPrint &line);

    friend bool operator==(const TPrintSummen &, const TPrintSummen &) = default;
};

// The company variables ("Währung", "Firmendaten.*"), for every document
// whatever its kind; always variables.
void DefineFirmendaten(TOrvanPrintEngine &engine, const TOwnFirmendaten &firma,
                       const FormatSettings &settings);

// The values of the record at position (zero-based): defineKind is
// TOrvanPrintEngine::DefineVariable or DefineField. The header of an order and
// of a waiter revenue report comes only with the variables of record 0; the
// line values come with every request. A position without a record still
// defines the line names, with empty values.
void DefinePrintValues(qint32 defineKind, TOrvanPrintEngine &engine, qint32 kind,
                       const TPrintSummen &sums, qint32 position, const FormatSettings &settings);

// The sum routines; only orders (kind 3) have sums, other kinds leave the
// record alone and define nothing.
void InitPrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32 position, TPrintSummen &sums);
void IncPrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32 position, TPrintSummen &sums);
void DecPrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32 position, TPrintSummen &sums);
// "Auftrag.Uebertrag" and "Auftrag.UebertragKomplett" as variables.
void DefinePrintSums(TOrvanPrintEngine &engine, qint32 kind, qint32 position,
                     const TPrintSummen &sums, const FormatSettings &settings);

// The name of a definition type for listings: "text", "boolean", "number",
// "code39", "code93", "picture"; the hexadecimal code for any other.
QString PrintVarTypeName(quint32 type);

} // namespace orvan
