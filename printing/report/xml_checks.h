#pragma once

#include <QByteArrayView>
#include <QString>

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace orvan::xmlchecks {

inline QString qs(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

inline QString quoted(const char *utf8)
{
    return u'"' + qs(utf8) + u'"';
}

// pugixml describes its errors in English; the suite speaks German to
// layout authors and station programmers alike.
inline QString parserReason(int pugiStatus)
{
    switch (static_cast<pugi::xml_parse_status>(pugiStatus)) {
    case pugi::status_ok:
        return QStringLiteral("kein Fehler");
    case pugi::status_out_of_memory:
        return QStringLiteral("zu wenig Speicher");
    case pugi::status_unrecognized_tag:
        return QStringLiteral("unbekanntes Markup nach '<'");
    case pugi::status_bad_pi:
        return QStringLiteral("fehlerhafte Deklaration oder Verarbeitungsanweisung");
    case pugi::status_bad_comment:
        return QStringLiteral("fehlerhafter Kommentar");
    case pugi::status_bad_cdata:
        return QStringLiteral("fehlerhafter CDATA-Abschnitt");
    case pugi::status_bad_doctype:
        return QStringLiteral("fehlerhafte Dokumenttyp-Deklaration");
    case pugi::status_bad_pcdata:
        return QStringLiteral("fehlerhafter Text zwischen Elementen");
    case pugi::status_bad_start_element:
        return QStringLiteral("fehlerhaftes Start-Tag");
    case pugi::status_bad_attribute:
        return QStringLiteral("fehlerhaftes Attribut (Name, '=' oder Anführungszeichen)");
    case pugi::status_bad_end_element:
        return QStringLiteral("fehlerhaftes End-Tag");
    case pugi::status_end_element_mismatch:
        return QStringLiteral("End-Tag passt nicht zum offenen Element, oder es fehlt");
    case pugi::status_no_document_element:
        return QStringLiteral("kein Wurzelelement");
    default:
        return QStringLiteral("Lesefehler %1").arg(pugiStatus);
    }
}

// The checks and messages that the layout file and the printer file share, so
// that both read alike to their authors: "Zeile 3, Spalte 3: ..." pointing at
// the element at fault.
class Checker
{
public:
    explicit Checker(QByteArrayView source) : m_source(source) {}

    QString error;

protected:
    std::pair<int, int> lineColumn(ptrdiff_t offset) const
    {
        const qsizetype end = std::clamp<qsizetype>(offset, 0, m_source.size());
        int line = 1;
        int column = 1;
        for (qsizetype i = 0; i < end; ++i) {
            const char c = m_source[i];
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++column; // continuation bytes belong to the character before
            }
        }
        return {line, column};
    }

    // Line and column of an element's '<', as fail() reports them. Lines are
    // found by a binary search, so that a layout with many objects stays
    // linear to read.
    std::pair<int, int> elementPosition(pugi::xml_node node)
    {
        if (m_lineStarts.empty()) {
            m_lineStarts.push_back(0);
            for (qsizetype i = 0; i < m_source.size(); ++i)
                if (m_source[i] == '\n')
                    m_lineStarts.push_back(i + 1);
        }
        const qsizetype offset = std::clamp<qsizetype>(node.offset_debug() - 1, 0, m_source.size());
        const auto next = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
        const qsizetype start = *(next - 1);
        int column = 1;
        for (qsizetype i = start; i < offset; ++i)
            if ((static_cast<unsigned char>(m_source[i]) & 0xC0) != 0x80)
                ++column;
        return {int(next - m_lineStarts.begin()), column};
    }

    bool failAt(ptrdiff_t offset, const QString &message)
    {
        const auto [line, column] = lineColumn(offset);
        error = QStringLiteral("Zeile %1, Spalte %2: %3").arg(line).arg(column).arg(message);
        return false;
    }

    // pugixml points at the name; authors count from the '<'.
    bool fail(pugi::xml_node node, const QString &message)
    {
        const ptrdiff_t back = node.type() == pugi::node_element ? 1 : 0;
        return failAt(std::max<ptrdiff_t>(node.offset_debug() - back, 0), message);
    }

    bool failAttribute(pugi::xml_node node, const char *attribute, const QString &message)
    {
        return fail(node, u"Attribut " + quoted(attribute) + u" von <" + qs(node.name()) + u">: " +
                              message);
    }

    bool checkAttributes(pugi::xml_node node, std::initializer_list<const char *> allowed)
    {
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char *n) {
                return std::strcmp(n, a.name()) == 0;
            });
            if (!known)
                return fail(node, u"unbekanntes Attribut " + quoted(a.name()) + u" in <" +
                                      qs(node.name()) + u'>');
        }
        return true;
    }

    bool require(pugi::xml_node node, const char *attribute)
    {
        if (node.attribute(attribute))
            return true;
        return fail(node, u"<" + qs(node.name()) + u"> braucht das Attribut " + quoted(attribute));
    }

    // The document element when the source is well-formed XML and its root
    // has that name; otherwise an empty node with the error set.
    pugi::xml_node parseRoot(pugi::xml_document &doc, const char *rootName)
    {
        const pugi::xml_parse_result parsed =
            doc.load_buffer(m_source.data(), static_cast<size_t>(m_source.size()),
                            pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) {
            failAt(parsed.offset, u"kein wohlgeformtes XML: " + parserReason(parsed.status));
            return {};
        }
        const pugi::xml_node root = doc.document_element();
        if (std::strcmp(root.name(), rootName) != 0) {
            fail(root, u"das Wurzelelement heißt <" + qs(rootName) + u">, nicht <" +
                           qs(root.name()) + u'>');
            return {};
        }
        return root;
    }

    QByteArrayView m_source;
    std::vector<qsizetype> m_lineStarts; // filled by the first elementPosition()
};

} // namespace orvan::xmlchecks
