/*
 * Turns expression text into a tree of shared Node values and evaluates such trees against an
 * EvalContext. The parser is a recursive descent over one cursor, m_i, with precedence rising from
 * relational through additive and multiplicative to unary and primary, and a depth counter that
 * bounds recursion. Every parse error throws ExpressionError carrying the cursor offset and at
 * most 200 characters of the text. Evaluation walks the tree bottom-up, asking the context for
 * fields, names, aggregates and format settings. It charges string lengths as work and maps each
 * operator to a comparison, a bitwise or boolean operation, or arithmetic that wraps on integer
 * overflow.
 */
#include "script/Expression.h"

#include "script/Functions.h"

#include <cmath>

namespace ReportEngine {

namespace {

// Bound on m_depth. It is raised by each parseExpression call (parentheses, array elements,
// arguments) and by each unary operator, so deep input fails with a message instead of exhausting
// the stack.
constexpr int kMaxDepth = 200;

bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Every node records the text offset where it starts, so later errors can point back into the
// source.
NodePtr makeLiteral(Value v, int position)
{
    auto n = std::make_shared<Node>();
    n->type = Node::Type::Literal;
    n->literal = std::move(v);
    n->position = position;
    return n;
}

// The position passed in is the operator's own offset, not the left operand's; args holds left
// then right.
NodePtr makeBinary(Node::Op op, NodePtr left, NodePtr right, int position)
{
    auto n = std::make_shared<Node>();
    n->type = Node::Type::Binary;
    n->op = op;
    n->args = {std::move(left), std::move(right)};
    n->position = position;
    return n;
}

// Callers pass the name already upper-cased; finishCall uses this to decide whether a call may
// become an Aggregate node.
bool isAggregateName(const QString& upper)
{
    return upper == QLatin1String("SUM") || upper == QLatin1String("COUNT")
        || upper == QLatin1String("AVG") || upper == QLatin1String("MIN")
        || upper == QLatin1String("MAX");
}

} // namespace

// start lets parsing begin in the middle of a larger text; offsets stay relative to the whole of
// text.
ExpressionParser::ExpressionParser(QStringView text, qsizetype start)
    : m_text(text)
    , m_i(start)
{
}

// Never returns. Callers rely on that, as parsePrimary does by ending on fail without a return.
void ExpressionParser::fail(const QString& message) const
{
    throw ExpressionError(message, int(m_i), m_text.left(200).toString());
}

// Recurses after a comment, so blanks and comments may alternate freely. A '{' with no closing '}'
// consumes the rest of the text.
void ExpressionParser::skipSpace()
{
    while (m_i < m_text.size() && m_text[m_i].isSpace())
        ++m_i;
    // Pascal comments { … } inside expressions are rare but legal.
    if (m_i < m_text.size() && m_text[m_i] == QLatin1Char('{')) {
        const qsizetype end = m_text.indexOf(QLatin1Char('}'), m_i);
        m_i = end < 0 ? m_text.size() : end + 1;
        skipSpace();
    }
}

// Skips trailing blanks and comments first, so "1 + 2  { done }" counts as fully read.
bool ExpressionParser::atEnd()
{
    skipSpace();
    return m_i >= m_text.size();
}

// Consumes c only on a match; otherwise the cursor stays after the skipped blanks.
bool ExpressionParser::take(QChar c)
{
    skipSpace();
    if (m_i < m_text.size() && m_text[m_i] == c) {
        ++m_i;
        return true;
    }
    return false;
}

// Matches case-insensitively and demands that no identifier character follows. So "OR x" matches
// "or", but "orange" does not, and identifiers that begin with a keyword stay identifiers.
bool ExpressionParser::peekKeyword(const char* keyword)
{
    skipSpace();
    const qsizetype n = qstrlen(keyword);
    if (m_i + n > m_text.size())
        return false;
    if (m_text.mid(m_i, n).compare(QLatin1String(keyword), Qt::CaseInsensitive) != 0)
        return false;
    return m_i + n >= m_text.size() || !isIdentChar(m_text[m_i + n]);
}

bool ExpressionParser::takeKeyword(const char* keyword)
{
    if (!peekKeyword(keyword))
        return false;
    m_i += qstrlen(keyword);
    return true;
}

// Entry at the lowest precedence. Depth is decremented only on success; a failure throws, so the
// count never needs restoring.
NodePtr ExpressionParser::parseExpression()
{
    if (++m_depth > kMaxDepth)
        fail(QStringLiteral("expression nested too deeply"));
    NodePtr node = parseRelational();
    --m_depth;
    return node;
}

// Two-character operators are tested before '=', '<' and '>', so "<=" is not read as '<' followed
// by '='. The loop makes the chain left-associative: a < b = c is (a < b) = c.
NodePtr ExpressionParser::parseRelational()
{
    NodePtr left = parseAdditive();
    for (;;) {
        skipSpace();
        const int position = int(m_i);
        Node::Op op = Node::Op::None;
        if (m_text.mid(m_i).startsWith(QLatin1String("<>"))) {
            op = Node::Op::Ne;
            m_i += 2;
        } else if (m_text.mid(m_i).startsWith(QLatin1String("<="))) {
            op = Node::Op::Le;
            m_i += 2;
        } else if (m_text.mid(m_i).startsWith(QLatin1String(">="))) {
            op = Node::Op::Ge;
            m_i += 2;
        } else if (take(QLatin1Char('='))) {
            op = Node::Op::Eq;
        } else if (take(QLatin1Char('<'))) {
            op = Node::Op::Lt;
        } else if (take(QLatin1Char('>'))) {
            op = Node::Op::Gt;
        } else {
            return left;
        }
        left = makeBinary(op, left, parseAdditive(), position);
    }
}

// As in Pascal, 'or' and 'xor' bind as tightly as '+', above the comparisons. So a = 1 or b = 2
// parses as (a = (1 or b)) = 2; comparisons joined by 'or' need parentheses.
NodePtr ExpressionParser::parseAdditive()
{
    NodePtr left = parseMultiplicative();
    for (;;) {
        skipSpace();
        const int position = int(m_i);
        Node::Op op = Node::Op::None;
        if (take(QLatin1Char('+')))
            op = Node::Op::Add;
        else if (take(QLatin1Char('-')))
            op = Node::Op::Sub;
        else if (takeKeyword("or"))
            op = Node::Op::Or;
        else if (takeKeyword("xor"))
            op = Node::Op::Xor;
        else
            return left;
        left = makeBinary(op, left, parseMultiplicative(), position);
    }
}

// 'and', 'div', 'mod', 'shl' and 'shr' sit at the '*' level. The keyword test needs a word
// boundary, so an identifier such as "android" ends the loop instead of being split.
NodePtr ExpressionParser::parseMultiplicative()
{
    NodePtr left = parseUnary();
    for (;;) {
        skipSpace();
        const int position = int(m_i);
        Node::Op op = Node::Op::None;
        if (take(QLatin1Char('*')))
            op = Node::Op::Mul;
        else if (take(QLatin1Char('/')))
            op = Node::Op::Div;
        else if (takeKeyword("div"))
            op = Node::Op::IntDiv;
        else if (takeKeyword("mod"))
            op = Node::Op::Mod;
        else if (takeKeyword("and"))
            op = Node::Op::And;
        else if (takeKeyword("shl"))
            op = Node::Op::Shl;
        else if (takeKeyword("shr"))
            op = Node::Op::Shr;
        else
            return left;
        left = makeBinary(op, left, parseUnary(), position);
    }
}

// Unary operators bind tighter than any binary one, so not a = b is (not a) = b. A unary '+' is
// dropped without creating a node.
NodePtr ExpressionParser::parseUnary()
{
    skipSpace();
    const int position = int(m_i);
    Node::Op op = Node::Op::None;
    if (take(QLatin1Char('-')))
        op = Node::Op::Neg;
    else if (take(QLatin1Char('+')))
        return parseUnary();
    else if (takeKeyword("not"))
        op = Node::Op::Not;
    if (op == Node::Op::None)
        return parsePrimary();
    // Chains such as "- - - x" recurse here without passing through parseExpression, so each level
    // must count toward kMaxDepth on its own.
    if (++m_depth > kMaxDepth)
        fail(QStringLiteral("expression nested too deeply"));
    auto n = std::make_shared<Node>();
    n->type = Node::Type::Unary;
    n->op = op;
    n->args = {parseUnary()};
    n->position = position;
    --m_depth;
    return n;
}

// Chooses the construct from its first character. A '<' in operand position opens a bracketed name
// rather than a comparison, and '.' starts a number only when a digit follows.
NodePtr ExpressionParser::parsePrimary()
{
    skipSpace();
    if (m_i >= m_text.size())
        fail(QStringLiteral("unexpected end of expression"));
    const QChar c = m_text[m_i];
    if (c == QLatin1Char('(')) {
        ++m_i;
        // Parentheses leave no node of their own; the inner tree is returned as it is.
        NodePtr inner = parseExpression();
        if (!take(QLatin1Char(')')))
            fail(QStringLiteral("')' expected"));
        return inner;
    }
    if (c == QLatin1Char('[')) {
        const int position = int(m_i);
        ++m_i;
        auto n = std::make_shared<Node>();
        n->type = Node::Type::Array;
        n->position = position;
        // "[]" yields an Array node with no arguments, which evaluates to a null Value.
        if (!take(QLatin1Char(']'))) {
            do {
                n->args.push_back(parseExpression());
            } while (take(QLatin1Char(',')));
            if (!take(QLatin1Char(']')))
                fail(QStringLiteral("']' expected"));
        }
        return n;
    }
    if (c == QLatin1Char('<'))
        return parseBracketedName();
    if (c == QLatin1Char('\'') || c == QLatin1Char('#') || c == QLatin1Char('"'))
        return parseString();
    if (c.isDigit() || c == QLatin1Char('$')
        || (c == QLatin1Char('.') && m_i + 1 < m_text.size() && m_text[m_i + 1].isDigit()))
        return parseNumber();
    if (isIdentStart(c))
        return parseIdentifier();
    fail(QStringLiteral("unexpected '%1'").arg(c));
}

// Scans to the first '>' outside double quotes, so a quoted field name may contain '>'. Example:
// inner Orders."Total" has size 14 and dot at 6, giving dataSet "Orders" and name mid(8, 5) =
// "Total". dot > 0 requires a non-empty dataset. Anything else, such as <Page#>, becomes a Name
// flagged as bracketed.
NodePtr ExpressionParser::parseBracketedName()
{
    const int position = int(m_i);
    ++m_i; // '<'
    const qsizetype start = m_i;
    bool inQuote = false;
    while (m_i < m_text.size()) {
        const QChar c = m_text[m_i];
        if (c == QLatin1Char('"'))
            inQuote = !inQuote;
        else if (c == QLatin1Char('>') && !inQuote)
            break;
        ++m_i;
    }
    if (m_i >= m_text.size())
        fail(QStringLiteral("'>' expected"));
    const QString inner = m_text.mid(start, m_i - start).toString().trimmed();
    ++m_i; // '>'
    auto n = std::make_shared<Node>();
    n->position = position;
    const qsizetype dot = inner.indexOf(QLatin1String(".\""));
    if (dot > 0 && inner.endsWith(QLatin1Char('"'))) {
        n->type = Node::Type::Field;
        n->dataSet = inner.left(dot).trimmed();
        n->name = inner.mid(dot + 2, inner.size() - dot - 3);
    } else {
        n->type = Node::Type::Name;
        n->name = inner;
        n->bracketed = true;
    }
    return n;
}

// Joins adjacent pieces into one literal: quoted runs in either quote sign and #n or #$hex
// character codes, so 'a'#13#10'b' is a single string. A doubled quote sign inside a run stands
// for one quote. Blanks are not skipped between pieces, so a blank ends the string.
NodePtr ExpressionParser::parseString()
{
    const int position = int(m_i);
    QString s;
    bool any = false;
    for (;;) {
        if (m_i >= m_text.size())
            break;
        const QChar c = m_text[m_i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++m_i;
            for (;;) {
                if (m_i >= m_text.size())
                    fail(QStringLiteral("unterminated string"));
                if (m_text[m_i] == c) {
                    if (m_i + 1 < m_text.size() && m_text[m_i + 1] == c) {
                        s.append(c);
                        m_i += 2;
                        continue;
                    }
                    ++m_i;
                    break;
                }
                s.append(m_text[m_i++]);
            }
            any = true;
        } else if (c == QLatin1Char('#')) {
            ++m_i;
            qsizetype start = m_i;
            int base = 10;
            if (m_i < m_text.size() && m_text[m_i] == QLatin1Char('$')) {
                base = 16;
                start = ++m_i;
            }
            while (m_i < m_text.size()
                   && (base == 16 ? isxdigit(m_text[m_i].toLatin1()) : m_text[m_i].isDigit()))
                ++m_i;
            bool ok = false;
            const uint code = m_text.mid(start, m_i - start).toUInt(&ok, base);
            if (!ok)
                fail(QStringLiteral("character code expected after '#'"));
            // Only the low 16 bits of the code are kept: #65601 becomes the same character as #65.
            s.append(QChar(char16_t(code & 0xFFFF)));
            any = true;
        } else {
            break;
        }
    }
    if (!any)
        fail(QStringLiteral("string expected"));
    return makeLiteral(Value(s), position);
}

// "$" followed by hex digits gives an integer; "$" with no digits, or more digits than qint64
// holds, fails. A fraction needs a digit after the dot, and an exponent is taken only if digits
// follow its optional sign; otherwise the dot or 'e' stays for later parsing.
NodePtr ExpressionParser::parseNumber()
{
    const int position = int(m_i);
    if (m_text[m_i] == QLatin1Char('$')) {
        const qsizetype start = ++m_i;
        while (m_i < m_text.size() && isxdigit(m_text[m_i].toLatin1()))
            ++m_i;
        bool ok = false;
        const qint64 v = m_text.mid(start, m_i - start).toLongLong(&ok, 16);
        if (!ok)
            fail(QStringLiteral("hexadecimal number expected"));
        return makeLiteral(Value(v), position);
    }
    const qsizetype start = m_i;
    while (m_i < m_text.size() && m_text[m_i].isDigit())
        ++m_i;
    bool isFloat = false;
    if (m_i + 1 < m_text.size() && m_text[m_i] == QLatin1Char('.') && m_text[m_i + 1].isDigit()) {
        isFloat = true;
        ++m_i;
        while (m_i < m_text.size() && m_text[m_i].isDigit())
            ++m_i;
    }
    if (m_i < m_text.size() && (m_text[m_i] == QLatin1Char('e') || m_text[m_i] == QLatin1Char('E'))) {
        qsizetype k = m_i + 1;
        if (k < m_text.size() && (m_text[k] == QLatin1Char('+') || m_text[k] == QLatin1Char('-')))
            ++k;
        if (k < m_text.size() && m_text[k].isDigit()) {
            isFloat = true;
            m_i = k;
            while (m_i < m_text.size() && m_text[m_i].isDigit())
                ++m_i;
        }
    }
    const QString digits = m_text.mid(start, m_i - start).toString();
    // A decimal integer too large for qint64, such as 9223372036854775808, fails toLongLong and
    // falls through to a double.
    if (!isFloat) {
        bool ok = false;
        const qint64 v = digits.toLongLong(&ok);
        if (ok)
            return makeLiteral(Value(v), position);
    }
    return makeLiteral(Value(digits.toDouble()), position);
}

// A name followed by a bare dataset field is tried first, then an ordinary, possibly dotted,
// identifier. Reserved words become literals, and a '(' turns the name into a call.
NodePtr ExpressionParser::parseIdentifier()
{
    const int position = int(m_i);
    // A dataset name written bare may hold blanks: SQL Mestre."NUMERO".
    {
        // The look-ahead spans letters, digits and blanks, so a dataset name may contain blanks;
        // m_i is not moved unless a field is taken.
        qsizetype k = m_i;
        while (k < m_text.size() && (isIdentChar(m_text[k]) || m_text[k] == QLatin1Char(' ')))
            ++k;
        if (k + 1 < m_text.size() && m_text[k] == QLatin1Char('.') && m_text[k + 1] == QLatin1Char('"')) {
            const QString dataSet = m_text.mid(m_i, k - m_i).toString().trimmed();
            // Operators, and the script's words that may follow an expression.
            static const QStringList kKeywords
                = {QStringLiteral("and"),   QStringLiteral("or"),     QStringLiteral("not"),
                   QStringLiteral("div"),   QStringLiteral("mod"),    QStringLiteral("xor"),
                   QStringLiteral("then"),  QStringLiteral("do"),     QStringLiteral("of"),
                   QStringLiteral("to"),    QStringLiteral("downto"), QStringLiteral("else"),
                   QStringLiteral("until"), QStringLiteral("begin"),  QStringLiteral("end")};
            // Rejects the dataset reading if any word of it is a keyword. In x and DS."F", the
            // span "x and DS" is refused, x parses as a name, and DS."F" is read as a field later.
            bool keyword = false;
            for (const QString& word : dataSet.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                keyword = keyword || kKeywords.contains(word, Qt::CaseInsensitive);
            if (!keyword) {
                // The field name runs to the next double quote, so it cannot itself contain one.
                const qsizetype close = m_text.indexOf(QLatin1Char('"'), k + 2);
                if (close < 0)
                    fail(QStringLiteral("'\"' expected"));
                auto n = std::make_shared<Node>();
                n->type = Node::Type::Field;
                n->dataSet = dataSet;
                n->name = m_text.mid(k + 2, close - k - 2).toString();
                n->position = position;
                m_i = close + 1;
                return n;
            }
        }
    }
    const qsizetype start = m_i;
    while (m_i < m_text.size() && isIdentChar(m_text[m_i]))
        ++m_i;
    // Page#, Line#, TotalPages#: a '#' glued to a name is part of it, unless a character code
    // follows.
    if (m_i < m_text.size() && m_text[m_i] == QLatin1Char('#')
        && (m_i + 1 >= m_text.size() || !(m_text[m_i + 1].isDigit() || m_text[m_i + 1] == QLatin1Char('$'))))
        ++m_i;
    QString name = m_text.mid(start, m_i - start).toString();
    // Qualified names: Report.Variables, Memo1.Text.
    while (m_i + 1 < m_text.size() && m_text[m_i] == QLatin1Char('.') && isIdentStart(m_text[m_i + 1])) {
        const qsizetype partStart = ++m_i;
        while (m_i < m_text.size() && isIdentChar(m_text[m_i]))
            ++m_i;
        name += QLatin1Char('.') + m_text.mid(partStart, m_i - partStart).toString();
    }
    // Literal words match in any case; a dotted name such as X.True is not one of them.
    const QString upper = name.toUpper();
    if (upper == QLatin1String("TRUE"))
        return makeLiteral(Value(true), position);
    if (upper == QLatin1String("FALSE"))
        return makeLiteral(Value(false), position);
    if (upper == QLatin1String("NIL") || upper == QLatin1String("NULL"))
        return makeLiteral(Value(), position);
    skipSpace();
    // Blanks are skipped before '(', so F (x) is a call too; the call name is stored upper-cased.
    if (m_i < m_text.size() && m_text[m_i] == QLatin1Char('('))
        return parsePostfix(finishCall(upper, position));
    auto n = std::make_shared<Node>();
    n->type = Node::Type::Name;
    n->name = name;
    n->position = position;
    return parsePostfix(n);
}

// An immediate close gives an empty list. Otherwise each comma-separated argument is a full
// expression, and the close character is required.
std::vector<NodePtr> ExpressionParser::parseArguments(QChar close)
{
    std::vector<NodePtr> args;
    if (take(close))
        return args;
    do {
        args.push_back(parseExpression());
    } while (take(QLatin1Char(',')));
    if (!take(close))
        fail(QStringLiteral("'%1' expected").arg(close));
    return args;
}

// X['a'], F(x).Text, F(x).M(y): written without blanks before '[' or '.', as scripts do.
NodePtr ExpressionParser::parsePostfix(NodePtr base)
{
    // No blanks are skipped here, so '[' or '.' must follow the base directly. Postfixes chain
    // left to right: F(x).Text[1] is Index(Member(Call)). Index args hold the base first, then the
    // indices.
    for (;;) {
        if (m_i >= m_text.size())
            return base;
        const int position = int(m_i);
        auto n = std::make_shared<Node>();
        n->position = position;
        if (m_text[m_i] == QLatin1Char('[')) {
            ++m_i;
            n->type = Node::Type::Index;
            n->args = parseArguments(QLatin1Char(']'));
            if (n->args.empty())
                fail(QStringLiteral("index expected"));
            n->args.insert(n->args.begin(), std::move(base));
        } else if (m_text[m_i] == QLatin1Char('.') && base->type != Node::Type::Name
                   && m_i + 1 < m_text.size() && isIdentStart(m_text[m_i + 1])) {
            const qsizetype start = ++m_i;
            while (m_i < m_text.size() && isIdentChar(m_text[m_i]))
                ++m_i;
            n->name = m_text.mid(start, m_i - start).toString();
            n->type = Node::Type::Member;
            n->args.push_back(std::move(base));
            skipSpace();
            if (m_i < m_text.size() && m_text[m_i] == QLatin1Char('(')) {
                ++m_i;
                n->type = Node::Type::Method;
                n->name = n->name.toUpper();
                for (NodePtr& arg : parseArguments(QLatin1Char(')')))
                    n->args.push_back(std::move(arg));
            }
        } else {
            return base;
        }
        base = std::move(n);
    }
}

// SUM, AVG, MIN and MAX reshape into Aggregate when their second argument is a plain name or is
// absent. So SUM(<DS."Qty">, MasterData1, 1) gets band "MasterData1", flags 1 and keeps only the
// first argument. MIN(a, 3) stays an ordinary call, SUM(x) becomes an aggregate with no band, and
// COUNT keeps no arguments.
NodePtr ExpressionParser::finishCall(const QString& upper, int position)
{
    ++m_i; // '('
    auto n = std::make_shared<Node>();
    n->type = Node::Type::Call;
    n->name = upper;
    n->position = position;
    n->args = parseArguments(QLatin1Char(')'));
    if (!isAggregateName(upper))
        return n;
    // SUM(expr [, Band [, flags]]), COUNT([Band [, flags]]); MIN and MAX of plain values are
    // ordinary calls.
    const bool isCount = upper == QLatin1String("COUNT");
    const size_t bandIndex = isCount ? 0 : 1;
    if (!isCount && n->args.empty())
        fail(QStringLiteral("%1 needs an expression").arg(upper));
    if (n->args.size() > bandIndex) {
        const Node& bandArg = *n->args[bandIndex];
        if (bandArg.type != Node::Type::Name) {
            if (!isCount)
                return n;
            fail(QStringLiteral("COUNT needs a band name"));
        }
        n->band = bandArg.name;
    }
    // Flags are read from the argument node's literal without evaluating it. Arguments past the
    // flags are dropped by the resize.
    if (n->args.size() > bandIndex + 1)
        n->flags = int(n->args[bandIndex + 1]->literal.toInt());
    n->args.resize(isCount ? 0 : 1);
    n->type = Node::Type::Aggregate;
    return n;
}

// Requires the whole text to be read; leftover text throws with the parser's offset where it
// begins.
NodePtr parseExpression(QStringView text)
{
    ExpressionParser parser(text);
    NodePtr node = parser.parseExpression();
    if (!parser.atEnd())
        throw ExpressionError(QStringLiteral("unexpected text"), int(parser.position()),
                              text.left(200).toString());
    return node;
}

namespace {

bool isText(const Value& v) { return v.isString(); }

// Both sides are converted with the format settings, and the combined length is checked before the
// joined text is built.
Value concatenated(const Value& a, const Value& b, const FormatSettings& settings)
{
    const QString x = a.toString(settings);
    const QString y = b.toString(settings);
    checkTextLength(qint64(x.size()) + y.size());
    return Value(x + y);
}

// '+' joins when both sides are text or null. When only one is text, both are tried as numbers,
// the sum is a double, and if either conversion fails the texts are joined instead.
Value arithmetic(Node::Op op, const Value& a, const Value& b, const FormatSettings& settings)
{
    if (op == Node::Op::Add) {
        if ((isText(a) || a.isNull()) && (isText(b) || b.isNull()))
            return concatenated(a, b, settings);
        if (isText(a) || isText(b)) {
            bool okA = true, okB = true;
            const double x = a.toDouble(&okA, &settings);
            const double y = b.toDouble(&okB, &settings);
            if (!okA || !okB)
                return concatenated(a, b, settings);
            return Value(x + y);
        }
    }
    // Exactly one Date operand under '+' or '-' keeps the result a date, so date + 1 is a date.
    // Date minus date is a plain double.
    const bool dateResult = (a.type() == Value::Type::Date || b.type() == Value::Type::Date)
        && (op == Node::Op::Add || op == Node::Op::Sub)
        && !(a.type() == Value::Type::Date && b.type() == Value::Type::Date);
    // Int, Bool and null operands use the wrapping integer operations. '/' always divides as
    // doubles, so 7 / 2 gives 3.5.
    const bool integers = (a.type() == Value::Type::Int || a.type() == Value::Type::Bool || a.isNull())
        && (b.type() == Value::Type::Int || b.type() == Value::Type::Bool || b.isNull());
    bool ok = true;
    const double x = a.toDouble(&ok, &settings);
    const double y = b.toDouble(&ok, &settings);
    switch (op) {
    case Node::Op::Add:
        if (integers)
            return Value(wrappingAdd(a.toInt(), b.toInt()));
        return dateResult ? Value::date(x + y) : Value(x + y);
    case Node::Op::Sub:
        if (integers)
            return Value(wrappingSub(a.toInt(), b.toInt()));
        return dateResult ? Value::date(x - y) : Value(x - y);
    case Node::Op::Mul:
        if (integers)
            return Value(wrappingMul(a.toInt(), b.toInt()));
        return Value(x * y);
    case Node::Op::Div:
        if (y == 0)
            throw ReportError(QStringLiteral("Division by zero"));
        return Value(x / y);
    case Node::Op::IntDiv:
    case Node::Op::Mod: {
        const qint64 i = a.toInt();
        const qint64 j = b.toInt();
        if (j == 0)
            throw ReportError(QStringLiteral("Division by zero"));
        // The quotient of the smallest qint64 by -1 does not fit, so div and mod both give 0 for
        // it. Otherwise mod takes the dividend's sign: -7 mod 2 is -1.
        if (i == std::numeric_limits<qint64>::min() && j == -1)
            return Value(qint64(0));
        return Value(op == Node::Op::IntDiv ? i / j : i % j);
    }
    case Node::Op::Shl:
        // The count is masked to 0..63, so 1 shl 64 is 1. The shift is unsigned, so shr fills with
        // zeros: -1 shr 60 is 15.
        return Value(qint64(quint64(a.toInt()) << (b.toInt() & 63)));
    case Node::Op::Shr:
        return Value(qint64(quint64(a.toInt()) >> (b.toInt() & 63)));
    default:
        return {};
    }
}

// Two Int operands combine bitwise, so 6 and 3 is 2. Any other mix, including Int with Bool, is
// treated as booleans, with xor as inequality.
Value logical(Node::Op op, const Value& a, const Value& b)
{
    if (a.type() == Value::Type::Int && b.type() == Value::Type::Int) {
        const qint64 x = a.toInt(), y = b.toInt();
        return Value(op == Node::Op::And ? (x & y) : op == Node::Op::Or ? (x | y) : (x ^ y));
    }
    const bool x = a.toBool(), y = b.toBool();
    return Value(op == Node::Op::And ? (x && y) : op == Node::Op::Or ? (x || y) : (x != y));
}

} // namespace

// Only plain names are resolved here. Index, member and method nodes throw, naming "indexing" or
// the member's name in the message.
Value EvalContext::referenceValue(const Node& node)
{
    if (node.type == Node::Type::Name)
        return nameValue(node.name, node.bracketed);
    throw ReportError(QStringLiteral("%1 is only known to scripts")
                          .arg(node.type == Node::Type::Index
                                   ? QStringLiteral("indexing")
                                   : QStringLiteral("'%1'").arg(node.name)));
}

// Called with the length computed in qint64 before any joining, so the limit is checked before an
// oversized string is built.
void checkTextLength(qint64 length)
{
    if (length > kMaxTextLength)
        throw LimitError(
            QStringLiteral("a text would be longer than %1 characters").arg(kMaxTextLength));
}

Value evaluate(const Node& node, EvalContext& context)
{
    switch (node.type) {
    case Node::Type::Literal:
        return node.literal;
    case Node::Type::Field:
        return context.fieldValue(node.dataSet, node.name);
    case Node::Type::Name:
    case Node::Type::Index:
    case Node::Type::Member:
    case Node::Type::Method:
        return context.referenceValue(node);
    case Node::Type::Aggregate:
        return context.aggregateValue(node);
    // Only an Int first element triggers combining: [1, 4] gives 5. A single element, or a non-Int
    // first one, returns that value without evaluating the rest.
    case Node::Type::Array: {
        // A set of flags, [fsBold, fsItalic], is their bits together; otherwise the first.
        if (node.args.empty())
            return {};
        Value first = evaluate(*node.args.front(), context);
        if (node.args.size() == 1 || first.type() != Value::Type::Int)
            return first;
        qint64 bits = first.toInt();
        for (size_t i = 1; i < node.args.size(); ++i)
            bits |= evaluate(*node.args[i], context).toInt();
        return Value(bits);
    }
    case Node::Type::Call: {
        // Strings returned by builtins are charged by length, the same as strings produced by
        // operators.
        Value result = callBuiltin(node, context);
        if (result.type() == Value::Type::String)
            context.chargeWork(result.stringRef().size());
        return result;
    }
    case Node::Type::Unary: {
        const Value v = evaluate(*node.args[0], context);
        // On an Int, 'not' is the bitwise complement, so not 0 is -1; other values are negated as
        // booleans. Integer negation wraps, so the smallest qint64 stays unchanged.
        if (node.op == Node::Op::Not)
            return v.type() == Value::Type::Int ? Value(~v.toInt()) : Value(!v.toBool());
        if (v.type() == Value::Type::Int)
            return Value(wrappingSub(0, v.toInt()));
        bool ok = true;
        return Value(-v.toDouble(&ok, &context.formatSettings()));
    }
    case Node::Type::Binary: {
        // Both operands are always evaluated before the operator is applied; 'and' and 'or' do not
        // short-circuit, so side effects on the right still happen.
        const Value a = evaluate(*node.args[0], context);
        const Value b = evaluate(*node.args[1], context);
        const FormatSettings& settings = context.formatSettings();
        // Comparing or joining texts reads them both (and writes the joined one).
        context.chargeWork(a.stringRef().size() + b.stringRef().size());
        switch (node.op) {
        case Node::Op::Eq:
            return Value(compareValues(a, b, settings, ValueOrder::Operators) == 0);
        case Node::Op::Ne:
            return Value(compareValues(a, b, settings, ValueOrder::Operators) != 0);
        case Node::Op::Lt:
            return Value(compareValues(a, b, settings, ValueOrder::Operators) < 0);
        case Node::Op::Gt:
            return Value(compareValues(a, b, settings, ValueOrder::Operators) > 0);
        case Node::Op::Le:
            return Value(compareValues(a, b, settings, ValueOrder::Operators) <= 0);
        case Node::Op::Ge:
            return Value(compareValues(a, b, settings, ValueOrder::Operators) >= 0);
        case Node::Op::And:
        case Node::Op::Or:
        case Node::Op::Xor:
            return logical(node.op, a, b);
        default:
            return arithmetic(node.op, a, b, settings);
        }
    }
    }
    // Reached only for node types that the switch does not list.
    return {};
}

// Searches the whole subtree for a Name node, ignoring Field and Call names. upperName must
// already be upper-case. Dotted names compare as a whole, so "Report.Variables" does not match
// "REPORT".
bool referencesName(const Node& node, const QString& upperName)
{
    if (node.type == Node::Type::Name && node.name.toUpper() == upperName)
        return true;
    for (const NodePtr& arg : node.args) {
        if (referencesName(*arg, upperName))
            return true;
    }
    return false;
}

} // namespace ReportEngine
