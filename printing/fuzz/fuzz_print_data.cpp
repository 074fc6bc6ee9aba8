// Every print-data class reads arbitrary text: it must reject it cleanly or
// read it, and what it read must write and read back to the same text.

#include "ovgastro_print_helper.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

using namespace orvan;

namespace {

// Drops every Qt log message, so rejected inputs do not flood the fuzzer's output.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The static initialisation installs the handler once per process, not on every input.
    static const bool installed = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(installed);
    static const FormatSettings settings = FormatSettings::german();
    // A view over the fuzzer's bytes, without a copy.
    const QByteArrayView text(reinterpret_cast<const char *>(data), qsizetype(size));

    // The same text is tried as each of the three kinds; a kind that rejects it is skipped.
    for (qint32 kind : {KindRechnung, KindKellnerumsatz, KindKitcheninfo}) {
        std::unique_ptr<TTavoPrintDaten> doc = CreatePrintDaten(kind);
        if (!doc->LoadFromXML(text, settings))
            continue;
        // Round trip: the written bytes must load again into an object from doc's Create and be
        // written back byte for byte. std::abort reports a finding to the fuzzer.
        const QByteArray written = doc->SaveToXML(settings);
        std::unique_ptr<TTavoPrintDaten> back = doc->Create();
        QString error;
        if (!back->LoadFromXML(written, settings, &error))
            std::abort();
        if (back->SaveToXML(settings) != written)
            std::abort();
        if (doc->Clone() == nullptr)
            std::abort();
    }

    TOwnFirmendaten company;
    bool found = false;
    // The company data is checked only when it was found. It is put into a minimal Rechnung
    // document, and reading it back must give an equal value.
    if (LoadFirmendaten(company, text, nullptr, &found) && found) {
        QByteArray withCompany = "<Druckdaten Typ=\"Rechnung\"/>";
        TOwnFirmendaten back;
        if (!AddFirmendaten(withCompany, company) || !LoadFirmendaten(back, withCompany) ||
            !(back == company))
            std::abort();
    }
    return 0;
}
