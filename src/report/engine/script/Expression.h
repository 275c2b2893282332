#pragma once

#include "model/EngineError.h"
#include "model/Value.h"

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

// The expression language of templates: Pascal syntax with dataset fields DS."F" and <DS."F">,
// names and variables <Name>, function calls and the aggregates SUM, COUNT, AVG, MIN and MAX;
// for scripts also indexing X['a'] and members of a call's or an index's result, F(x).Text.
// The parser stands alone so that the script interpreter parses its expressions with it.
namespace ReportEngine {

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node
{
    // Index: args are the base and the indices. Member: args[0] the base, name the member.
    // Method: args[0] the base, then the arguments; name upper-case.
    enum class Type {
        Literal,
        Field,
        Name,
        Call,
        Aggregate,
        Unary,
        Binary,
        Array,
        Index,
        Member,
        Method
    };
    enum class Op {
        None,
        Neg,
        Not,
        Add,
        Sub,
        Mul,
        Div,
        IntDiv,
        Mod,
        And,
        Or,
        Xor,
        Shl,
        Shr,
        Eq,
        Ne,
        Lt,
        Gt,
        Le,
        Ge,
    };
    Type type = Type::Literal;
    Op op = Op::None;
    Value literal;
    QString dataSet; // Field: the dataset's name
    QString name; // Field: field name; Name: the name; Call/Aggregate: upper-case function name
    QString band; // Aggregate: the band it sums over (empty: the band of the memo)
    int flags = 0; // Aggregate: 1 include invisible bands, 2 running total
    bool bracketed = false; // Name written as <Name>
    std::vector<NodePtr> args;
    int position = 0;
};

// An expression that cannot be parsed: what is wrong, at which character of its text.
class ExpressionError : public ReportError, public PositionedError
{
public:
    ExpressionError(const QString& reason, int offset, const QString& text)
        : ReportError(QStringLiteral("%1 at %2 of \"%3\"").arg(reason, where(offset), text))
        , PositionedError(reason, offset)
    {
    }
};

// What an expression can ask of the report while it is evaluated.
class EvalContext
{
public:
    virtual ~EvalContext() = default;
    virtual Value fieldValue(const QString& dataSet, const QString& field) = 0;
    // A bare or bracketed name: system values, variables, and names the host answers.
    virtual Value nameValue(const QString& name, bool bracketed) = 0;
    virtual Value aggregateValue(const Node& node) = 0;
    // Names, indexing, members and methods. Names go to nameValue; the others only a context
    // with objects (the script's) answers.
    virtual Value referenceValue(const Node& node);
    // Functions the engine does not know (script functions later); found false when none.
    virtual Value callFunction(const QString& name, const std::vector<Value>& args, bool& found)
    {
        Q_UNUSED(name);
        Q_UNUSED(args);
        found = false;
        return {};
    }
    virtual const FormatSettings& formatSettings() const = 0;
    // Told how many characters an operation read or wrote: a context that limits its work (the
    // script's) counts them, so that loops over long texts end too.
    virtual void chargeWork(qsizetype characters) { Q_UNUSED(characters); }
};

// The longest text an expression or a script may build (characters): the longest memo a
// receipt needs is a few thousand.
constexpr qsizetype kMaxTextLength = 16 * 1024 * 1024;

// Throws ReportError when a text of this length would be longer than kMaxTextLength.
void checkTextLength(qint64 length);

class ExpressionParser
{
public:
    explicit ExpressionParser(QStringView text, qsizetype start = 0);

    // One expression from the current position.
    NodePtr parseExpression();
    qsizetype position() const { return m_i; }
    bool atEnd();

private:
    NodePtr parseRelational();
    NodePtr parseAdditive();
    NodePtr parseMultiplicative();
    NodePtr parseUnary();
    NodePtr parsePrimary();
    NodePtr parseBracketedName();
    NodePtr parseString();
    NodePtr parseNumber();
    NodePtr parseIdentifier();
    NodePtr finishCall(const QString& name, int position);
    NodePtr parsePostfix(NodePtr base);
    std::vector<NodePtr> parseArguments(QChar close);
    void skipSpace();
    bool peekKeyword(const char* keyword);
    bool takeKeyword(const char* keyword);
    bool take(QChar c);
    [[noreturn]] void fail(const QString& message) const;

    QStringView m_text;
    qsizetype m_i;
    int m_depth = 0;
};

// Parses a whole text as one expression; throws ExpressionError.
NodePtr parseExpression(QStringView text);

// Evaluates a parsed expression; throws ReportError (division by zero, unknown function …).
Value evaluate(const Node& node, EvalContext& context);

// Calls every aggregate node of a tree.
template<class F>
void forEachAggregate(const NodePtr& node, F&& f)
{
    if (!node)
        return;
    if (node->type == Node::Type::Aggregate)
        f(node);
    for (const NodePtr& arg : node->args)
        forEachAggregate(arg, f);
}

bool referencesName(const Node& node, const QString& upperName);

} // namespace ReportEngine
