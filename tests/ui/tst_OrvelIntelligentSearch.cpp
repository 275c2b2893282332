/*
 * Exercises the expression tokenizer TOrvelToken and the matcher TOrvelIntelligentMatch with
 * data-driven Qt tests. Tokenizer rows compare the items an expression splits into, printed by
 * describe, and the errors reported through the callback as "code@position". Match rows run one
 * expression against one text under a chosen combination of AND or OR, case sensitivity, numbers
 * compared as text, and locale. An error reaches the caller either through a callback or, when no
 * callback is set, as a thrown SearchExpressionError. ErrorLog collects the callback form so that
 * errors from the key and from the match can be checked separately.
 */
#include "ui/uOrvelIntelligentSearch.h"

#include <QLocale>
#include <QStringList>
#include <QTest>

namespace {

// Rows name their locale as text; "C" maps to QLocale::c(), and any other name goes to QLocale's
// name constructor.
QLocale localeNamed(const QString& name)
{
    return name == u"C" ? QLocale::c() : QLocale(name);
}

// Items as "w(text)", "n(value)" or the operator character, blank separated.
QString describe(const QList<TOrvelTokenItem>& items)
{
    QStringList parts;
    for (const TOrvelTokenItem& item : items) {
        // Word and number items print their values. For any other item the type code is the
        // operator character itself, so "10..20" prints as "n(10) . n(20)".
        if (item.iType == kOrvelWord)
            parts << QStringLiteral("w(%1)").arg(item.valuString);
        else if (item.iType == kOrvelNumber)
            parts << QStringLiteral("n(%1)").arg(item.valuNumeric);
        else
            parts << QString(QChar(item.iType));
    }
    return parts.join(u' ');
}

// Records errors as "code@position".
struct ErrorLog
{
    QStringList entries;
    // The lambda captures this, so each error is appended to this log's entries.
    TOrvelToken::ErrorCallback callback()
    {
        return [this](int errIndex, int errType) {
            entries << QStringLiteral("%1@%2").arg(errType).arg(errIndex);
        };
    }
    // Returns the errors gathered since the last take and clears them, so each comparison sees the
    // errors of one step only.
    QString take()
    {
        const QString result = entries.join(u',');
        entries.clear();
        return result;
    }
};

} // namespace

// Each private slot is a test function, and each name_data slot supplies the rows for the slot of
// the same name.
class TestOrvelIntelligentSearch : public QObject
{
    Q_OBJECT

private slots:
    void tokenizer_data();
    void tokenizer();
    void isMatch_data();
    void isMatch();
    void errors_data();
    void errors();
    void errorsRaiseWithoutCallback();
};

// Error positions are 1-based columns of the offending character. In "a!!b" the second "!" is
// column 3, giving "2@3"; in "1...2" the third dot is column 4. Items before an error are kept and
// the rest are dropped. A minus is kept as an item and also signs the number after it, so "5-10"
// gives n(-10).
void TestOrvelIntelligentSearch::tokenizer_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("errors");

    // clang-format off
    QTest::newRow("word") << "abc" << "w(abc)" << "";
    QTest::newRow("blanks belong to the word") << " a b " << "w( a b )" << "";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("range has one dot item") << "10..20" << "n(10) . n(20)" << "";
    QTest::newRow("decimal point") << "12.5" << "n(12.5)" << "";
    QTest::newRow("leading minus is the sign") << "-5" << "- n(-5)" << "";
    QTest::newRow("minus after a word") << "a-5" << "w(a) - n(-5)" << "";
    QTest::newRow("minus between numbers") << "5-10" << "n(5) - n(-10)" << "";
    QTest::newRow("less than negative") << "<-3" << "< - n(-3)" << "";
    QTest::newRow("negated comparison") << "!<5" << "! < n(5)" << "";
    QTest::newRow("fraction after a word") << "a.5" << "w(a) . n(0.5)" << "";
    QTest::newRow("leading dot is skipped") << ".5" << ". n(5)" << "";
    QTest::newRow("second fraction is a word") << "a.5-.6" << "w(a) . n(0.5) - . w(.6)" << "";
    QTest::newRow("digits split words") << "abc12def" << "w(abc) n(12) w(def)" << "";
    QTest::newRow("quoted words") << "\"x y\",\"z\""
                                  << "\" w(x y) \" , \" w(z) \"" << "";
    QTest::newRow("separators") << "x:12/3" << "w(x) : n(12) / n(3)" << "";
    QTest::newRow("trailing point") << "12." << "n(12)" << "";
    QTest::newRow("trailing point after fraction") << "1.5." << "n(1.5)" << "";
    QTest::newRow("point before minus") << "1.-2" << "n(1) - n(-2)" << "";
    QTest::newRow("several points make a word") << "12.10.2026" << "w(12.10.2026)" << "";
    QTest::newRow("pair error keeps earlier items") << "a!!b" << "w(a) !" << "2@3";
    QTest::newRow("three points") << "1...2" << "n(1) ." << "2@4";
    QTest::newRow("range to a negative") << "1..-2" << "n(1) ." << "2@4";
    QTest::newRow("comma then point") << "a,." << "w(a) ," << "2@3";
    QTest::newRow("double comparison") << "ab<<3" << "w(ab) <" << "2@4";
    // clang-format on
}

void TestOrvelIntelligentSearch::tokenizer()
{
    QFETCH(QString, expression);
    QFETCH(QString, items);
    QFETCH(QString, errors);

    // The C locale fixes the decimal point to "." whatever the system locale is.
    TOrvelToken token(QLocale::c());
    ErrorLog log;
    token.setErrorCallback(log.callback());
    token.Analyze(expression);
    QCOMPARE(describe(token.tItems()), items);
    QCOMPARE(log.take(), errors);
    // sentence() gives back the expression as it was passed, whether or not it had errors.
    QCOMPARE(token.sentence(), expression);
}

// Columns are expression, text, AND instead of OR, case sensitivity, numbers compared as text,
// locale name, and expected result.
void TestOrvelIntelligentSearch::isMatch_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("all"); // mtAND instead of mtOR
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("numAsText");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("expected");

    // Trailing arguments default to OR, case ignored, numbers read as numbers, and the C locale.
    auto row = [](const char* name, const QString& expression, const QString& text, bool expected,
                  bool all = false, bool caseSensitive = false, bool numAsText = false,
                  const char* locale = "C") {
        QTest::newRow(name) << expression << text << all << caseSensitive << numAsText
                            << QString::fromLatin1(locale) << expected;
    };

    row("word contained", "abc", "xxabcxx", true);
    row("word ignores case", "abc", "xABCx", true);
    row("word case sensitive", "abc", "xABCx", false, false, true);
    row("word missing", "abc", "xabx", false);
    // Case folding covers only A to Z, so accented capitals stay distinct from their lower-case
    // forms.
    row("folding is A to Z only", "\u00e9t\u00e9", "\u00c9T\u00c9", false);
    row("word with blanks", "a b", "xa by", true);
    row("negated word, other text", "!abc", "xyz", true);
    row("negated word, containing text", "!abc", "xabcx", false);
    row("range low end", "10..20", "10", true);
    row("range inside", "10..20", "15.5", true);
    row("range high end", "10..20", "20", true);
    row("range above", "10..20", "21", false);
    row("range below", "10..20", "9.99", false);
    row("range on a word", "10..20", "abc", false);
    // A numeric term finds no hit in text that is not a number, and negating the term does not
    // turn that into a hit.
    row("negated range on a word has no hit", "!10..20", "abc", false);
    row("negated range outside", "!10..20", "25", true);
    row("equal number", "12", "12.0", true);
    // A numeric key reads the whole text as one number, so "abc12" is not a number; "1e1" below
    // reads as 10.
    row("number is not text", "12", "abc12", false);
    row("blanks around a number", "15", " 15 ", true);
    row("exponent in the text", "10", "1e1", true);
    row("less than", "<5", "4", true);
    row("less than negative text", "<5", "-1", true);
    row("less than equal", "<5", "5", false);
    row("less than on a word", "<5", "abc", false);
    row("greater than negative", ">-3", "-2", true);
    row("greater than negative, zero", ">-3", "0", true);
    row("greater than negative, equal", ">-3", "-3", false);
    row("less than negative", "<-3", "-4", true);
    row("less than negative, above", "<-3", "-2", false);
    row("quoted equal", "\"abc\"", "abc", true);
    row("quoted ignores case", "\"abc\"", "ABC", true);
    row("quoted case sensitive", "\"abc\"", "ABC", false, false, true);
    row("quoted longer text", "\"abc\"", "abcd", false);
    row("quoted inner text", "\"abc\"", "xabc", false);
    row("and, both", "a,b", "xbya", true, true);
    row("and, one", "a,b", "xa", false, true);
    row("or, first", "a,b", "xa", true);
    row("or, second", "a,b", "xb", true);
    row("or, neither", "a,b", "xc", false);
    row("operator after a word is skipped", "abc!def", "abcdef", true, true);
    row("negation runs on past a word", "!abc,def", "xyz", true, true);
    row("negation runs on past a word, hit", "!abc,def", "def", false, true);
    row("comma ends negation after a number", "!5,abc", "abc", true);
    // "!5" gets no hit on "abc" because it is a numeric term. That fails the AND, while OR still
    // passes on "abc".
    row("numeric term counts in and", "!5,abc", "abc", false, true);
    // With no terms, OR finds nothing to match and AND finds nothing that fails.
    row("empty expression, or", "", "abc", false);
    row("empty expression, and", "", "abc", true, true);
    row("open range", "5..x", "5", false);
    row("numbers as text, word", "12", "abc12", true, false, false, true);
    row("numbers as text, number", "12", "112.5", true, false, false, true);
    // With numbers as text, the key "12.50" is searched for in its shortest form, "12.5".
    row("numbers as text, shortest form", "12.50", "x12.5y", true, false, false, true);
    row("numbers as text, missing", "12", "abc", false, false, false, true);
    row("trailing point is the number", "12.", "12", true);
    row("several points search text", "12.10.2026", "due 12.10.2026", true);
    row("group separators are not numbers", ">1000", "1,234", false, false, false, false, "en_US");
    row("comma locale reads text", "10..20", "15,5", true, false, false, false, "de_DE");
    row("comma locale, point text", "10..20", "15.5", false, false, false, false, "de_DE");
    row("comma locale, point in key", "1.5", "1,5", true, false, false, false, "de_DE");
    // In de_DE the "," still separates terms, so "1,5" is two terms and the text "5" matches the
    // second one.
    row("comma locale, comma in key", "1,5", "5", true, false, false, false, "de_DE");
    row("comma locale, numbers as text", "12.5", "sum 12,5", true, false, false, true, "de_DE");
    // Text written in the locale's own digits is read as a number and tested against the range.
    row("arabic digits", "10..20", "\u0661\u0665", true, false, false, false, "ar_SA");
}

void TestOrvelIntelligentSearch::isMatch()
{
    QFETCH(QString, expression);
    QFETCH(QString, text);
    QFETCH(bool, all);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, numAsText);
    QFETCH(QString, locale);
    QFETCH(bool, expected);

    TOrvelIntelligentMatch match(QString(), localeNamed(locale));
    // An empty callback stops errors from being thrown, so invalid rows simply return their
    // result.
    match.setErrorCallback([](int, int) {});
    match.SetSearchKey(expression);
    // Options set after the key take effect at the next test.
    match.SetMatchType(all ? MatchType::mtAND : MatchType::mtOR);
    match.SetCaseSensitive(caseSensitive);
    match.SetSearchNumAsText(numAsText);
    QCOMPARE(match.IsMatch(text), expected);
    // testedText() holds the last text passed to IsMatch.
    QCOMPARE(match.testedText(), text);
}

// keyErrors come from SetSearchKey and matchErrors from IsMatch. Codes 3 to 6 appear only while
// matching, several of them at position -1.
void TestOrvelIntelligentSearch::errors_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keyErrors");
    QTest::addColumn<QString>("matchErrors");
    QTest::addColumn<bool>("expected");

    // clang-format off
    QTest::newRow("valid") << "abc" << "abc" << "" << "" << true;
    QTest::newRow("pair error, earlier items still match") << "a!!b" << "xa" << "2@3" << ""
                                                           << true;
    QTest::newRow("not a pair twice") << "!!" << "x" << "2@2" << "" << false;
    QTest::newRow("open range") << "5..x" << "5" << "" << "3@-1" << false;
    QTest::newRow("range without end") << "5.." << "5" << "" << "3@-1" << false;
    QTest::newRow("pair error, then open range") << "1..-2" << "1" << "2@4" << "3@-1" << false;
    QTest::newRow("stray dot") << ".5" << "5" << "" << "4@1" << false;
    QTest::newRow("stray dot after minus") << "-." << "x" << "" << "4@1" << false;
    QTest::newRow("comparison with a word") << "<x" << "1" << "" << "5@2" << false;
    QTest::newRow("comparison alone") << ">" << "1" << "" << "5@2" << false;
    QTest::newRow("comparison with a minus only") << "<-" << "1" << "" << "5@2" << false;
    QTest::newRow("unclosed quote") << "\"abc" << "abc" << "" << "6@-1" << false;
    QTest::newRow("quoted number") << "\"12\"" << "12" << "" << "6@-1" << false;
    // An error during matching makes the result false even though "abc" matched the first term.
    QTest::newRow("term before the error counts not") << "abc,5..x" << "abc" << "" << "3@-1"
                                                       << false;
    // clang-format on
}

void TestOrvelIntelligentSearch::errors()
{
    QFETCH(QString, expression);
    QFETCH(QString, text);
    QFETCH(QString, keyErrors);
    QFETCH(QString, matchErrors);
    QFETCH(bool, expected);

    TOrvelIntelligentMatch match(QString(), QLocale::c());
    ErrorLog log;
    match.setErrorCallback(log.callback());
    match.SetSearchKey(expression);
    QCOMPARE(log.take(), keyErrors);
    // After a new key, Errors equals the number of errors the key reported.
    QCOMPARE(match.Errors, keyErrors.isEmpty() ? 0 : int(keyErrors.count(u',') + 1));

    QCOMPARE(match.IsMatch(text), expected);
    QCOMPARE(log.take(), matchErrors);
    // IsMatch restarts the count: for "1..-2" Errors ends at 1, even though the key also reported
    // one error.
    QCOMPARE(match.Errors, matchErrors.isEmpty() ? 0 : 1);

    // Each test and each new key start counting afresh.
    match.SetSearchKey(QStringLiteral("abc"));
    QCOMPARE(match.Errors, 0);
}

// Without a callback, each error throws SearchExpressionError carrying its column and type. Errors
// is still counted, and the items before the error still match.
void TestOrvelIntelligentSearch::errorsRaiseWithoutCallback()
{
    TOrvelIntelligentMatch match(QString(), QLocale::c());
    try {
        match.SetSearchKey(QStringLiteral("a!!b"));
        QFAIL("no exception for an operator pair");
    } catch (const SearchExpressionError& e) {
        QCOMPARE(e.message(), QStringLiteral("Error at col: 3, Error type: 2"));
        QCOMPARE(e.errIndex(), 3);
        QCOMPARE(e.errType(), 2);
    }
    QCOMPARE(match.Errors, 1);
    QCOMPARE(match.IsMatch(QStringLiteral("xa")), true); // the items before the error remain

    // "5..x" tokenizes cleanly, so the exception comes only from IsMatch, caught here through
    // Exception.
    match.SetSearchKey(QStringLiteral("5..x"));
    try {
        match.IsMatch(QStringLiteral("5"));
        QFAIL("no exception for an open range");
    } catch (const Exception& e) {
        QCOMPARE(e.message(), QStringLiteral("Error at col: -1, Error type: 3"));
    }
    QCOMPARE(match.Errors, 1);

    // A key given to the constructor is analyzed there, so the constructor itself throws.
    QVERIFY_THROWS_EXCEPTION(SearchExpressionError, TOrvelIntelligentMatch(QStringLiteral("<<")));

    TOrvelToken token(QLocale::c());
    // The "/" right after ":" is an operator pair; the items before it remain in tItems().
    QVERIFY_THROWS_EXCEPTION(SearchExpressionError, token.Analyze(QStringLiteral("1:/2")));
    QCOMPARE(describe(token.tItems()), QStringLiteral("n(1) :"));
}

// Needs no GUI application.
QTEST_GUILESS_MAIN(TestOrvelIntelligentSearch)
#include "tst_OrvelIntelligentSearch.moc"
