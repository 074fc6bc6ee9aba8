/*
 * Reads and writes the printer settings file, an XML document with a <printer> root, and finds it
 * next to a layout file. load() hands the bytes to a Reader, which parses them and checks each
 * attribute against the backends row for the chosen output. It passes an optional <paper> child to
 * the layout reader and stops at the first error, with a message placed at the node at fault.
 * save() uses the same rows to write only attributes that differ from a default PrinterSettings
 * and that the reader allows for that back-end. loadBeside() derives the file name with
 * fileBeside(), gives defaults when no such file exists, and resolves relative file targets
 * against the layout's folder.
 */
#include "printer_settings.h"
#include "xml_checks.h"

#include <pugixml.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>

namespace orvan {

namespace {

using xmlchecks::qs;
using xmlchecks::quoted;

using Backend = PrinterSettings::Backend;

// What each back-end reads from the file. A new back-end is one row here and
// one case in ReportOutput::create().
struct BackendInfo
{
    // The value of the output attribute, compared byte for byte with strcmp, so it is
    // case-sensitive.
    const char *word;
    Backend backend;
    bool files;  // target is a file or folder
    bool raster; // dpi applies
    // Whether the monochrome attribute is allowed.
    bool monochrome;
    bool cups;   // server, format, timeout
    bool escpos; // cut, drawer, print-width, status, timeout
};

// Searched by word when reading and by back-end in infoOf(); each back-end has one row here, so
// each lookup finds at most one match.
constexpr BackendInfo backends[] = {
    {"pdf", Backend::Pdf, true, false, false, false, false},
    {"png", Backend::Png, true, true, true, false, false},
    {"cups", Backend::Cups, false, false, false, true, false},
    {"default", Backend::DefaultPrinter, false, false, false, true, false},
    {"escpos", Backend::EscPos, false, true, false, false, true},
};

// Falls back to the first row (pdf) for a back-end not in the table, so callers always get a row
// to read flags from.
const BackendInfo &infoOf(Backend backend)
{
    for (const BackendInfo &b : backends)
        if (b.backend == backend)
            return b;
    return backends[0];
}

// Default port for splitHostPort when checking the server attribute; only validity is checked, and
// the host and port found there are not kept.
constexpr quint16 cupsPort = 631;

// CUPS names its queues with printable characters except these; a slash or a
// hash would change the address that libcups builds from the name.
bool validQueueName(const QString &name)
{
    // At most 127 characters, and an empty name is refused as well.
    if (name.isEmpty() || name.size() > 127)
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u'#' ||
               c == u'\\' || c == u'\'' || c == u'"';
    });
}

// The same rules and messages as the layout's reader (docs/layout-format.md),
// so that both files read alike to their authors.
class Reader : public xmlchecks::Checker
{
public:
    explicit Reader(QByteArrayView source) : Checker(source) {}

    std::optional<PrinterSettings> read();

private:
    // A missing attribute is no error and leaves out as it was, so the field keeps its default.
    // The text is trimmed before toInt. A value outside min..max fails with a range that reads "≥
    // min" when max is the largest int, as for version, and "von min bis max" otherwise.
    bool integer(pugi::xml_node node, const char *attribute, int min, int max, int &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        bool ok = false;
        const int v = qs(a.value()).trimmed().toInt(&ok);
        if (!ok || v < min || v > max) {
            const QString range = max == std::numeric_limits<int>::max()
                                      ? QStringLiteral("≥ %1").arg(min)
                                      : QStringLiteral("von %1 bis %2").arg(min).arg(max);
            return failAttribute(node, attribute,
                                 quoted(a.value()) + u" ist keine ganze Zahl " + range);
        }
        out = v;
        return true;
    }

    // Only the exact lowercase words count, with no trimming, so " true" or "True" fails; a
    // missing attribute leaves out unchanged.
    bool flag(pugi::xml_node node, const char *attribute, bool &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        if (std::strcmp(a.value(), "true") == 0)
            out = true;
        else if (std::strcmp(a.value(), "false") == 0)
            out = false;
        else
            return failAttribute(node, attribute,
                                 quoted(a.value()) + u" – erlaubt sind \"true\" und \"false\"");
        return true;
    }

    // A number with a dot, above 0 and at most max.
    bool decimal(pugi::xml_node node, const char *attribute, double max, double &out)
    {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a)
            return true;
        bool ok = false;
        // QString::toDouble ignores the system locale: the dot is the only separator.
        const double v = qs(a.value()).trimmed().toDouble(&ok);
        // With NaN every comparison is false, so without the isfinite test it would pass both
        // range checks. Zero and negatives are refused: dpi="0" fails, dpi="0.5" passes.
        if (!ok || !std::isfinite(v) || v <= 0 || v > max)
            return failAttribute(node, attribute,
                                 QStringLiteral("%1 ist keine Zahl über 0 und bis %2 "
                                                "(Dezimalpunkt)")
                                     .arg(quoted(a.value()))
                                     .arg(max));
        out = v;
        return true;
    }

    bool readRoot(pugi::xml_node root, PrinterSettings &settings);
    bool readTarget(pugi::xml_node root, const BackendInfo &backend, PrinterSettings &settings);
    bool readPaper(pugi::xml_node node, Paper &paper);
};

// The order of checks matters. Output comes first because every later check depends on the
// back-end row. Format comes before the ESC/POS test because sendsEscPos() reads settings.format.
// Target comes before status, which looks at the target. The first failure ends the reading and
// leaves settings partly filled.
bool Reader::readRoot(pugi::xml_node root, PrinterSettings &settings)
{
    int version = 0;
    if (!checkAttributes(root,
                         {"version", "output", "target", "server", "format", "dpi", "monochrome",
                          "copies", "timeout", "cut", "drawer", "print-width", "status"}) ||
        !require(root, "version") ||
        !integer(root, "version", 1, std::numeric_limits<int>::max(), version))
        return false;
    // Every version from 1 up to currentVersion is read the same way; only newer ones are refused.
    if (version > PrinterSettings::currentVersion)
        return fail(root, QStringLiteral("Version %1 der Druckereinstellungen ist neuer als die "
                                         "unterstützte Version %2")
                              .arg(version)
                              .arg(PrinterSettings::currentVersion));

    // Without output the back-end stays at the default from PrinterSettings.
    if (const pugi::xml_attribute a = root.attribute("output")) {
        const auto it =
            std::find_if(std::begin(backends), std::end(backends),
                         [&](const BackendInfo &b) { return std::strcmp(b.word, a.value()) == 0; });
        // The message lists every allowed word in table order.
        if (it == std::end(backends)) {
            QStringList words;
            for (const BackendInfo &b : backends)
                words << quoted(b.word);
            return failAttribute(root, "output",
                                 quoted(a.value()) + u" – erlaubt sind " + words.join(u", "));
        }
        settings.backend = it->backend;
    }
    const BackendInfo &backend = infoOf(settings.backend);
    // One message, shared by all attributes that the chosen back-end does not take.
    const QString onlyFor = QStringLiteral("nicht bei output=\"%1\"").arg(qs(backend.word));

    if (const pugi::xml_attribute a = root.attribute("format")) {
        if (!backend.cups)
            return failAttribute(root, "format", onlyFor);
        if (std::strcmp(a.value(), "pdf") == 0)
            settings.format = PrinterSettings::CupsFormat::Pdf;
        else if (std::strcmp(a.value(), "escpos") == 0)
            settings.format = PrinterSettings::CupsFormat::EscPos;
        else
            return failAttribute(root, "format",
                                 quoted(a.value()) + u" – erlaubt sind \"pdf\", \"escpos\"");
    }
    const bool escpos = settings.sendsEscPos();
    // What only ESC/POS bytes know: a CUPS queue takes them with format="escpos".
    const QString onlyEscPos = backend.cups ? QStringLiteral("nur bei format=\"escpos\"") : onlyFor;

    if (!readTarget(root, backend, settings))
        return false;
    if (const pugi::xml_attribute a = root.attribute("server")) {
        if (!backend.cups)
            return failAttribute(root, "server", onlyFor);
        settings.server = qs(a.value());
        QString host;
        quint16 port = 0;
        // A value starting with a slash is taken as a socket path and not checked further.
        // Anything else must split into a host with an optional port, such as "print:6310" or
        // "[::1]".
        if (!settings.server.startsWith(u'/') &&
            !PrinterSettings::splitHostPort(settings.server, cupsPort, &host, &port))
            return failAttribute(root, "server",
                                 quoted(a.value()) + u" – erwartet \"Rechner\", \"Rechner:Port\" "
                                                     u"oder den absoluten Pfad des CUPS-Sockets");
    }
    // dpi is taken by raster back-ends and by anything that sends ESC/POS, which includes a CUPS
    // queue with format="escpos"; for other CUPS queues the message points to that format.
    if (root.attribute("dpi") && !backend.raster && !escpos)
        return failAttribute(root, "dpi", backend.cups ? onlyEscPos : onlyFor);
    if (!decimal(root, "dpi", PrinterSettings::maxDpi, settings.dpi))
        return false;
    if (root.attribute("monochrome") && !backend.monochrome)
        return failAttribute(root, "monochrome", onlyFor);
    // copies is open to every back-end, from 1 to maxCopies.
    if (!flag(root, "monochrome", settings.monochrome) ||
        !integer(root, "copies", 1, PrinterSettings::maxCopies, settings.copies))
        return false;

    if (root.attribute("timeout") && !backend.cups && !backend.escpos)
        return failAttribute(root, "timeout", onlyFor);
    if (!decimal(root, "timeout", PrinterSettings::maxTimeout, settings.timeout))
        return false;
    // cut, drawer and print-width need ESC/POS output, whether direct or through a CUPS queue with
    // format="escpos".
    for (const char *name : {"cut", "drawer", "print-width"})
        if (root.attribute(name) && !escpos)
            return failAttribute(root, name, onlyEscPos);
    if (!flag(root, "cut", settings.cut) || !flag(root, "drawer", settings.drawer) ||
        !decimal(root, "print-width", PrinterSettings::maxPrintWidth, settings.printWidth))
        return false;
    if (root.attribute("status")) {
        if (!backend.escpos)
            return failAttribute(root, "status", onlyFor);
        // A device file only takes data; nothing answers there.
        if (settings.target.startsWith(u'/'))
            return failAttribute(
                root, "status",
                QStringLiteral("nur bei Druckern im Netz (target=\"Rechner:Port\")"));
    }
    if (!flag(root, "status", settings.status))
        return false;

    // Comments and processing instructions are skipped; text, any other element and a second
    // <paper> are errors. settings.paper stays empty until the first <paper>, which is how a
    // duplicate is found.
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            return fail(c, QStringLiteral("Text gehört nicht in <printer>"));
        if (c.type() != pugi::node_element)
            continue;
        if (std::strcmp(c.name(), "paper") != 0)
            return fail(c, u"unbekanntes oder hier nicht erlaubtes Element <" + qs(c.name()) +
                               u"> in <printer>");
        if (settings.paper)
            return fail(c, QStringLiteral("<paper> steht doppelt"));
        if (!readPaper(c, settings.paper.emplace()))
            return false;
    }
    return true;
}

// Each back-end reads its own kind of target.
bool Reader::readTarget(pugi::xml_node root, const BackendInfo &backend, PrinterSettings &settings)
{
    // Whether target may be missing differs by back-end: optional for pdf and png, forbidden for
    // default, required for cups and escpos.
    const pugi::xml_attribute a = root.attribute("target");
    switch (backend.backend) {
    case Backend::Pdf:
    case Backend::Png:
        if (!a)
            return true;
        settings.target = qs(a.value());
        // An empty value is refused; leaving target out keeps settings.target empty instead.
        if (settings.target.isEmpty())
            return failAttribute(root, "target",
                                 QStringLiteral("darf nicht leer sein; ohne target gehen die "
                                                "Ausdrucke in den Standardordner"));
        return true;
    case Backend::DefaultPrinter:
        // The server says which queue; naming one here would be output="cups".
        return !a || failAttribute(root, "target",
                                   QStringLiteral("nicht bei output=\"default\"; der Druckserver "
                                                  "bestimmt den Standarddrucker"));
    case Backend::Cups:
        if (!require(root, "target"))
            return false;
        settings.target = qs(a.value());
        if (!validQueueName(settings.target))
            return failAttribute(root, "target",
                                 quoted(a.value()) + u" ist kein Name einer Druckerwarteschlange "
                                                     u"(ohne Leerzeichen, \"/\" und \"#\")");
        return true;
    case Backend::EscPos: {
        if (!require(root, "target"))
            return false;
        settings.target = qs(a.value());
        QString host;
        quint16 port = 0;
        // A device path must be more than the lone slash; otherwise it is a host with an optional
        // port, e.g. "bon:9100", or just "bon" with defaultEscPosPort.
        if ((settings.target.startsWith(u'/') && settings.target.size() > 1) ||
            PrinterSettings::splitHostPort(settings.target, PrinterSettings::defaultEscPosPort,
                                           &host, &port))
            return true;
        return failAttribute(root, "target",
                             quoted(a.value()) + u" – erwartet \"Rechner:Port\" oder den "
                                                 u"absoluten Pfad eines Geräts");
    }
    }
    return true;
}

// <paper> here means exactly what it means in a layout, so the layout's own
// reader checks it: the element alone goes into an otherwise empty layout.
// Every message that reader gives about <paper> is placed at the element,
// whose position in this file is put in front instead. Child elements would be
// placed inside them, so they are refused here first.
bool Reader::readPaper(pugi::xml_node node, Paper &paper)
{
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return fail(c, u"unbekanntes oder hier nicht erlaubtes Element <" + qs(c.name()) +
                               u"> in <paper>");
    pugi::xml_document doc;
    pugi::xml_node layout = doc.append_child("layout");
    // The version attribute lets the wrapper pass the layout reader's own version check.
    layout.append_attribute("version").set_value(Layout::currentVersion);
    layout.append_copy(node);
    std::ostringstream text;
    // Written raw, so the wrapper adds no whitespace between nodes.
    doc.save(text, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string bytes = text.str();

    QString message;
    const std::optional<Layout> loaded =
        Layout::load(QByteArrayView(bytes.data(), qsizetype(bytes.size())), &message);
    if (!loaded) {
        // The layout reader puts a position inside the wrapper text in front, e.g. "Zeile 1,
        // Spalte 40: ". That position means nothing to the author of this file, so it is cut off
        // before fail() places the message at the node.
        static const QRegularExpression position(QStringLiteral("^Zeile \\d+, Spalte \\d+: "));
        return fail(node, message.remove(position));
    }
    paper = loaded->paper;
    return true;
}

// Gives nullopt when parseRoot finds no root or any check fails; the message is then in the
// checker's error, which load() copies out.
std::optional<PrinterSettings> Reader::read()
{
    pugi::xml_document doc;
    const pugi::xml_node root = parseRoot(doc, "printer");
    if (!root)
        return std::nullopt;
    PrinterSettings settings;
    if (!readRoot(root, settings))
        return std::nullopt;
    return settings;
}

// Used by save() for dpi, timeout and print-width.
QByteArray numberText(double v)
{
    // Shortest text that reads back to the same double, always with a dot.
    return QByteArray::number(v, 'g', 15);
}

} // namespace

// error is written only on failure, and only when it is non-null.
std::optional<PrinterSettings> PrinterSettings::load(QByteArrayView xml, QString *error)
{
    Reader reader(xml);
    std::optional<PrinterSettings> settings = reader.read();
    if (!settings && error)
        *error = reader.error;
    return settings;
}

// Each attribute is written only when it differs from a default PrinterSettings, and only under
// the conditions on which the reader allows it for the back-end, so defaults stay implicit. For
// example, escpos with target "/dev/usb/lp0" never writes status, which the reader refuses for
// device paths.
QByteArray PrinterSettings::save() const
{
    const PrinterSettings defaults;
    const BackendInfo &info = infoOf(backend);

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("printer");
    root.append_attribute("version").set_value(currentVersion);
    if (backend != defaults.backend)
        root.append_attribute("output").set_value(info.word);
    if (info.cups && format != defaults.format)
        root.append_attribute("format").set_value(format == CupsFormat::EscPos ? "escpos" : "pdf");
    // The default printer never carries a target, matching the reader's refusal.
    if (!target.isEmpty() && backend != Backend::DefaultPrinter)
        root.append_attribute("target").set_value(target.toUtf8().constData());
    if (info.cups && !server.isEmpty())
        root.append_attribute("server").set_value(server.toUtf8().constData());
    const bool escpos = sendsEscPos();
    if ((info.raster || escpos) && dpi != defaults.dpi)
        root.append_attribute("dpi").set_value(numberText(dpi).constData());
    if (info.monochrome && monochrome != defaults.monochrome)
        root.append_attribute("monochrome").set_value(monochrome ? "true" : "false");
    // copies is written for every back-end, as the reader allows it everywhere.
    if (copies != defaults.copies)
        root.append_attribute("copies").set_value(copies);
    if ((info.cups || info.escpos) && timeout != defaults.timeout)
        root.append_attribute("timeout").set_value(numberText(timeout).constData());
    if (escpos && cut != defaults.cut)
        root.append_attribute("cut").set_value(cut ? "true" : "false");
    if (escpos && drawer != defaults.drawer)
        root.append_attribute("drawer").set_value(drawer ? "true" : "false");
    if (escpos && printWidth != defaults.printWidth)
        root.append_attribute("print-width").set_value(numberText(printWidth).constData());
    if (info.escpos && !target.startsWith(u'/') && status != defaults.status)
        root.append_attribute("status").set_value(status ? "true" : "false");

    if (paper) {
        // The layout's writer knows which paper attributes to leave out.
        Layout layout;
        layout.paper = *paper;
        const QByteArray written = layout.save();
        pugi::xml_document layoutDoc;
        // Parsed again only to take the <paper> element out of the layout's output.
        layoutDoc.load_buffer(written.constData(), size_t(written.size()), pugi::parse_default,
                              pugi::encoding_utf8);
        const pugi::xml_node p = layoutDoc.document_element().child("paper");
        // A4 without margins is the layout's default and not written there; here it
        // still replaces the layout's paper.
        if (p)
            root.append_copy(p);
        else
            root.append_child("paper");
    }

    std::ostringstream text;
    // Indented with two spaces, unlike the raw wrapper in readPaper.
    doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string bytes = text.str();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

bool PrinterSettings::writesFiles() const
{
    return infoOf(backend).files;
}

bool PrinterSettings::sendsEscPos() const
{
    // True for direct ESC/POS, and for cups or default output with format EscPos.
    return backend == Backend::EscPos || (infoOf(backend).cups && format == CupsFormat::EscPos);
}

// Order of preference: an explicit printWidth; then the width of roll paper, limited by its
// printableWidth when that is set; otherwise 72. A roll of width 58 with printable width 48 gives
// 48, with printable width 0 it gives 58, and an A4 sheet gives 72.
double PrinterSettings::escPosPrintWidth() const
{
    constexpr double rollPrintWidth = 72; // 80 mm rolls, the common kind
    if (printWidth > 0)
        return printWidth;
    if (paper && paper->size == Paper::Size::Roll && paper->width > 0)
        return paper->printableWidth > 0 ? std::min(paper->printableWidth, paper->width)
                                         : paper->width;
    return rollPrintWidth;
}

// Accepts "host", "host:port" and "[v6]:port". "printer" gives defaultPort, "[::1]:9100" gives
// host "::1" and port 9100, while "a:b:c", "host:" and "[x]" fail, the last because a bracketed
// name must contain a colon.
bool PrinterSettings::splitHostPort(const QString &text, quint16 defaultPort, QString *host,
                                    quint16 *port)
{
    QString name;
    QStringView rest;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return false;
        name = text.mid(1, close - 1);
        rest = QStringView(text).mid(close + 1);
        if (!name.contains(u':'))
            return false;
    } else {
        const qsizetype colon = text.indexOf(u':');
        if (colon >= 0 && text.indexOf(u':', colon + 1) >= 0)
            return false; // an IPv6 address needs its brackets
        name = colon < 0 ? text : text.left(colon);
        rest = colon < 0 ? QStringView() : QStringView(text).mid(colon);
    }
    if (name.isEmpty() || std::any_of(name.begin(), name.end(), [](QChar c) {
            return c.isSpace() || c == u'/' || c == u'[' || c == u']' || c == u'@';
        }))
        return false;
    quint16 number = defaultPort;
    if (!rest.isEmpty()) {
        if (!rest.startsWith(u':'))
            return false;
        const QStringView digits = rest.mid(1);
        // At most five digits keeps toInt far from overflow before the 1..65535 check; "host:0",
        // "host:70000" and "host:+80" all fail.
        const bool allDigits = !digits.isEmpty() && digits.size() <= 5 &&
                               std::all_of(digits.begin(), digits.end(),
                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
        const int value = allDigits ? digits.toInt() : 0;
        if (value < 1 || value > 65535)
            return false;
        number = quint16(value);
    }
    // host and port may be null, and they are written only on success.
    if (host)
        *host = name;
    if (port)
        *port = number;
    return true;
}

// Replaces the last character of the extension with p, or appends ".p" when there is no extension.
// "a/report.xml" becomes "a/report.xmp", "a/report" and ".hidden" get ".p", and "a/x." becomes
// "a/x.p".
QString PrinterSettings::fileBeside(const QString &layoutFile)
{
    const qsizetype slash = layoutFile.lastIndexOf(u'/');
    const qsizetype dot = layoutFile.lastIndexOf(u'.');
    // A dot in a folder name or at the start of a hidden file's name does not
    // begin an extension.
    if (dot <= slash + 1)
        return layoutFile + u".p";
    if (dot == layoutFile.size() - 1)
        return layoutFile + u'p';
    return QString(layoutFile.left(layoutFile.size() - 1) + u'p');
}

std::optional<PrinterSettings> PrinterSettings::loadBeside(const QString &layoutFile,
                                                           QString *error)
{
    const QString name = fileBeside(layoutFile);
    // The same name results when the extension already ends in p, e.g. "a.lap". A missing file is
    // no error either way and gives default settings.
    if (name == layoutFile || !QFileInfo::exists(name))
        return PrinterSettings{};
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Druckereinstellungen \"%1\" nicht lesbar: %2")
                         .arg(name, file.errorString());
        return std::nullopt;
    }
    QString message;
    std::optional<PrinterSettings> settings = load(file.readAll(), &message);
    if (!settings) {
        if (error)
            *error = QStringLiteral("Druckereinstellungen \"%1\": %2").arg(name, message);
        return std::nullopt;
    }
    // A relative file target is taken from the layout's folder, not the working directory: layout
    // "/shop/a.lay" with target "out/" gives "/shop/out/".
    if (settings->writesFiles() && !settings->target.isEmpty() &&
        QDir::isRelativePath(settings->target)) {
        const bool folder = settings->target.endsWith(u'/');
        settings->target =
            QDir::cleanPath(QFileInfo(layoutFile).absoluteDir().filePath(settings->target));
        if (folder) // cleanPath drops the slash that marks a folder
            settings->target += u'/';
    }
    return settings;
}

QString PrinterSettings::defaultFolder()
{
    // One folder for every program of the suite, so a shop owner finds the
    // output of bonomat and of the command-line tool in the same place.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/Orvan/Ausdrucke";
}

} // namespace orvan
