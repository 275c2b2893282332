// IsMatch throughput: 1,000,000 short grid texts against search expressions, median of runs.

#include "ui/uOrvelIntelligentSearch.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

// Each run matches this many texts, so the rate is one million divided by the median time.
constexpr int kTexts = 1'000'000;
constexpr int kRuns = 7;

// Texts as the queue grids show them in the locale: job numbers, amounts, printer names,
// dates, notes.
QList<QString> makeTexts(QLocale locale)
{
    // Amounts stay below 1000, so the texts carry no group separators; only the decimal separator
    // differs between locales.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // The fixed seed gives every locale the same sequence of choices, so the locales differ only
    // in how numbers are written.
    std::mt19937 rng(7);
    const QList<QString> names = {
        QStringLiteral("Kitchen printer"),
        QStringLiteral("Bar"),
        QStringLiteral("KITCHEN 2"),
        QStringLiteral("Receipt"),
        QStringLiteral("\u0627\u0644\u0645\u0637\u0628\u062e"),
        QStringLiteral("Invoice A4"),
        QStringLiteral("done"),
        QStringLiteral("2026-12-12 10:00"),
    };
    QList<QString> texts;
    texts.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i) {
        // A value of 0 gives an integer from 0 to 499, 1 gives an amount from 0.00 to 999.99, and
        // 2 or 3 give a name, so about half of the texts are names.
        switch (rng() % 4) {
        case 0:
            texts.append(locale.toString(int(rng() % 500)));
            break;
        case 1:
            // For example, 12345 becomes 123.45 in the C locale and "123,45" in German.
            texts.append(locale.toString((rng() % 100000) / 100.0, 'f', 2));
            break;
        default:
            texts.append(names[rng() % names.size()]);
            break;
        }
    }
    return texts;
}

void run(const char* label, const QString& expression, MatchType matchType,
         const QList<QString>& texts, const QLocale& locale = QLocale::c())
{
    TOrvelIntelligentMatch match(expression, locale);
    match.setErrorCallback([](int, int) {});
    match.SetMatchType(matchType);
    QList<double> seconds;
    long long matches = 0;
    for (int r = 0; r < kRuns; ++r) {
        // The count is reset each run, so the printed match count is that of one pass.
        matches = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (const QString& text : texts)
            matches += match.IsMatch(text);
        const auto end = std::chrono::steady_clock::now();
        seconds.append(std::chrono::duration<double>(end - begin).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // Seven sorted times, so index 3 is the median.
    const double median = seconds[kRuns / 2];
    // For example, 1,000,000 texts in 0.05 s give 20.00 million IsMatch per second.
    std::printf("%-36s %-20s median %7.1f ms  %6.2f million IsMatch/s  (%lld matched)\n", label,
                qPrintable(expression), median * 1e3, texts.size() / median / 1e6, matches);
}

} // namespace

int main()
{
    std::printf("IsMatch over %d texts, median of %d runs\n", kTexts, kRuns);
    const QString mixed = QStringLiteral("10..200!7,kitchen");
    const QList<QString> texts = makeTexts(QLocale::c());
    run("word, range, negation (or)", mixed, MatchType::mtOR, texts);
    run("word, range, negation (and)", mixed, MatchType::mtAND, texts);
    run("word only", QStringLiteral("printer"), MatchType::mtOR, texts);
    run("comparison only", QStringLiteral(">250"), MatchType::mtOR, texts);
    // For each locale the texts are rebuilt in it and the matcher receives the same locale, so
    // numbers in the expression and in the texts are written the same way.
    for (const QLocale& locale : { QLocale(QLocale::Arabic, QLocale::SaudiArabia),
                                   QLocale(QLocale::German, QLocale::Germany) }) {
        const QByteArray label = "word, range, negation (or), " + locale.name().toLatin1();
        run(label.constData(), mixed, MatchType::mtOR, makeTexts(locale), locale);
    }
    return 0;
}
