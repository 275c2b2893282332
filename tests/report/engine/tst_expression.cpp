/*
 * Checks the expression parser, the evaluator and the formatting helpers against fixed inputs.
 * TableContext answers the evaluator's requests for dataset fields, names and aggregate results
 * from hash tables. Each evaluation test parses text with parseExpression, evaluates the tree
 * against that context and renders the Value with its FormatSettings. The other tests call
 * compareValues, formatDelphi, formatMaskText and applyDisplayFormat directly. Rejected input is
 * checked through the offset and message of ExpressionError.
 */
#include "report/engine/model/DisplayFormat.h"
#include "report/engine/script/Expression.h"

#include <QDateTime>
#include <QtTest>

using namespace ReportEngine;

namespace {

// Fields of one dataset "DS" (and "SQL Mestre"), variables and names answered from tables.
class TableContext : public EvalContext
{
public:
    // Keyed by dataset, a dot and the field name, matched case for case. A missing key yields a
    // default Value, which the null tests rely on.
    QHash<QString, Value> fields;
    // Keyed in upper case: nameValue upper-cases the name asked for, so <UserName> finds USERNAME.
    QHash<QString, Value> names;
    FormatSettings settings;

    Value fieldValue(const QString& dataSet, const QString& field) override
    {
        return fields.value(dataSet + QLatin1Char('.') + field);
    }
    // The bool argument is ignored here.
    Value nameValue(const QString& name, bool) override { return names.value(name.toUpper()); }
    // Every aggregate answers 42, so a plain function taken for an aggregate would show up as 42.
    Value aggregateValue(const Node&) override { return Value(42.0); }
    const FormatSettings& formatSettings() const override { return settings; }
};

// Turns calendar parts into a Delphi date number, for Value::date and date arithmetic.
double date(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return toDelphiDate(QDateTime(QDate(y, m, d), QTime(h, n, s)));
}

} // namespace

class TestExpression : public QObject
{
    Q_OBJECT

private slots:
    void evaluates_data();
    void evaluates();
    void rejectsBrokenExpressions_data();
    void rejectsBrokenExpressions();
    void parsesAggregates();
    void comparesValues_data();
    void comparesValues();
    void formatsDelphi_data();
    void formatsDelphi();
    void formatsMaskText_data();
    void formatsMaskText();
    void appliesDisplayFormats();
};

void TestExpression::evaluates_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::newRow("precedence") << "1 + 2 * 3" << "7";
    QTest::newRow("parentheses") << "(1 + 2) * 3" << "9";
    QTest::newRow("float division") << "7 / 2" << "3.5";
    QTest::newRow("div mod") << "IntToStr(7 div 2) + ',' + IntToStr(7 mod 2)" << "3,1";
    QTest::newRow("unary minus") << "-2 * -3" << "6";
    // Two quotes inside a quoted string stand for one, so '''' is a lone apostrophe.
    QTest::newRow("string concat") << "'a' + 'b' + ''''" << "ab'";
    // #65 appends the character with decimal code 65 and #$42 the one with hex code 42, with no
    // operator between the parts.
    QTest::newRow("char codes") << "'a'#65#$42" << "aAB";
    // QTY is stored as the text 3, yet + with a number adds numerically: 3 + 1 = 4.
    QTest::newRow("number text adds as number") << "<DS.\"QTY\"> + 1" << "4";
    QTest::newRow("comparison chain") << "(1 < 2) and (2 >= 2) and not (1 = 2) and (3 <> 4)" << "True";
    // and binds before =, so this reads as 1 = (1 and 2), which is False.
    QTest::newRow("pascal precedence") << "1 = 1 and 2" << "False";
    // The first > closes the field name and the second compares, so it reads as 3 > 2.
    QTest::newRow("field with >") << "<DS.\"QTY\">>2" << "True";
    QTest::newRow("bare field") << "DS.\"NAME\"" << "Falafel";
    // A dataset name with a blank is read up to the dot without brackets.
    QTest::newRow("dataset with blanks") << "SQL Mestre.\"NUMERO\"" << "77";
    QTest::newRow("field name with blanks") << "<DS.\"Length (cm)\">" << "12.5";
    QTest::newRow("variable") << "<UserName>" << "Nancy";
    QTest::newRow("guid name") << "<D93C7E89-AEAD-442C-924B-585818AB7008>" << "guid value";
    QTest::newRow("page#") << "[Page#]" << "3";
    QTest::newRow("system name argument") << "IntToStr(<Line> * 2)" << "10";
    QTest::newRow("iif nested") << "IIF(<DS.\"QTY\"> > 5, 'big', IIF(<DS.\"QTY\"> > 2, 'mid', 'small'))" << "mid";
    // The branch not chosen is never evaluated. 1 / 0 on its own throws, as the end of
    // rejectsBrokenExpressions shows.
    QTest::newRow("iif lazy") << "IIF(True, 1, 1 / 0)" << "1";
    // The 0 digits force two decimals, the # digits drop when zero, and the leading comma asks for
    // thousands separators: 1234.5 becomes 1,234.50.
    QTest::newRow("formatfloat") << "FormatFloat(',0.00##', 1234.5)" << "1,234.50";
    // In this pattern mm is the month and nn the minutes.
    QTest::newRow("formatdatetime") << "FormatDateTime('dd/mm/yyyy hh:nn', <DS.\"WHEN\">)" << "05/03/2024 14:07";
    QTest::newRow("datetostr") << "DateToStr(<DS.\"WHEN\">)" << "05/03/2024";
    QTest::newRow("formatmasktext") << "FormatMaskText('99.999-999;0; ', '12345678')" << "12.345-678";
    QTest::newRow("trim length") << "Length(Trim('  abc '))" << "3";
    QTest::newRow("uppercase copy pos") << "UpperCase(Copy('falafel', 1, 3)) + IntToStr(Pos('l', 'falafel'))" << "FAL3";
    // Round sends halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("round half even") << "IntToStr(Round(2.5)) + IntToStr(Round(3.5))" << "24";
    QTest::newRow("format") << "Format('%2.2f', [3.14159])" << "3.14";
    QTest::newRow("string compare") << "'abc' < 'abd'" << "True";
    // A missing field is null and adds as empty text.
    QTest::newRow("null is empty") << "<DS.\"MISSING\"> + 'x'" << "x";
    // Adding 1 to a date value moves it one day forward.
    QTest::newRow("date arithmetic") << "FormatDateTime('dd/mm', <DS.\"WHEN\"> + 1)" << "06/03";
    QTest::newRow("qualified name") << "Report.Variables" << "";
    // Text in braces is a comment and is skipped.
    QTest::newRow("pascal comment") << "1 + { two } 2" << "3";
}

void TestExpression::evaluates()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    TableContext context;
    context.fields.insert(QStringLiteral("DS.QTY"), Value(QStringLiteral("3")));
    context.fields.insert(QStringLiteral("DS.NAME"), Value(QStringLiteral("Falafel")));
    context.fields.insert(QStringLiteral("DS.Length (cm)"), Value(12.5));
    context.fields.insert(QStringLiteral("DS.WHEN"), Value::date(date(2024, 3, 5, 14, 7)));
    context.fields.insert(QStringLiteral("SQL Mestre.NUMERO"), Value(qint64(77)));
    context.names.insert(QStringLiteral("USERNAME"), Value(QStringLiteral("Nancy")));
    context.names.insert(QStringLiteral("D93C7E89-AEAD-442C-924B-585818AB7008"),
                         Value(QStringLiteral("guid value")));
    context.names.insert(QStringLiteral("PAGE#"), Value(qint64(3)));
    context.names.insert(QStringLiteral("LINE"), Value(qint64(5)));
    // Parses once, evaluates against the filled context and renders with that context's settings.
    const NodePtr node = parseExpression(expression);
    QCOMPARE(evaluate(*node, context).toString(context.settings), expected);
}

void TestExpression::rejectsBrokenExpressions_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("position");
    // position is the zero-based offset where parsing fails. At the end of input it equals the
    // length, as 6 does for (1 + 2.
    QTest::newRow("open parenthesis") << "(1 + 2" << 6;
    QTest::newRow("trailing operator") << "1 +" << 3;
    QTest::newRow("open string") << "'abc" << 4;
    QTest::newRow("open bracket name") << "<DS.\"F\"" << 7;
    // The error lands on the second number, at offset 2.
    QTest::newRow("stray text") << "1 2" << 2;
    // The failure is reported at offset 200, inside the run of 500 parentheses rather than at its
    // end.
    QTest::newRow("deep nesting") << QString(500, QLatin1Char('(')) + "1" << 200;
}

void TestExpression::rejectsBrokenExpressions()
{
    QFETCH(QString, expression);
    QFETCH(int, position);
    // QFAIL returns from the test, so the division check below runs only when the row throws as
    // expected.
    try {
        parseExpression(expression);
        QFAIL("no error");
    } catch (const ExpressionError& e) {
        QCOMPARE(e.offset(), position);
        // The message shows the position one-based, so offset 6 prints as position 7, followed by
        // a quote.
        const QString where = QStringLiteral(" at position %1 of \"").arg(position + 1);
        QVERIFY2(e.message().startsWith(e.reason() + where), qPrintable(e.message()));
    }
    // Division by zero is an evaluation error.
    TableContext context;
    QVERIFY_THROWS_EXCEPTION(ReportError, evaluate(*parseExpression(QStringLiteral("1/0")), context));
}

void TestExpression::parsesAggregates()
{
    // SUM takes an expression, a band name and a flags number. Only the expression stays in args,
    // while band and flags get their own members. COUNT's sole argument is read as its band.
    const NodePtr sum = parseExpression(QStringLiteral("SUM(<DS.\"A\"> * 2, MasterData1, 3) + COUNT(Footer1)"));
    QList<const Node*> found;
    // Aggregates are visited left to right, SUM before COUNT, as the indices below expect.
    forEachAggregate(sum, [&](const NodePtr& n) { found.append(n.get()); });
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0]->name, QStringLiteral("SUM"));
    QCOMPARE(found[0]->band, QStringLiteral("MasterData1"));
    QCOMPARE(found[0]->flags, 3);
    QCOMPARE(found[0]->args.size(), size_t(1));
    QCOMPARE(found[1]->name, QStringLiteral("COUNT"));
    QCOMPARE(found[1]->band, QStringLiteral("Footer1"));
    // MAX of two values is a plain function.
    TableContext context;
    // Were MAX(2, 5) taken as an aggregate, the context would answer 42.
    QCOMPARE(evaluate(*parseExpression(QStringLiteral("MAX(2, 5)")), context).toString(), QStringLiteral("5"));
}

// Lets ValueOrder serve as a QTest data column type.
Q_DECLARE_METATYPE(ReportEngine::ValueOrder)

void TestExpression::comparesValues_data()
{
    QTest::addColumn<QVariant>("a"); // an invalid variant is null
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<ValueOrder>("order");
    QTest::addColumn<int>("expected"); // -1, 0 or 1
    const QVariant null;
    const QVariant ten = QStringLiteral("10"), nine = QStringLiteral("9");
    const QVariant blank = QStringLiteral(""), minusThree = QStringLiteral("-3");
    const QVariant a = QStringLiteral("a"), b = QStringLiteral("b");
    const ValueOrder ops = ValueOrder::Operators, agg = ValueOrder::Aggregates;
    const ValueOrder labels = ValueOrder::CaseLabels, headers = ValueOrder::Headers;
    // Operators compare two texts as texts, so 10 sorts before 9. Against a number, text that
    // reads as a number is compared as one, and a word sorts after the number.
    QTest::newRow("operators: texts as texts") << ten << nine << ops << -1;
    QTest::newRow("operators: text read against a number") << QVariant(10) << nine << ops << 1;
    QTest::newRow("operators: word against a number") << QVariant(5) << a << ops << -1;
    // A null takes the other side's kind. Against numbers it is zero, so above -5; against texts
    // it is empty, so below -3.
    QTest::newRow("operators: null is zero against numbers") << null << QVariant(-5) << ops << 1;
    QTest::newRow("operators: null is empty against texts") << null << minusThree << ops << -1;
    QTest::newRow("operators: nulls are equal") << null << null << ops << 0;
    // Aggregates read texts as numbers where they can and blank and null as zero, and fall back to
    // text comparison for words.
    QTest::newRow("aggregates: texts as numbers") << ten << nine << agg << 1;
    QTest::newRow("aggregates: blank text is zero") << blank << minusThree << agg << 1;
    QTest::newRow("aggregates: null is zero") << null << minusThree << agg << 1;
    QTest::newRow("aggregates: words as texts") << b << a << agg << 1;
    // Case labels compare numbers and Booleans numerically, true above 0, but never read text: 5
    // sorts before the text 5.0. Null, as empty, sorts before -5.
    QTest::newRow("case labels: numbers") << QVariant(2) << QVariant(10.5) << labels << -1;
    QTest::newRow("case labels: Boolean is a number") << QVariant(true) << QVariant(0) << labels << 1;
    QTest::newRow("case labels: text is not read") << QVariant(5) << QVariant("5.0") << labels << -1;
    QTest::newRow("case labels: null is empty") << null << QVariant(-5) << labels << -1;
    // Headers read text as a number even with blanks around it, so 2 is below 10. Blank text is no
    // number and sorts before -3 as text.
    QTest::newRow("headers: texts as numbers") << ten << nine << headers << 1;
    QTest::newRow("headers: numbers with blanks") << QVariant(" 2 ") << ten << headers << -1;
    QTest::newRow("headers: blank is no number") << blank << minusThree << headers << -1;
    QTest::newRow("headers: words") << b << a << headers << 1;
}

void TestExpression::comparesValues()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(ValueOrder, order);
    QFETCH(int, expected);
    const int c
        = compareValues(Value::fromVariant(a), Value::fromVariant(b), FormatSettings(), order);
    // Reduces the result to its sign, so any magnitude matches the -1, 0 or 1 column.
    QCOMPARE((c > 0) - (c < 0), expected);
}

void TestExpression::formatsDelphi_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    // n adds thousands separators. %2.0n rounds 1234.5 up to 1,235, unlike Round's halves to even.
    QTest::newRow("%2.2n") << "%2.2n" << 1234567.891 << "1,234,567.89";
    QTest::newRow("%2.0n") << "%2.0n" << 1234.5 << "1,235";
    QTest::newRow("%2.2f") << "%2.2f" << -3.14159 << "-3.14";
    // A comma in the precision part makes the comma the decimal mark.
    QTest::newRow("%2,2f comma") << "%2,2f" << 3.14159 << "3,14";
    QTest::newRow("%g") << "%g" << 0.5 << "0.5";
    // For d the precision is a minimum digit count padded with zeros: 42 becomes 00000042.
    QTest::newRow("%8.8d") << "%8.8d" << 42.0 << "00000042";
    // m prefixes the currency string, set to SAR by the test's settings.
    QTest::newRow("%2.2m") << "%2.2m" << 1500.0 << "SAR 1,500.00";
    QTest::newRow("text around") << "Total: %.1f kg" << 2.25 << "Total: 2.3 kg";
    // The width pads on the left to six characters: three blanks, then 2.0.
    QTest::newRow("width") << "%6.1f|" << 2.0 << "   2.0|";
    // Rounding to 0.00 drops the minus sign.
    QTest::newRow("minus zero") << "%2.2f" << -0.001 << "0.00";
}

void TestExpression::formatsDelphi()
{
    QFETCH(QString, pattern);
    QFETCH(double, value);
    QFETCH(QString, expected);
    FormatSettings settings;
    settings.currencyString = QStringLiteral("SAR ");
    QCOMPARE(formatDelphi(pattern, Value(value), settings), expected);
}

void TestExpression::formatsMaskText_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // Masks have three ;-separated parts: the pattern, a literal flag and the fill character. With
    // 0 the value holds only the digits and the literals are inserted; with 1 the value already
    // holds them.
    QTest::newRow("cnpj") << "!99.999.999/9999-99;0;_" << "12345678000195" << "12.345.678/0001-95";
    // Six digits fill (11) 9876, and the four missing positions show the fill character _.
    QTest::newRow("short value") << "(99) 9999-9999;0;_" << "119876" << "(11) 9876-____";
    QTest::newRow("literals kept") << "99-99;1;_" << "12-34" << "12-34";
    // > upper-cases the letters that follow.
    QTest::newRow("upper") << ">LL-000;0; " << "ab123" << "AB-123";
}

void TestExpression::formatsMaskText()
{
    QFETCH(QString, mask);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(formatMaskText(mask, value), expected);
}

void TestExpression::appliesDisplayFormats()
{
    FormatSettings settings;
    // The third member gives the decimal mark, here a comma, while the settings supply a dot as
    // thousands separator: 1234.5 prints as 1.234,50.
    DisplayFormat numeric {FormatKind::Numeric, QStringLiteral("%2.2n"), QStringLiteral(",")};
    settings.thousandSeparator = QLatin1Char('.');
    QCOMPARE(applyDisplayFormat(numeric, Value(1234.5), settings), QStringLiteral("1.234,50"));
    // Text that is no number is shown as it is.
    QCOMPARE(applyDisplayFormat(numeric, Value(QStringLiteral("PRICE 1")), settings), QStringLiteral("PRICE 1"));
    // Text that parses as a number is formatted like one: 12.5 becomes 12,50.
    QCOMPARE(applyDisplayFormat(numeric, Value(QStringLiteral("12.5")), settings), QStringLiteral("12,50"));
    DisplayFormat dates {FormatKind::DateTime, QStringLiteral("yyyy-mm-dd"), {}};
    QCOMPARE(applyDisplayFormat(dates, Value::date(date(2024, 3, 5)), settings), QStringLiteral("2024-03-05"));
    // Date text in ISO form is parsed and formatted as a date.
    QCOMPARE(applyDisplayFormat(dates, Value(QStringLiteral("2024-03-05T10:00:00")), settings), QStringLiteral("2024-03-05"));
    // The Boolean pattern lists the false text, then the true text.
    DisplayFormat boolean {FormatKind::Boolean, QStringLiteral("No,Yes"), {}};
    QCOMPARE(applyDisplayFormat(boolean, Value(true), settings), QStringLiteral("Yes"));
    // A null value prints as empty text.
    QCOMPARE(applyDisplayFormat(numeric, Value(), settings), QString());
}

// QTEST_MAIN builds main for this class. The moc include serves the Q_OBJECT class declared in
// this file.
QTEST_MAIN(TestExpression)
#include "tst_expression.moc"
