/*
 * Reads template XML from a byte array into a tree of XmlElement nodes that hold names, attributes
 * with entities resolved, children and byte offsets; text content is skipped. XmlDocument::parse
 * first turns UTF-16 input into UTF-8 or drops a UTF-8 mark, then stores the bytes, and only then
 * runs the anonymous Parser over them, so every offset points into the stored copy. Parser walks
 * the bytes with a single cursor and descends by recursion from parseDocument into parseElement.
 * Every fault goes through fail, which asks the document for a line and column and throws
 * TemplateError.
 */
#include "load/XmlReader.h"

#include "model/EngineError.h"

#include <QString>

namespace ReportEngine {

namespace {

// Deepest nesting parseElement accepts; the root is at depth 0, so up to 257 levels pass before
// the recursion is stopped with an error.
constexpr int kMaxDepth = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A name runs until whitespace, a quote, '=', '/', '<', '>' or NUL, so any other byte, non-ASCII
// UTF-8 included, belongs to it; nothing checks XML name rules.
bool isNameChar(char c)
{
    return !isSpace(c) && c != '=' && c != '>' && c != '/' && c != '<' && c != '"' && c != '\''
        && c != '\0';
}

// A character reference naming NUL, a code above U+10FFFF or a UTF-16 surrogate becomes U+FFFD, so
// the value stays valid UTF-8; e.g. &#xD800; appends U+FFFD.
void appendUtf8(QByteArray& out, char32_t code)
{
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    const char32_t c[1] = {code};
    out.append(QString::fromUcs4(c, 1).toUtf8());
}

class Parser
{
public:
    explicit Parser(const QByteArray& data, const XmlDocument& document)
        : m_p(data.constData())
        , m_n(data.size())
        , m_document(document)
    {
    }

    // Skips whitespace, stray text, the declaration, comments and doctype before the root, then
    // parses one element and returns, so nothing after the root's end tag is read.
    std::unique_ptr<XmlElement> parseDocument()
    {
        for (;;) {
            skipSpace();
            if (m_i >= m_n)
                fail(m_i, QStringLiteral("the document has no root element"));
            if (m_p[m_i] != '<') {
                // Stray text before the root: skip it.
                while (m_i < m_n && m_p[m_i] != '<')
                    ++m_i;
                continue;
            }
            if (skipMarkupDeclaration())
                continue;
            return parseElement(0);
        }
    }

private:
    // Never returns: every parse error leaves through here as a TemplateError placed at offset.
    [[noreturn]] void fail(qsizetype offset, const QString& message) const
    {
        int line = 0;
        int column = 0;
        m_document.position(offset, line, column);
        throw TemplateError(message, line, column);
    }

    void skipSpace()
    {
        while (m_i < m_n && isSpace(m_p[m_i]))
            ++m_i;
    }

    // Compares s byte by byte at the cursor without moving it; running off the end of the data
    // counts as no match.
    bool startsWith(const char* s) const
    {
        qsizetype k = 0;
        for (; s[k]; ++k) {
            if (m_i + k >= m_n || m_p[m_i + k] != s[k])
                return false;
        }
        return true;
    }

    // Moves the cursor just past the first occurrence of terminator at or after the cursor; from,
    // the opener's offset, only places the error when none is found.
    void skipPast(const char* terminator, qsizetype from)
    {
        const QByteArrayView rest(m_p + m_i, m_n - m_i);
        const qsizetype k = rest.indexOf(QByteArrayView(terminator));
        if (k < 0)
            fail(from, QStringLiteral("unterminated markup"));
        m_i += k + qstrlen(terminator);
    }

    // Skips <?…?>, <!--…-->, <![CDATA[…]]> and <!…>; false when at an element or end tag.
    bool skipMarkupDeclaration()
    {
        const qsizetype start = m_i;
        if (startsWith("<?")) {
            skipPast("?>", start);
            return true;
        }
        // The comment and CDATA forms are tested before the bare '<!' form, which ends at the
        // first '>', because a '>' inside a comment or CDATA section would otherwise end it early.
        if (startsWith("<!--")) {
            skipPast("-->", start);
            return true;
        }
        if (startsWith("<![CDATA[")) {
            skipPast("]]>", start);
            return true;
        }
        if (startsWith("<!")) {
            skipPast(">", start);
            return true;
        }
        return false;
    }

    // Returns the bytes up to the first non-name byte; the result is empty when the cursor already
    // sits on one, which callers treat as an error.
    QByteArray readName()
    {
        const qsizetype start = m_i;
        while (m_i < m_n && isNameChar(m_p[m_i]))
            ++m_i;
        return QByteArray(m_p + start, m_i - start);
    }

    // Starts after the opening quote, which the caller consumed, and leaves the cursor after the
    // closing one. Plain runs between entities are copied in bulk from plain; e.g. a&amp;b copies
    // 'a', appends '&' for the entity, then copies 'b' after the loop.
    QByteArray readValue(char quote, qsizetype attributeOffset)
    {
        QByteArray value;
        const qsizetype start = m_i;
        qsizetype plain = m_i;
        while (m_i < m_n && m_p[m_i] != quote) {
            if (m_p[m_i] != '&') {
                ++m_i;
                continue;
            }
            value.append(m_p + plain, m_i - plain);
            // The ';' is looked for only within 12 bytes counted from the '&', so an entity name
            // longer than ten bytes is kept as a bare ampersand.
            const qsizetype end = QByteArrayView(m_p + m_i, std::min<qsizetype>(m_n - m_i, 12)).indexOf(';');
            if (end < 0) {
                // A bare ampersand: keep it as written.
                value.append('&');
                ++m_i;
                plain = m_i;
                continue;
            }
            const QByteArrayView entity(m_p + m_i + 1, end - 1);
            if (entity == "amp")
                value.append('&');
            else if (entity == "lt")
                value.append('<');
            else if (entity == "gt")
                value.append('>');
            else if (entity == "quot")
                value.append('"');
            else if (entity == "apos")
                value.append('\'');
            else if (entity.size() > 1 && entity[0] == '#') {
                // A decimal or hexadecimal reference that toUInt cannot read, e.g. &#x; or &#12a;,
                // becomes U+FFFD.
                bool ok = false;
                const uint code = (entity[1] == 'x' || entity[1] == 'X')
                    ? entity.sliced(2).toByteArray().toUInt(&ok, 16)
                    : entity.sliced(1).toByteArray().toUInt(&ok, 10);
                appendUtf8(value, ok ? char32_t(code) : char32_t(0xFFFD));
            } else {
                // An unknown entity name is kept verbatim, from '&' through ';'.
                value.append(m_p + m_i, end + 1);
            }
            m_i += end + 1;
            plain = m_i;
        }
        if (m_i >= m_n)
            fail(attributeOffset, QStringLiteral("unterminated attribute value"));
        // No entity was seen, so the value is the raw slice taken in one copy.
        if (value.isEmpty() && plain == start) {
            value = QByteArray(m_p + start, m_i - start);
        } else {
            value.append(m_p + plain, m_i - plain);
        }
        ++m_i; // the closing quote
        return value;
    }

    // Reads the start tag and its attributes, then, unless the element is empty, its content up to
    // the matching end tag; returns with the cursor just past the element.
    std::unique_ptr<XmlElement> parseElement(int depth)
    {
        if (depth > kMaxDepth)
            fail(m_i, QStringLiteral("elements nested too deeply"));
        auto element = std::make_unique<XmlElement>();
        element->offset = m_i;
        ++m_i; // '<'
        element->name = readName();
        if (element->name.isEmpty())
            fail(element->offset, QStringLiteral("an element without a name"));

        for (;;) {
            skipSpace();
            if (m_i >= m_n)
                fail(element->offset, QStringLiteral("the element <%1> is not closed")
                                          .arg(QString::fromUtf8(element->name)));
            const char c = m_p[m_i];
            // '/>' ends an empty element, so the content loop is not entered.
            if (c == '/') {
                if (m_i + 1 >= m_n || m_p[m_i + 1] != '>')
                    fail(m_i, QStringLiteral("'>' expected after '/'"));
                m_i += 2;
                return element;
            }
            if (c == '>') {
                ++m_i;
                break;
            }
            // Attributes are kept in the order written; a repeated name is not rejected, and
            // XmlElement::attribute finds the first.
            XmlAttribute attribute;
            attribute.offset = m_i;
            attribute.name = readName();
            if (attribute.name.isEmpty())
                fail(m_i, QStringLiteral("unexpected character '%1' in a tag").arg(QChar(c)));
            skipSpace();
            if (m_i >= m_n || m_p[m_i] != '=')
                fail(m_i, QStringLiteral("'=' expected after the attribute %1")
                              .arg(QString::fromUtf8(attribute.name)));
            ++m_i;
            skipSpace();
            if (m_i >= m_n || (m_p[m_i] != '"' && m_p[m_i] != '\''))
                fail(m_i, QStringLiteral("a quoted value expected for the attribute %1")
                              .arg(QString::fromUtf8(attribute.name)));
            const char quote = m_p[m_i++];
            attribute.value = readValue(quote, attribute.offset);
            element->attributes.append(std::move(attribute));
        }

        // Content: child elements; text between them is not used by templates.
        for (;;) {
            // Text, character data included, is skipped unread, so entities in it are never
            // checked.
            while (m_i < m_n && m_p[m_i] != '<')
                ++m_i;
            if (m_i >= m_n)
                fail(element->offset, QStringLiteral("the element <%1> is not closed")
                                          .arg(QString::fromUtf8(element->name)));
            if (skipMarkupDeclaration())
                continue;
            // An end tag may have whitespace before '>' and must repeat the element's name byte
            // for byte, so case matters: </A> does not close <a>.
            if (m_i + 1 < m_n && m_p[m_i + 1] == '/') {
                const qsizetype start = m_i;
                m_i += 2;
                const QByteArray name = readName();
                skipSpace();
                if (m_i >= m_n || m_p[m_i] != '>')
                    fail(start, QStringLiteral("'>' expected in an end tag"));
                ++m_i;
                if (name != element->name)
                    fail(start, QStringLiteral("</%1> does not close <%2>")
                                    .arg(QString::fromUtf8(name), QString::fromUtf8(element->name)));
                return element;
            }
            element->children.push_back(parseElement(depth + 1));
        }
    }

    // m_p and m_n view the document's stored bytes, which must outlive the parser; m_i is the one
    // cursor every method advances.
    const char* m_p;
    qsizetype m_n;
    qsizetype m_i = 0;
    const XmlDocument& m_document;
};

} // namespace

// Linear search by exact, case-sensitive name; nullptr when absent.
const XmlAttribute* XmlElement::attribute(QByteArrayView attributeName) const
{
    for (const XmlAttribute& a : attributes) {
        if (a.name == attributeName)
            return &a;
    }
    return nullptr;
}

XmlDocument XmlDocument::parse(QByteArray data)
{
    XmlDocument document;
    // A UTF-8 byte-order mark is removed; a UTF-16 mark in either byte order has the rest
    // converted to UTF-8, so the parser only sees UTF-8 bytes.
    if (data.startsWith("\xEF\xBB\xBF")) {
        data.remove(0, 3);
    } else if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        const bool little = data.startsWith("\xFF\xFE");
        QString text;
        text.reserve((data.size() - 2) / 2);
        // Pairs bytes after the two-byte mark into 16-bit units; surrogate pairs stay as two units
        // that toUtf8 joins, and an odd trailing byte is dropped.
        for (qsizetype i = 2; i + 1 < data.size(); i += 2) {
            const auto lo = uchar(data[little ? i : i + 1]);
            const auto hi = uchar(data[little ? i + 1 : i]);
            text.append(QChar(char16_t(lo | (hi << 8))));
        }
        data = text.toUtf8();
    }
    // Stored before the parser is built, because the parser keeps a pointer into m_data and uses
    // the document for error positions.
    document.m_data = std::move(data);
    Parser parser(document.m_data, document);
    document.m_root = parser.parseDocument();
    return document;
}

void XmlDocument::position(qsizetype offset, int& line, int& column) const
{
    line = 1;
    column = 1;
    const qsizetype end = std::min(offset, m_data.size());
    for (qsizetype i = 0; i < end; ++i) {
        const char c = m_data[i];
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((uchar(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
}

} // namespace ReportEngine
