// A memo's text: its bracketed expressions compiled once, evaluated and formatted.

#include "layout/PreparerImpl.h"

#include "model/DisplayFormat.h"

#include <QRegularExpression>

namespace ReportEngine {

namespace {

// Finds a trailing inline format tag (#n…, #d…, #b…) outside quotes.
bool splitFormatTag(QString& expression, DisplayFormat& format)
{
    // Scans up to the second-to-last character, tracking quotes and <…> nesting. A '#' counts only
    // outside both and never at the start. For example, "Sum(x)#n%2,2f" becomes the expression
    // "Sum(x)" with a Numeric format "%2.2f" and a decimal separator of ",".
    bool inQuote = false;
    int angle = 0;
    for (qsizetype i = 0; i + 1 < expression.size(); ++i) {
        const QChar c = expression[i];
        if (c == QLatin1Char('\'')) {
            inQuote = !inQuote;
        } else if (!inQuote && c == QLatin1Char('<')) {
            ++angle;
        } else if (!inQuote && c == QLatin1Char('>') && angle > 0) {
            --angle;
        } else if (!inQuote && angle == 0 && c == QLatin1Char('#') && i > 0) {
            const QChar kind = expression[i + 1].toLower();
            if (kind != QLatin1Char('n') && kind != QLatin1Char('d') && kind != QLatin1Char('b'))
                continue;
            // Line#n… is no tag; a tag follows an expression's end.
            const QChar before = expression[i - 1];
            // A letter or digit before '#' and a letter after the kind letter mark an identifier
            // rather than a tag, except for #d.
            if (before.isLetterOrNumber() && i + 2 < expression.size()
                && expression[i + 2].isLetter() && kind != QLatin1Char('d'))
                continue;
            QString spec = expression.mid(i + 2);
            format.kind = kind == QLatin1Char('n') ? FormatKind::Numeric
                : kind == QLatin1Char('d')        ? FormatKind::DateTime
                                                  : FormatKind::Boolean;
            if (format.kind == FormatKind::Numeric && spec.startsWith(QLatin1Char('%'))) {
                // %2,2f: the comma chooses the decimal separator.
                static const QRegularExpression kComma(QStringLiteral("^%(\\d*),(\\d+)"));
                const auto m = kComma.match(spec);
                if (m.hasMatch()) {
                    format.decimalSeparator = QStringLiteral(",");
                    spec = QLatin1Char('%') + m.captured(1) + QLatin1Char('.') + m.captured(2)
                        + spec.mid(m.capturedLength());
                }
            }
            format.formatStr = spec;
            expression.truncate(i);
            return true;
        }
    }
    return false;
}

} // namespace

// Each distinct expression text is parsed once; memos with the same text share the cached node.
NodePtr Preparer::Impl::parsed(const QString& text)
{
    auto it = expressions.constFind(text);
    if (it != expressions.cend())
        return *it;
    NodePtr node = parseExpression(text);
    expressions.insert(text, node);
    return node;
}

// A memo's expression; one that holds aggregates is the memo's own, so that two memos with
// the same text (a group footer's and the summary's total) keep their own running values.
NodePtr Preparer::Impl::memoExpression(const MemoObject& memo, const QString& text)
{
    NodePtr shared = parsed(text);
    bool aggregates = false;
    // A single aggregate anywhere in the tree is enough to give the memo its own parse, cached per
    // memo and text.
    forEachAggregate(shared, [&](const NodePtr&) { aggregates = true; });
    if (!aggregates)
        return shared;
    const std::pair<const MemoObject*, QString> key(&memo, text);
    auto it = ownExpressions.constFind(key);
    if (it != ownExpressions.cend())
        return *it;
    NodePtr own = parseExpression(text);
    ownExpressions.insert(key, own);
    return own;
}

const CompiledText& Preparer::Impl::compile(const MemoObject& memo)
{
    // A memo's compiled segments are reused while its text is unchanged; an edited text is
    // recompiled and replaces the entry. For example, "Total: [Sum(x)] pcs" becomes the literal
    // "Total: ", the expression Sum(x) and the literal " pcs".
    auto it = compiled.find(&memo);
    if (it != compiled.end() && it->source == memo.text)
        return *it;
    CompiledText c;
    c.source = memo.text;
    QString open = QStringLiteral("["), close = QStringLiteral("]");
    const QStringList delimiters = memo.delimiters.split(QLatin1Char(','));
    // Custom delimiters must be exactly two non-empty parts, such as "<%,%>"; anything else keeps
    // [ and ].
    if (delimiters.size() == 2 && !delimiters[0].isEmpty() && !delimiters[1].isEmpty()) {
        open = delimiters[0];
        close = delimiters[1];
    }
    const QString& t = memo.text;
    qsizetype i = 0;
    int expressionIndex = 0;
    QString literal;
    while (i < t.size()) {
        const qsizetype start = t.indexOf(open, i);
        // With expressions disabled, the whole remaining text is literal.
        if (start < 0 || !memo.allowExpressions) {
            literal += t.mid(i);
            break;
        }
        // Matching close delimiter: nesting counted, quoted text skipped.
        qsizetype k = start + open.size();
        int depth = 1;
        bool inQuote = false;
        bool nested = false;
        while (k < t.size()) {
            if (t[k] == QLatin1Char('\'')) {
                inQuote = !inQuote;
            } else if (!inQuote && t.mid(k, open.size()) == open) {
                ++depth;
                nested = true;
                k += open.size();
                continue;
            } else if (!inQuote && t.mid(k, close.size()) == close) {
                if (--depth == 0)
                    break;
            }
            ++k;
        }
        // An opening delimiter without a match leaves the rest of the text as a literal.
        if (k >= t.size()) {
            literal += t.mid(i);
            break;
        }
        literal += t.mid(i, start - i);
        if (!literal.isEmpty()) {
            Segment s;
            s.literal = literal;
            c.segments.push_back(std::move(s));
            literal.clear();
        }
        QString inner = t.mid(start + open.size(), k - start - open.size());
        Segment s;
        s.isExpression = true;
        // expressionIndex counts every bracket, including empty ones. Each bracket takes its own
        // entry in formats, or else the memo's display format; an inline tag overrides both.
        if (expressionIndex < memo.formats.size()
            && memo.formats[expressionIndex].kind != FormatKind::Text) {
            s.format = memo.formats[expressionIndex];
            s.hasFormat = true;
        } else if (memo.displayFormat.kind != FormatKind::Text) {
            s.format = memo.displayFormat;
            s.hasFormat = true;
        }
        DisplayFormat tag;
        if (splitFormatTag(inner, tag)) {
            s.format = tag;
            s.hasFormat = true;
        }
        // Nested brackets are kept as raw text and expanded each time the memo prints. A blank
        // bracket becomes an expression segment with no node, which prints nothing.
        if (nested) {
            s.nested = inner;
        } else if (!inner.trimmed().isEmpty()) {
            try {
                s.expression = memoExpression(memo, inner);
            } catch (const ExpressionError& e) {
                throw ReportError(QStringLiteral("%1: %2").arg(memo.name, e.message()));
            }
        }
        c.segments.push_back(std::move(s));
        ++expressionIndex;
        i = k + close.size();
    }
    if (!literal.isEmpty()) {
        Segment s;
        s.literal = literal;
        c.segments.push_back(std::move(s));
    }
    return *compiled.insert(&memo, std::move(c));
}

DataSet* Preparer::Impl::findDataSet(const QString& reference) const
{
    // Datasets are first matched directly by name. The template's references are tried next, in
    // either direction between component and user name.
    if (reference.isEmpty())
        return nullptr;
    for (DataSet* ds : env.dataSets) {
        if (ds && ds->matches(reference))
            return ds;
    }
    // Through the template's list: a band may name the component, an expression the user
    // name, and the component may be written with its owner.
    for (const DataSetRef& ref : report.datasets) {
        const bool named = ref.dataSetName.compare(reference, Qt::CaseInsensitive) == 0
            || ref.dataSet.compare(reference, Qt::CaseInsensitive) == 0;
        if (!named)
            continue;
        for (DataSet* ds : env.dataSets) {
            if (ds && (ds->matches(ref.dataSet) || ds->matches(ref.dataSetName)))
                return ds;
        }
    }
    return nullptr;
}

QString Preparer::Impl::formatValue(const Value& v, const Segment& s, const MemoObject& memo)
{
    // hideZeros blanks numeric zeros but never dates, even when they are numeric.
    if (memo.hideZeros && v.isNumeric() && v.type() != Value::Type::Date && v.toDouble() == 0)
        return {};
    if (s.hasFormat)
        return applyDisplayFormat(s.format, v, env.settings);
    return v.toString(env.settings);
}

// Inner brackets are evaluated as text and the result is parsed as a new expression. For example,
// if [Name] yields "Price", then "[[Name]]" evaluates Price. Inner values ignore display formats,
// and the depth limit stops runaway nesting.
QString Preparer::Impl::expandNested(const QString& inner, const MemoObject& memo, int depth)
{
    if (depth > kMaxNesting)
        throw ReportError(QStringLiteral("%1: expressions nested too deeply").arg(memo.name));
    // Expand the inner brackets first, then evaluate what they produced.
    MemoObject scratch;
    scratch.name = memo.name;
    scratch.text = inner;
    QString expanded;
    for (const Segment& s : compileScratch(scratch)) {
        if (!s.isExpression)
            expanded += s.literal;
        else if (!s.nested.isEmpty())
            expanded += expandNested(s.nested, memo, depth + 1);
        else if (s.expression)
            expanded += evaluate(*s.expression, q).toString(env.settings);
    }
    if (expanded.trimmed().isEmpty())
        return {};
    return evaluate(*parsed(expanded), q).toString(env.settings);
}

std::vector<Segment> Preparer::Impl::compileScratch(const MemoObject& scratch)
{
    // compile caches by address, and the scratch memo is a local object. Its segments are copied
    // out and the entry is removed, so no entry outlives the object.
    const CompiledText& c = compile(scratch);
    std::vector<Segment> segments = c.segments;
    compiled.remove(&scratch);
    return segments;
}

QString Preparer::Impl::memoText(MemoObject& memo)
{
    // A memo with no text but a data field prints that field, formatted with the memo's display
    // format.
    if (memo.text.isEmpty() && !memo.dataField.isEmpty()) {
        const Value v = q.fieldValue(memo.dataSetName, memo.dataField);
        Segment s;
        s.hasFormat = memo.displayFormat.kind != FormatKind::Text;
        s.format = memo.displayFormat;
        return formatValue(v, s, memo);
    }
    const CompiledText& c = compile(memo);
    QString out;
    for (const Segment& s : c.segments) {
        if (!s.isExpression) {
            out += s.literal;
        } else if (!s.nested.isEmpty()) {
            out += expandNested(s.nested, memo, 0);
        } else if (s.expression) {
            // Expression, script and limit errors are rethrown as they are; any other ReportError
            // gains the memo's name.
            try {
                out += formatValue(evaluate(*s.expression, q), s, memo);
            } catch (const ExpressionError&) {
                throw;
            } catch (const ScriptError&) {
                throw;
            } catch (const LimitError&) {
                throw;
            } catch (const ReportError& e) {
                throw ReportError(QStringLiteral("%1: %2").arg(memo.name, e.message()));
            }
        }
    }
    return out;
}

bool Preparer::Impl::evaluateCondition(const QString& text)
{
    // An empty or blank condition counts as true, so an unset filter lets every row through.
    if (text.trimmed().isEmpty())
        return true;
    return evaluate(*parsed(text), q).toBool();
}

} // namespace ReportEngine
