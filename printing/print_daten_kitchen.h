#pragma once

#include "ovgastro_print_helper.h"

namespace orvan {

// One message to the kitchen.
class TOwnKitchenInfoPrint : public TTypedPrintItem<TOwnKitchenInfoPrint>
{
public:
    qint32 InfoTyp = 0;
    QString InfoName;
    qint32 InfoID = 0;
    QString InfoText;
    TDateTime Datum = 0;
    qint32 KellnerID = 0;
    QString KellnerName;
    qint32 Tisch = 0; // 0 for none
    qint32 Platz = 0;
    qint32 Gast = 0;
    QString GastName;
    qint32 PicID = 0; // picture in the document's pictures; 0 for none

    friend bool operator==(const TOwnKitchenInfoPrint &a, const TOwnKitchenInfoPrint &b);
};

// Kitchen information (kind 28, "Typ" "Kitcheninfo"): a list of messages.
class TOwnKitchenInfoPrintDaten
    : public TTypedPrintDaten<TOwnKitchenInfoPrintDaten, TOwnKitchenInfoPrint>
{
public:
    static constexpr const char *Typ = "Kitcheninfo";

    TOwnKitchenInfoPrintDaten();
    ~TOwnKitchenInfoPrintDaten() override;
    // Moves keep the class; copies go through Assign and Clone.
    TOwnKitchenInfoPrintDaten(TOwnKitchenInfoPrintDaten &&) = default;
    TOwnKitchenInfoPrintDaten &operator=(TOwnKitchenInfoPrintDaten &&) = default;

    // The pictures of any data object; the messages only from kitchen data.
    // Clone, Create and GetItem come from TTypedPrintDaten.
    void Assign(const TPrintDaten &source) override;
    QByteArray SaveToXML(const FormatSettings &settings) const override;
    bool LoadFromXML(QByteArrayView xml, const FormatSettings &settings,
                     QString *errorText = nullptr) override;

    TOwnKitchenInfoPrint &AddInfo() { return AddItem(); }

    friend bool operator==(const TOwnKitchenInfoPrintDaten &a, const TOwnKitchenInfoPrintDaten &b);
};

std::vector<TFieldText> FieldTexts(const TOwnKitchenInfoPrint &item, const ValueCodec &codec);

} // namespace orvan
