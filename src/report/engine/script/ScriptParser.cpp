/*
 * Turns script text into a ScriptProgram. parseScript first blanks out comments while keeping
 * every offset, then one Parser walks the text with a single cursor, m_i. It reads global
 * variables, constants and routines into the program, builds a Statement tree for each body, and
 * hands each expression to ExpressionParser starting at the cursor. Any error, however deep, is
 * thrown at once as a ScriptError whose line and column come from ScriptProgram::location over the
 * same text. Global slots are numbered only after parsing succeeds.
 */
#include "script/Script.h"
#include "script/ScriptProgram.h"

#include <QSet>

namespace ReportEngine {

void ScriptProgram::location(int offset, int& line, int& column) const
{
    // A negative or past-the-end offset is reported at the start or the end of the text instead of
    // being read out of range.
    offset = std::clamp(offset, 0, int(text.size()));
    line = 1;
    int lineStart = 0;
    for (int i = 0; i < offset; ++i) {
        if (text[i] == QLatin1Char('\n')) {
            ++line;
            lineStart = i + 1;
        }
    }
    column = offset - lineStart + 1;
}

namespace {

// The text with its comments ({ … }, (* … *), // …) turned into blanks, so that offsets and
// line breaks stay where they were and the expression parser never meets a comment.
QString withoutComments(const QString& source)
{
    QString text = source;
    const qsizetype n = text.size();
    auto blank = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to && k < n; ++k) {
            // Line breaks are kept so that location() counts the same lines in the blanked text as
            // in the source.
            if (text[k] != QLatin1Char('\n') && text[k] != QLatin1Char('\r'))
                text[k] = QLatin1Char(' ');
        }
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        // A quoted string is stepped over so that a '{' or '//' inside it is not taken for a
        // comment. The string ends at its matching quote or at the line's end, and i moves one
        // past that character.
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            qsizetype k = i + 1;
            while (k < n && text[k] != c && text[k] != QLatin1Char('\n'))
                ++k;
            i = k + 1;
        } else if (c == QLatin1Char('/') && i + 1 < n && text[i + 1] == QLatin1Char('/')) {
            // The newline itself is not blanked, and a comment on the last line runs to the end of
            // the text.
            qsizetype k = text.indexOf(QLatin1Char('\n'), i);
            k = k < 0 ? n : k;
            blank(i, k);
            i = k;
        } else if (c == QLatin1Char('{')) {
            // Brace comments do not nest: the first '}' closes the comment. An unclosed '{' blanks
            // everything after it.
            qsizetype k = text.indexOf(QLatin1Char('}'), i);
            k = k < 0 ? n : k + 1;
            blank(i, k);
            i = k;
        } else if (c == QLatin1Char('(') && i + 1 < n && text[i + 1] == QLatin1Char('*')) {
            // The search starts at i + 2 so that in "(*)" the star of the opener cannot also close
            // it.
            qsizetype k = text.indexOf(QLatin1String("*)"), i + 2);
            k = k < 0 ? n : k + 2;
            blank(i, k);
            i = k;
        } else {
            ++i;
        }
    }
    return text;
}

bool isIdentStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}
bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Expects an upper-case name. Any name not listed, such as a class name, gives Variant.
ScriptType typeNamed(const QString& upper)
{
    static const QHash<QString, ScriptType> kTypes = {
        {QStringLiteral("INTEGER"), ScriptType::Integer},
        {QStringLiteral("BYTE"), ScriptType::Integer},
        {QStringLiteral("WORD"), ScriptType::Integer},
        {QStringLiteral("LONGINT"), ScriptType::Integer},
        {QStringLiteral("INT64"), ScriptType::Integer},
        {QStringLiteral("CARDINAL"), ScriptType::Integer},
        {QStringLiteral("SMALLINT"), ScriptType::Integer},
        {QStringLiteral("SHORTINT"), ScriptType::Integer},
        {QStringLiteral("LONGWORD"), ScriptType::Integer},
        {QStringLiteral("REAL"), ScriptType::Float},
        {QStringLiteral("DOUBLE"), ScriptType::Float},
        {QStringLiteral("EXTENDED"), ScriptType::Float},
        {QStringLiteral("SINGLE"), ScriptType::Float},
        {QStringLiteral("CURRENCY"), ScriptType::Float},
        {QStringLiteral("STRING"), ScriptType::String},
        {QStringLiteral("ANSISTRING"), ScriptType::String},
        {QStringLiteral("WIDESTRING"), ScriptType::String},
        {QStringLiteral("UNICODESTRING"), ScriptType::String},
        {QStringLiteral("SHORTSTRING"), ScriptType::String},
        {QStringLiteral("CHAR"), ScriptType::String},
        {QStringLiteral("WIDECHAR"), ScriptType::String},
        {QStringLiteral("BOOLEAN"), ScriptType::Boolean},
        {QStringLiteral("TDATETIME"), ScriptType::Date},
        {QStringLiteral("TDATE"), ScriptType::Date},
        {QStringLiteral("TTIME"), ScriptType::Date},
    };
    return kTypes.value(upper, ScriptType::Variant);
}

class Parser
{
public:
    Parser(ScriptProgram& program)
        : m_program(program)
        , m_text(program.text)
    { }

    // The program and uses headers are skipped up to their ';' without being checked. After them,
    // var, const and routine sections may come in any order and any number until 'begin'.
    void parseProgram()
    {
        if (takeWord("program"))
            skipPast(';');
        if (takeWord("uses"))
            skipPast(';');
        for (;;) {
            if (takeWord("var")) {
                parseVariables(m_program.globals);
            } else if (takeWord("const")) {
                parseConstants();
            } else if (peekWord("procedure") || peekWord("function")) {
                parseRoutine();
            } else if (takeWord("begin")) {
                auto main = std::make_unique<Statement>();
                main->position = int(m_i);
                parseStatements(main->body);
                // Only 'end' is required here. The '.' after it and everything that follows are
                // never read.
                expectWord("end");
                m_program.main = std::move(main);
                return; // "end." ends the script: what follows is ignored
            } else if (atEnd()) {
                return;
            } else {
                // Anything else at the top level, such as a stray statement, stops the parse here.
                fail(QStringLiteral("'begin' expected"));
            }
        }
    }

private:
    // ---- tokens -----------------------------------------------------------------------

    void skipSpace()
    {
        while (m_i < m_text.size() && m_text[m_i].isSpace())
            ++m_i;
    }

    bool atEnd()
    {
        skipSpace();
        return m_i >= m_text.size();
    }

    // The identifier at the cursor, upper-case; empty when none.
    QString peekIdent()
    {
        // Only moves the cursor past white space; the identifier itself is left for the caller to
        // take.
        skipSpace();
        qsizetype k = m_i;
        if (k >= m_text.size() || !isIdentStart(m_text[k]))
            return {};
        while (k < m_text.size() && isIdentChar(m_text[k]))
            ++k;
        return m_text.mid(m_i, k - m_i).toUpper();
    }

    bool peekWord(const char* word)
    {
        // Compares the whole identifier, so the word "Procedures" does not match "procedure".
        return peekIdent() == QLatin1String(word).toString().toUpper();
    }

    bool takeWord(const char* word)
    {
        if (!peekWord(word))
            return false;
        // Advancing by the word's length is right because peekIdent matched an identifier of
        // exactly that length, starting at the cursor.
        m_i += qsizetype(qstrlen(word));
        return true;
    }

    void expectWord(const char* word)
    {
        if (!takeWord(word))
            fail(QStringLiteral("'%1' expected").arg(QLatin1String(word)));
    }

    bool take(QLatin1StringView symbol)
    {
        skipSpace();
        // A plain prefix test with no check of what follows. For example, take(".") also succeeds
        // at the first dot of "..", and take(":") at the colon of ":=".
        if (!QStringView(m_text).mid(m_i).startsWith(symbol))
            return false;
        m_i += symbol.size();
        return true;
    }

    void expect(QLatin1StringView symbol)
    {
        if (!take(symbol))
            fail(QStringLiteral("'%1' expected").arg(symbol));
    }

    // Returns the name with its spelling as written, not upper-cased. Reserved words are refused.
    QString identifier(const QString& what)
    {
        const QString word = peekIdent();
        if (word.isEmpty() || isKeyword(word))
            fail(QStringLiteral("%1 expected").arg(what));
        const QString written = m_text.mid(m_i, word.size());
        m_i += word.size();
        return written;
    }

    void skipPast(QChar c)
    {
        // If the character is missing, the cursor moves to the end of the text and no error is
        // raised.
        const qsizetype k = m_text.indexOf(c, m_i);
        m_i = k < 0 ? m_text.size() : k + 1;
    }

    static bool isKeyword(const QString& upper)
    {
        static const QSet<QString> kWords = {
            QStringLiteral("BEGIN"), QStringLiteral("END"),       QStringLiteral("IF"),
            QStringLiteral("THEN"),  QStringLiteral("ELSE"),      QStringLiteral("WHILE"),
            QStringLiteral("DO"),    QStringLiteral("REPEAT"),    QStringLiteral("UNTIL"),
            QStringLiteral("FOR"),   QStringLiteral("TO"),        QStringLiteral("DOWNTO"),
            QStringLiteral("CASE"),  QStringLiteral("OF"),        QStringLiteral("VAR"),
            QStringLiteral("CONST"), QStringLiteral("PROCEDURE"), QStringLiteral("FUNCTION"),
            QStringLiteral("TRY"),   QStringLiteral("EXCEPT"),    QStringLiteral("FINALLY"),
            QStringLiteral("WITH"),  QStringLiteral("RAISE"),     QStringLiteral("GOTO"),
        };
        return kWords.contains(upper);
    }

    // With no offset given, the error is placed at the cursor, after any white space already
    // skipped.
    [[noreturn]] void fail(const QString& reason, qsizetype at = -1)
    {
        int line = 0, column = 0;
        m_program.location(int(at < 0 ? m_i : at), line, column);
        throw ScriptError(reason, line, column);
    }

    NodePtr expression()
    {
        skipSpace();
        // Parsing continues from wherever the expression parser stopped, so the statement code
        // reads the next token, such as 'then' or ':=', from there.
        ExpressionParser parser(m_text, m_i);
        try {
            NodePtr node = parser.parseExpression();
            m_i = parser.position();
            return node;
        } catch (const ExpressionError& e) {
            // The expression parser's own offset is turned into a line and column, so the error
            // points inside the expression.
            fail(e.reason(), e.offset());
        }
    }

    // ---- declarations -----------------------------------------------------------------

    ScriptType parseType() { return parseTypeSpec().type; }

    // A type name, string[20], array of T or array[a..b] of T.
    ScriptTypeSpec parseTypeSpec()
    {
        ScriptTypeSpec spec;
        const QString word = peekIdent();
        // Rejected by name before anything is consumed, so the error is reported at the word
        // itself.
        if (word == QLatin1String("RECORD") || word == QLatin1String("SET"))
            fail(QStringLiteral("%1 types are not supported").arg(word.toLower()));
        if (takeWord("array")) {
            spec.type = ScriptType::Array;
            // Bounds are stored as unevaluated expressions. Without brackets both stay null, which
            // marks a dynamic array.
            if (take(QLatin1StringView("["))) {
                spec.low = expression();
                expect(QLatin1StringView(".."));
                spec.high = expression();
                if (take(QLatin1StringView(",")))
                    fail(QStringLiteral("arrays of more than one dimension are not supported"));
                expect(QLatin1StringView("]"));
            }
            expectWord("of");
            // "array of array of T" is refused just like "array[a..b, c..d]".
            if (peekWord("array"))
                fail(QStringLiteral("arrays of more than one dimension are not supported"));
            spec.element = parseType();
            return spec;
        }
        // Dotted names are consumed, but the type is chosen from the first segment only. For
        // example, "System.Integer" peeks as "SYSTEM" and becomes Variant.
        identifier(QStringLiteral("a type"));
        while (take(QLatin1StringView(".")))
            identifier(QStringLiteral("a type"));
        // The declared string length is skipped and not kept; the type is still String.
        if (take(QLatin1StringView("["))) // string[20]
            skipPast(QLatin1Char(']'));
        spec.type = typeNamed(word);
        return spec;
    }

    // a, b: Type [= value]; … up to the next keyword.
    void parseVariables(std::vector<ScriptVariable>& into)
    {
        // The section ends at the first reserved word, such as 'begin' or 'procedure', or at
        // anything that is not an identifier.
        while (!peekIdent().isEmpty() && !isKeyword(peekIdent())) {
            std::vector<ScriptVariable> names;
            do {
                ScriptVariable v;
                // Each name records its own offset, so messages about one variable of a group can
                // point at it.
                v.position = int(m_i);
                v.name = identifier(QStringLiteral("a variable name")).toUpper();
                names.push_back(v);
            } while (take(QLatin1StringView(",")));
            expect(QLatin1StringView(":"));
            const ScriptTypeSpec spec = parseTypeSpec();
            NodePtr initial;
            // One initial value serves the whole group: "a, b: Integer = 0;" gives both variables
            // the same node.
            if (take(QLatin1StringView("=")))
                initial = expression();
            expect(QLatin1StringView(";"));
            for (ScriptVariable& v : names) {
                v.type = spec.type;
                v.spec = spec;
                v.initial = initial;
                into.push_back(v);
            }
        }
    }

    void parseConstants()
    {
        while (!peekIdent().isEmpty() && !isKeyword(peekIdent())) {
            const QString name = identifier(QStringLiteral("a constant name")).toUpper();
            // A typed constant's type is parsed only to be skipped; the constant keeps just its
            // expression.
            if (take(QLatin1StringView(":")))
                parseType();
            expect(QLatin1StringView("="));
            // Constants declared inside routines also go into this one program-wide map, and a
            // repeated name replaces the earlier value.
            m_program.constants.insert(name, expression());
            expect(QLatin1StringView(";"));
        }
    }

    void parseRoutine()
    {
        auto routine = std::make_unique<Routine>();
        routine->position = int(m_i);
        // Whichever keyword is present decides whether the routine gets a result slot later on.
        routine->isFunction = takeWord("function");
        if (!routine->isFunction)
            expectWord("procedure");
        routine->name = identifier(QStringLiteral("a procedure name"));
        // Both a missing list and an empty "()" give no parameters.
        if (take(QLatin1StringView("(")) && !take(QLatin1StringView(")"))) {
            do {
                // var and out make every name in this group pass by reference, while const is
                // accepted and ignored.
                const bool byReference = takeWord("var") || takeWord("out");
                takeWord("const");
                std::vector<ScriptParameter> group;
                do {
                    ScriptParameter p;
                    p.name = identifier(QStringLiteral("a parameter name")).toUpper();
                    p.byReference = byReference;
                    group.push_back(p);
                } while (take(QLatin1StringView(",")));
                // A parameter with no type holds a Variant.
                ScriptType type = ScriptType::Variant;
                if (take(QLatin1StringView(":")))
                    type = parseType();
                if (take(QLatin1StringView("=")))
                    expression(); // a default: callers here always pass every argument
                for (ScriptParameter& p : group) {
                    p.type = type;
                    routine->parameters.push_back(p);
                }
            } while (take(QLatin1StringView(";")));
            expect(QLatin1StringView(")"));
        }
        // A function declared without a result type keeps Variant as its result type.
        if (routine->isFunction && take(QLatin1StringView(":")))
            routine->resultType = parseType();
        expect(QLatin1StringView(";"));
        // Only var and const sections may come before the body. A nested procedure or function
        // falls through to the 'begin' check and fails there.
        for (;;) {
            if (takeWord("var"))
                parseVariables(routine->locals);
            else if (takeWord("const"))
                parseConstants();
            else
                break;
        }
        // Slots are numbered in the order they are added. For example, "function F(a, b): Integer;
        // var t" gives A=0, B=1, T=2, and F=3 with RESULT also 3.
        auto addSlot = [&](const QString& name, ScriptType type) {
            routine->slotIndex.insert(name, int(routine->slotTypes.size()));
            routine->slotTypes.push_back(type);
        };
        for (const ScriptParameter& p : routine->parameters)
            addSlot(p.name, p.type);
        for (const ScriptVariable& v : routine->locals)
            addSlot(v.name, v.type);
        if (routine->isFunction) {
            routine->resultSlot = int(routine->slotTypes.size());
            addSlot(routine->name.toUpper(), routine->resultType);
            routine->slotIndex.insert(QStringLiteral("RESULT"), routine->resultSlot);
        }
        // The cursor already sits on 'begin' here, because the last takeWord in the loop skipped
        // the white space.
        const qsizetype bodyAt = m_i;
        expectWord("begin");
        auto body = std::make_unique<Statement>();
        body->position = int(bodyAt);
        parseStatements(body->body);
        expectWord("end");
        expect(QLatin1StringView(";"));
        routine->body = std::move(body);
        const QString upper = routine->name.toUpper();
        // Names are compared in upper case, so "Foo" and "FOO" clash. The error points at the
        // start of the later declaration, even though its body has already been parsed.
        if (m_program.routinesByName.contains(upper))
            fail(QStringLiteral("'%1' is declared twice").arg(routine->name), routine->position);
        // The map holds a plain pointer to the Routine. The pointer stays valid after the
        // unique_ptr moves into routines, because the object itself stays where it is.
        m_program.routinesByName.insert(upper, routine.get());
        m_program.routines.push_back(std::move(routine));
    }

    // ---- statements -------------------------------------------------------------------

    bool atStatementEnd()
    {
        // At any of these tokens the current statement is empty, and no error is raised.
        if (atEnd())
            return true;
        // Indexing is in range because atEnd() has just returned false.
        if (m_text[m_i] == QLatin1Char(';'))
            return true;
        const QString word = peekIdent();
        return word == QLatin1String("END") || word == QLatin1String("UNTIL")
            || word == QLatin1String("ELSE") || word == QLatin1String("EXCEPT")
            || word == QLatin1String("FINALLY");
    }

    // Statements are separated by ';', and empty ones add nothing, so "begin ; ; end" gives an
    // empty body. The first missing ';' ends the loop and leaves the closing word to the caller.
    void parseStatements(std::vector<StatementPtr>& into)
    {
        for (;;) {
            if (!atStatementEnd()) {
                if (StatementPtr s = parseStatement())
                    into.push_back(std::move(s));
            }
            if (!take(QLatin1StringView(";")))
                break;
        }
    }

    // Gives null for an empty branch, as in "if x then else y" or "while x do ;".
    StatementPtr optionalStatement() { return atStatementEnd() ? nullptr : parseStatement(); }

    StatementPtr parseStatement()
    {
        // Nesting is bounded so that no script can exhaust the stack while it is parsed or run.
        constexpr int kMaxNesting = 200;
        if (m_nesting >= kMaxNesting)
            fail(QStringLiteral("statements nested more than %1 deep").arg(kMaxNesting));
        ++m_nesting;
        // Undoes the increment on every way out of this function, including a throw from fail.
        struct Leave
        {
            int& n;
            ~Leave() { --n; }
        } leave {m_nesting};
        skipSpace();
        auto s = std::make_unique<Statement>();
        s->position = int(m_i);
        // Peeked before any keyword is taken, so the reserved-word message further down can name
        // the word that was found.
        const QString word = peekIdent();
        if (takeWord("begin")) {
            s->kind = Statement::Kind::Block;
            parseStatements(s->body);
            expectWord("end");
        } else if (takeWord("if")) {
            s->kind = Statement::Kind::If;
            s->value = expression();
            expectWord("then");
            if (StatementPtr then = optionalStatement())
                s->body.push_back(std::move(then));
            // The innermost open 'if' takes an 'else' first, so "if a then if b then x else y"
            // attaches y to the 'if b'.
            if (takeWord("else"))
                s->otherwise = optionalStatement();
        } else if (takeWord("while")) {
            s->kind = Statement::Kind::While;
            s->value = expression();
            expectWord("do");
            if (StatementPtr body = optionalStatement())
                s->body.push_back(std::move(body));
        } else if (takeWord("repeat")) {
            s->kind = Statement::Kind::Repeat;
            parseStatements(s->body);
            expectWord("until");
            s->value = expression();
        } else if (takeWord("for")) {
            s->kind = Statement::Kind::For;
            s->target = expression();
            // The loop variable must be a plain name: not parenthesised, not dotted, and not
            // indexed.
            if (s->target->type != Node::Type::Name || s->target->bracketed
                || s->target->name.contains(QLatin1Char('.')))
                fail(QStringLiteral("a loop variable expected"), s->target->position);
            expect(QLatin1StringView(":="));
            s->value = expression();
            s->downTo = takeWord("downto");
            if (!s->downTo)
                expectWord("to");
            s->limit = expression();
            expectWord("do");
            if (StatementPtr body = optionalStatement())
                s->body.push_back(std::move(body));
        } else if (takeWord("case")) {
            parseCase(*s);
        } else if (takeWord("exit")) {
            s->kind = Statement::Kind::Exit;
            if (take(QLatin1StringView("("))) {
                if (!take(QLatin1StringView(")"))) {
                    s->value = expression();
                    expect(QLatin1StringView(")"));
                }
            }
        } else if (takeWord("break")) {
            s->kind = Statement::Kind::Break;
        } else if (takeWord("continue")) {
            s->kind = Statement::Kind::Continue;
        } else if (takeWord("try")) {
            s->kind = Statement::Kind::Try;
            parseStatements(s->body);
            auto block = std::make_unique<Statement>();
            // The block's position is the offset of the 'except' or 'finally' keyword, because the
            // failed take(";") has already skipped the white space.
            block->position = int(m_i);
            if (takeWord("except")) {
                parseStatements(block->body);
                s->otherwise = std::move(block);
            } else if (takeWord("finally")) {
                parseStatements(block->body);
                s->finallyBlock = std::move(block);
            } else {
                fail(QStringLiteral("'except' or 'finally' expected"));
            }
            expectWord("end");
        } else if (takeWord("raise")) {
            s->kind = Statement::Kind::Raise;
            // A bare raise leaves value null.
            if (!atStatementEnd())
                s->value = expression();
        } else if (takeWord("with")) {
            s->kind = Statement::Kind::With;
            do {
                s->objects.push_back(expression());
            } while (take(QLatin1StringView(",")));
            expectWord("do");
            if (StatementPtr body = optionalStatement())
                s->body.push_back(std::move(body));
        } else if (isKeyword(word)) {
            fail(word == QLatin1String("GOTO")
                     ? QStringLiteral("'%1' is not supported").arg(word.toLower())
                     : QStringLiteral("statement expected before '%1'").arg(word.toLower()));
        } else {
            // The same expression becomes either the target of an assignment or a call, depending
            // on whether ':=' follows it.
            NodePtr left = expression();
            if (take(QLatin1StringView(":="))) {
                const bool assignable = left->type == Node::Type::Name
                    || left->type == Node::Type::Index || left->type == Node::Type::Member;
                if (!assignable || left->bracketed)
                    fail(QStringLiteral("cannot assign to this"), left->position);
                s->kind = Statement::Kind::Assign;
                s->target = std::move(left);
                s->value = expression();
            } else {
                // A bare name counts as a call, so a procedure with no arguments can be written
                // without parentheses.
                const bool callable = left->type == Node::Type::Call
                    || left->type == Node::Type::Name || left->type == Node::Type::Method;
                if (!callable || left->bracketed)
                    fail(QStringLiteral("statement expected"), left->position);
                s->kind = Statement::Kind::Call;
                s->target = std::move(left);
            }
            // Two simple statements with no ';' between them, as in "x := 1 y := 2", fail here.
            if (!atStatementEnd())
                fail(QStringLiteral("';' expected"));
        }
        return s;
    }

    void parseCase(Statement& s)
    {
        s.kind = Statement::Kind::Case;
        s.value = expression();
        expectWord("of");
        for (;;) {
            // Everything from 'else' up to 'end' becomes the else block, so it may hold several
            // statements.
            if (takeWord("else")) {
                auto otherwise = std::make_unique<Statement>();
                otherwise->position = int(m_i);
                parseStatements(otherwise->body);
                s.otherwise = std::move(otherwise);
                break;
            }
            if (peekWord("end"))
                break;
            CaseBranch branch;
            do {
                NodePtr first = expression();
                // A label such as "1..5" is stored as a range, while a single value leaves the
                // second node null.
                NodePtr last = take(QLatin1StringView("..")) ? expression() : nullptr;
                branch.labels.emplace_back(std::move(first), std::move(last));
            } while (take(QLatin1StringView(",")));
            expect(QLatin1StringView(":"));
            // A branch may be empty, as in "3: ;", which stores a null statement.
            branch.statement = optionalStatement();
            s.branches.push_back(std::move(branch));
            take(QLatin1StringView(";")); // optional before 'else' and 'end'
        }
        expectWord("end");
    }

    // Current depth of parseStatement calls, checked against kMaxNesting.
    int m_nesting = 0;
    ScriptProgram& m_program;
    // A reference to the program's own text, which is why the program must outlive the parser.
    const QString& m_text;
    // The one cursor shared by every parse method. Each method leaves it just past what it has
    // consumed.
    qsizetype m_i = 0;
};

} // namespace

std::shared_ptr<const ScriptProgram> parseScript(const QString& text)
{
    auto program = std::make_shared<ScriptProgram>();
    // The stored text is the comment-blanked copy, so every position and error location counts
    // offsets in it, which are the same as in the source.
    program->text = withoutComments(text);
    Parser(*program).parseProgram();
    // Each global's upper-case name maps to its index in globals. If a name is repeated, the later
    // index wins.
    for (size_t i = 0; i < program->globals.size(); ++i)
        program->globalSlots.insert(program->globals[i].name, int(i));
    return program;
}

} // namespace ReportEngine
