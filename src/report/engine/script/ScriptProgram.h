#pragma once

#include "script/Expression.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// A template script after parsing: its global variables and constants, procedures and functions,
// and the main block. Expressions are the expression parser's trees; positions are offsets into
// the script's text.
namespace ReportEngine {

// What a declared variable holds; assignments convert to it.
enum class ScriptType { Variant, Integer, Float, String, Boolean, Date, Array };

// A declared type: Array with its items' type, and for array[low..high] of its bounds.
struct ScriptTypeSpec
{
    ScriptType type = ScriptType::Variant;
    ScriptType element = ScriptType::Variant;
    NodePtr low; // null: a dynamic array, empty until SetLength
    NodePtr high;
};

struct ScriptVariable
{
    QString name; // upper-case
    ScriptType type = ScriptType::Variant;
    ScriptTypeSpec spec;
    NodePtr initial; // var X: Integer = 5; constants
    int position = 0;
};

struct Statement;
using StatementPtr = std::unique_ptr<const Statement>;

struct CaseBranch
{
    std::vector<std::pair<NodePtr, NodePtr>> labels; // a value, or a range first..last
    StatementPtr statement; // null: empty
};

struct Statement
{
    enum class Kind {
        Block,
        Assign,
        Call,
        If,
        While,
        Repeat,
        For,
        Case,
        Exit,
        Break,
        Continue,
        Try,
        Raise,
        With
    };
    Kind kind = Kind::Block;
    int position = 0;
    NodePtr target; // Assign: what is assigned; For: the loop variable; Call: the call
    NodePtr value; // Assign: the value; If, While, Repeat: the condition; For: the start;
                   // Case: the selector; Exit: the result (may be null)
    NodePtr limit; // For: the end
    bool downTo = false;
    std::vector<StatementPtr> body; // Block, Repeat, Try: statements; If: then; While, For,
                                    // With: the body
    StatementPtr otherwise; // If, Case: else; Try: the except block (null: a finally block)
    StatementPtr finallyBlock; // Try: the finally block
    std::vector<NodePtr> objects; // With: what its body's names are members of
    // Raise: value is the exception (null: the one being handled again)
    std::vector<CaseBranch> branches;
};

struct ScriptParameter
{
    QString name; // upper-case
    ScriptType type = ScriptType::Variant;
    bool byReference = false;
};

struct Routine
{
    QString name; // as written
    bool isFunction = false;
    ScriptType resultType = ScriptType::Variant;
    std::vector<ScriptParameter> parameters;
    std::vector<ScriptVariable> locals;
    QHash<QString, int> slotIndex; // upper-case name → slot: parameters, locals, then Result
    std::vector<ScriptType> slotTypes;
    int resultSlot = -1;
    StatementPtr body;
    int position = 0;
};

struct ScriptProgram
{
    QString text;
    std::vector<ScriptVariable> globals;
    QHash<QString, int> globalSlots;
    QHash<QString, NodePtr> constants; // upper-case name → its value
    std::vector<std::unique_ptr<Routine>> routines;
    QHash<QString, const Routine*> routinesByName; // upper-case
    StatementPtr main; // null when the script has no main block

    // 1-based line and column of an offset into the text.
    void location(int offset, int& line, int& column) const;
};

} // namespace ReportEngine
