#include "ui/uOrvelIntelligentSearch.h"

#include <QLocale>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// A fixed seed, so that a failure repeats; ZENTARO_FUZZ_SEED tries others.
unsigned fuzzSeed()
{
    bool ok = false;
    const unsigned seed = qEnvironmentVariable("ZENTARO_FUZZ_SEED").toUInt(&ok);
    // toUInt leaves ok false for an unset or non-numeric variable, which then falls back to the
    // fixed seed.
    return ok ? seed : 20261212u;
}

QString randomText(std::mt19937& rng, QStringView alphabet, int maxLength)
{
    // Length is uniform over 0 to maxLength inclusive, so empty texts occur; the alphabet must not
    // be empty.
    std::uniform_int_distribution<int> length(0, maxLength);
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    QString text;
    for (int n = length(rng); n > 0; --n)
        text.append(alphabet.at(pick(rng)));
    return text;
}

// The text in a buffer that goes on after its end with "..5", which changes the result of any
// reader that looks past the end.
struct Guarded
{
    explicit Guarded(const QString& text)
        : buffer(text.cbegin(), text.cend())
    {
        for (QChar c : QStringView(u"..5"))
            buffer.push_back(c);
        // fromRawData wraps the buffer without copying and is sized to the text, so "..5" sits
        // right after the view's end. The buffer must outlive the view.
        view = QString::fromRawData(buffer.data(), text.size());
    }
    std::vector<QChar> buffer;
    QString view;
};

// The text in a heap block of exactly its size, so that AddressSanitizer reports any read past
// its end.
struct Exact
{
    // An empty text gives a zero-length array and an empty view.
    explicit Exact(const QString& text)
        : data(new QChar[size_t(text.size())])
    {
        std::copy(text.cbegin(), text.cend(), data.get());
        view = QString::fromRawData(data.get(), text.size());
    }
    std::unique_ptr<QChar[]> data;
    QString view;
};

bool sameNumber(double a, double b)
{
    // NaN is unequal to itself, so two NaNs count as the same here; any other pair must be exactly
    // equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool sameItems(const QList<TOrvelTokenItem>& a, const QList<TOrvelTokenItem>& b)
{
    // Lists are the same only if they have equal length and, position by position, equal type,
    // string and number.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].iType != b[i].iType || a[i].valuString != b[i].valuString
            || !sameNumber(a[i].valuNumeric, b[i].valuNumeric))
            return false;
    }
    return true;
}

struct Outcome
{
    bool result = false;
    QList<QPair<int, int>> errors; // (errIndex, errType)
};

} // namespace

class TestOrvelSearchFuzz : public QObject
{
    Q_OBJECT

private slots:
    // Printing the seed lets a failing run be repeated through ZENTARO_FUZZ_SEED.
    void initTestCase() { qInfo("seed %u", fuzzSeed()); }
    void analyzeAndMatch();
    void numberReaderAgreesWithQLocale();
};

// Random expressions against random texts: nothing crashes or reads past a text, the error
// count follows the callback, and the callback and exception forms of an error agree.
void TestOrvelSearchFuzz::analyzeAndMatch()
{
    std::mt19937 rng(fuzzSeed());
    // The operators and the digits 0 to 5 appear twice, so they are drawn more often than the
    // letters.
    const QString expressionAlphabet
        = QStringLiteral("!\",-./:<>!\",-./:<>0123456789012345abAZ \u00e9");
    const QString textAlphabet = QStringLiteral("0123456789.,- abAZe\u00e9");
    const QList<QLocale> locales = { QLocale::c(), QLocale(QLocale::German),
                                     QLocale(QLocale::Arabic, QLocale::SaudiArabia) };
    std::bernoulli_distribution coin;

    for (int round = 0; round < 60000; ++round) {
        // Locales rotate with the round number, so each expression is tried in one of the three.
        const QLocale& locale = locales[round % locales.size()];
        const QString expression = randomText(rng, expressionAlphabet, 14);
        const Guarded guarded(expression);

        // The tokenizer sees the same items whatever lies behind the expression.
        TOrvelToken plain(locale);
        TOrvelToken behind(locale);
        TOrvelToken exact(locale);
        const Exact exactExpression(expression);
        QList<QPair<int, int>> tokenErrors;
        plain.setErrorCallback([&](int errIndex, int errType) {
            tokenErrors.append({ errIndex, errType });
        });
        // behind and exact get empty callbacks so that their errors do not throw; only plain
        // records errors.
        behind.setErrorCallback([](int, int) {});
        plain.Analyze(expression);
        exact.setErrorCallback([](int, int) {});
        behind.Analyze(guarded.view);
        exact.Analyze(exactExpression.view);
        if (!sameItems(plain.tItems(), behind.tItems())
            || !sameItems(plain.tItems(), exact.tItems()))
            QFAIL(qPrintable(QStringLiteral("items depend on what follows the expression: ")
                             + expression));
        // The tokenizer reports at most one error, always an operator pair, at a column inside the
        // expression.
        QVERIFY2(tokenErrors.size() <= 1, qPrintable(expression));
        for (const auto& [errIndex, errType] : tokenErrors) {
            QVERIFY(errType == kOrvelErrOperatorPair);
            QVERIFY(errIndex >= 1 && errIndex <= expression.size());
        }
        for (const TOrvelTokenItem& item : plain.tItems()) {
            if (item.iType == kOrvelWord) {
                QVERIFY(!item.valuString.isEmpty());
                // Each word item is a non-empty piece of the expression itself.
                QVERIFY(expression.contains(item.valuString));
            }
        }

        TOrvelIntelligentMatch quiet(QString(), locale);
        Outcome keyOutcome;
        quiet.setErrorCallback([&](int errIndex, int errType) {
            keyOutcome.errors.append({ errIndex, errType });
        });
        quiet.SetSearchKey(expression);
        // The key's errors must equal the tokenizer's, and Errors must equal their count.
        QCOMPARE(quiet.Errors, int(keyOutcome.errors.size()));
        QCOMPARE(keyOutcome.errors, tokenErrors);

        TOrvelIntelligentMatch raising(QString(), locale);
        // Without a callback, SetSearchKey throws exactly when quiet reported an error, carrying
        // that error's column and type.
        try {
            raising.SetSearchKey(expression);
            QVERIFY(keyOutcome.errors.isEmpty());
        } catch (const SearchExpressionError& e) {
            QVERIFY(!keyOutcome.errors.isEmpty());
            QCOMPARE(e.errIndex(), keyOutcome.errors.first().first);
            QCOMPARE(e.errType(), keyOutcome.errors.first().second);
        }

        // Each expression gets four texts, and both matchers get the same random options for each.
        for (int t = 0; t < 4; ++t) {
            const bool all = coin(rng);
            const bool caseSensitive = coin(rng);
            const bool numAsText = coin(rng);
            for (TOrvelIntelligentMatch* m : { &quiet, &raising }) {
                m->SetMatchType(all ? MatchType::mtAND : MatchType::mtOR);
                m->SetCaseSensitive(caseSensitive);
                m->SetSearchNumAsText(numAsText);
            }
            const QString text = randomText(rng, textAlphabet, 8);
            const Guarded guardedText(text);

            Outcome outcome;
            // A fresh callback per text means outcome holds only this IsMatch's errors.
            quiet.setErrorCallback([&](int errIndex, int errType) {
                outcome.errors.append({ errIndex, errType });
            });
            outcome.result = quiet.IsMatch(text);
            QCOMPARE(quiet.Errors, int(outcome.errors.size()));
            QVERIFY(outcome.errors.size() <= 1);
            // A match error forces a false result and uses a code between kOrvelErrOpenRange and
            // kOrvelErrQuote.
            if (!outcome.errors.isEmpty()) {
                QVERIFY(!outcome.result);
                QVERIFY(outcome.errors.first().second >= kOrvelErrOpenRange
                        && outcome.errors.first().second <= kOrvelErrQuote);
            }
            // The same text followed by "..5", or held in an exact-size block, must give the same
            // result.
            if (quiet.IsMatch(guardedText.view) != outcome.result
                || quiet.IsMatch(Exact(text).view) != outcome.result)
                QFAIL(qPrintable(QStringLiteral("result depends on what follows the text: ")
                                 + expression + QStringLiteral(" / ") + text));

            // raising throws exactly when quiet reported an error, with the same type, and counts
            // one error.
            try {
                QCOMPARE(raising.IsMatch(text), outcome.result);
                QVERIFY(outcome.errors.isEmpty());
            } catch (const SearchExpressionError& e) {
                QVERIFY(!outcome.errors.isEmpty());
                QCOMPARE(e.errType(), outcome.errors.first().second);
                QCOMPARE(raising.Errors, 1);
            }
        }
    }
}

// The reader's shortcuts give what QLocale gives, on texts made of the characters numbers
// are written with in each locale and a few others.
void TestOrvelSearchFuzz::numberReaderAgreesWithQLocale()
{
    // Restarts from the same seed, independent of the previous test.
    std::mt19937 rng(fuzzSeed());
    const QList<QLocale> locales = {
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German),
        QLocale(QLocale::French),
        QLocale(QLocale::Swedish),
        QLocale(QLocale::Arabic, QLocale::SaudiArabia),
        QLocale(QLocale::Persian),
    };
    std::uniform_int_distribution<int> shape(0, 2);
    std::uniform_int_distribution<int> digits(1, 25);

    for (const QLocale& locale : locales) {
        QLocale strict = locale;
        // RejectGroupSeparator makes QLocale refuse group separators, so text containing them must
        // fail in both readers.
        strict.setNumberOptions(strict.numberOptions() | QLocale::RejectGroupSeparator);
        const SearchNumberReader reader(locale);
        // Mixes ASCII number characters, letters and a few escaped characters with the locale's
        // zero digit, decimal point, group separator, negative sign, exponent, and its rendering
        // of 789.
        const QString alphabet
            = QStringLiteral("0123456789 +-.,eEinfaxK\t\u00a0\u200e\u2212\uff11\u0661\u066b\u2009")
            + locale.zeroDigit() + locale.decimalPoint() + locale.groupSeparator()
            + locale.negativeSign() + locale.exponential() + locale.toString(789);
        QString digitAlphabet = QStringLiteral("0123456789");
        // Where the zero digit is a single UTF-16 unit, the locale's ten digits are added as that
        // unit plus 0 to 9.
        if (locale.zeroDigit().size() == 1) {
            for (char16_t d = 0; d < 10; ++d)
                digitAlphabet.append(QChar(char16_t(locale.zeroDigit().at(0).unicode() + d)));
        }

        for (int round = 0; round < 20000; ++round) {
            QString text;
            switch (shape(rng)) {
            case 0:
                text = randomText(rng, alphabet, 10);
                break;
            case 1: // plain decimals in both digit sets, long enough to need correct rounding
                // A sign is added on odd rounds. The integer part ends in 0 and the fraction in 1,
                // so both are non-empty and the fraction has no trailing zero, with up to 26
                // digits on each side.
                text = QString::fromLatin1(round % 2 ? "-" : "")
                    + randomText(rng, digitAlphabet, digits(rng)) + QChar(u'0')
                    + locale.decimalPoint() + randomText(rng, digitAlphabet, digits(rng))
                    + QChar(u'1');
                break;
            default:
                // A random 32-bit value is scaled by 2 to a power from -20 to 19, then written by
                // the locale in 'g' form with 1 to 17 significant digits.
                text = locale.toString(std::ldexp(double(rng()), int(rng() % 40) - 20), 'g',
                                       int(rng() % 17) + 1);
                break;
            }
            bool expectedOk = false;
            // The strict QLocale is the reference: the ok flags must agree, and whenever a number
            // is read the two values must be identical.
            const double expected = strict.toDouble(text, &expectedOk);
            double value = 0.0;
            const bool ok = reader.read(text, &value);
            if (ok != expectedOk || (ok && !sameNumber(value, expected))) {
                QFAIL(qPrintable(QStringLiteral("%1: \"%2\" read %3 %4, QLocale %5 %6")
                                     .arg(locale.name(), text)
                                     .arg(ok)
                                     .arg(value, 0, 'g', 17)
                                     .arg(expectedOk)
                                     .arg(expected, 0, 'g', 17)));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestOrvelSearchFuzz)
#include "tst_OrvelSearchFuzz.moc"
