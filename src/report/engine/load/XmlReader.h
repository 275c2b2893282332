#pragma once

#include <QByteArray>
#include <QList>

#include <memory>
#include <vector>

namespace ReportEngine {

// One attribute as written in the file: its name, and its value with the XML entities resolved
// (character references become UTF-8) but raw 8-bit bytes kept as they are, since only the owner
// of the attribute knows their code page.
struct XmlAttribute
{
    QByteArray name;
    QByteArray value;
    qsizetype offset = 0; // byte offset of the attribute's name in the document
};

struct XmlElement
{
    QByteArray name;
    QList<XmlAttribute> attributes;
    std::vector<std::unique_ptr<XmlElement>> children;
    qsizetype offset = 0; // byte offset of the '<'

    const XmlAttribute* attribute(QByteArrayView name) const;
};

// A template's XML read leniently: byte-order marks (UTF-8, UTF-16) and the declaration are
// skipped, comments and processing instructions ignored, and whatever follows the root element
// is ignored. Malformed markup raises TemplateError with the line and column of the fault.
class XmlDocument
{
public:
    static XmlDocument parse(QByteArray data);

    const XmlElement& root() const { return *m_root; }
    // 1-based line and column (in characters) of a byte offset.
    void position(qsizetype offset, int& line, int& column) const;

private:
    QByteArray m_data;
    std::unique_ptr<XmlElement> m_root;
};

} // namespace ReportEngine
