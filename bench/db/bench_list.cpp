// Opening a 10,000-row list query and walking every field (typed: integers, texts as QString,
// dates and times), against the raw C API walking the same rows into the same types.
// Time: medians of interleaved runs in one process. Memory: the peak resident growth of one
// open-and-walk, each side in a fresh process of its own, against the size of the row data.

#include "BenchCommon.h"
#include "db/Globals.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdlib>

namespace {

// fill drops and recreates this database, both walks read from it, and main drops it at the end.
const char* const kDatabase = "zentaro_bench_list";
// The lines are separated by CRLF. walkOurs splits them into the query's SQL lines, while walkRaw
// sends the whole text as one statement.
const QString kQuery = QStringLiteral(
    "SELECT \r\n  pr_pr_id,\r\n  pr_pr_report_id,\r\n  pr_pr_source_type,\r\n  pr_pr_lang_id,\r\n  "
    "pr_pr_user_id,\r\n"
    "  pr_pr_user_name,\r\n  pr_pr_printer,\r\n  pr_pr_computer,\r\n  pr_pr_db_name,\r\n  "
    "pr_pr_comment,\r\n"
    "  pr_pr_date,\r\n  pr_pr_time\r\nFROM \r\n  tbl_print_proccess_list_done\r\n");

// Everything a walk reads, folded into one number so no read can be optimised away.
struct Sink
{
    // Sum of the integer columns.
    qint64 ints = 0;
    // Length of the text columns in UTF-16 units, so both walks count the same way.
    qint64 chars = 0;
    // Julian day numbers of the date columns plus milliseconds since midnight of the time columns.
    qint64 days = 0;
};

// The field pointers are collected once after Open, so the per-row loop only converts values. This
// matches the raw walk, which reads fetch_fields once.
Sink walkOurs(TMyConnection& c)
{
    Sink sink;
    TMyQuery q;
    q.Connection = &c;
    q.SQL = kQuery.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    q.Open();
    std::vector<TField*> fields;
    for (int i = 0; i < q.FieldCount(); ++i)
        fields.push_back(q.Fields(i));
    for (q.First(); !q.Eof(); q.Next()) {
        for (TField* f : fields) {
            switch (f->DataType()) {
            case TFieldType::ftLargeint:
            case TFieldType::ftInteger:
                sink.ints += f->AsLargeInt();
                break;
            case TFieldType::ftDate:
                sink.days += f->AsDate().toJulianDay();
                break;
            case TFieldType::ftTime:
                sink.days += f->AsTime().msecsSinceStartOfDay();
                break;
            default:
                sink.chars += f->AsString().size();
                break;
            }
        }
    }
    return sink;
}

// Parses n ASCII digits without checks. For example, digits("12:30:00" + 3, 2) gives 3*10 + 0 =
// 30.
int digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

// With rowBytes set, the function also reports the total length of every value as received. This
// is the size the memory figures are compared against.
Sink walkRaw(MYSQL* m, qint64* rowBytes = nullptr)
{
    const MysqlApi& api = MysqlApi::client();
    Sink sink;
    const QByteArray text = kQuery.toUtf8();
    api.real_query(m, text.constData(), text.size());
    MYSQL_RES* res = api.store_result(m);
    const unsigned n = api.num_fields(res);
    const MYSQL_FIELD* fields = api.fetch_fields(res);
    qint64 bytes = 0;
    while (MYSQL_ROW row = api.fetch_row(res)) {
        const unsigned long* lengths = api.fetch_lengths(res);
        for (unsigned i = 0; i < n; ++i) {
            // Lengths are added before the NULL check, so a NULL value counts 0 bytes but still
            // goes through the loop.
            bytes += qint64(lengths[i]);
            if (!row[i])
                continue;
            switch (fields[i].type) {
            case MYSQL_TYPE_LONG:
            case MYSQL_TYPE_LONGLONG:
                sink.ints += std::strtoll(row[i], nullptr, 10);
                break;
            case MYSQL_TYPE_DATE:
                // Date text has the form YYYY-MM-DD, so year, month and day start at offsets 0, 5
                // and 8.
                sink.days += QDate(digits(row[i], 4), digits(row[i] + 5, 2), digits(row[i] + 8, 2))
                                 .toJulianDay();
                break;
            case MYSQL_TYPE_TIME:
                // Time text has the form HH:MM:SS, with the parts at offsets 0, 3 and 6.
                sink.days += QTime(digits(row[i], 2), digits(row[i] + 3, 2), digits(row[i] + 6, 2))
                                 .msecsSinceStartOfDay();
                break;
            default:
                // Decoding the UTF-8 bytes into a QString does the same work as AsString() on our
                // side, and the count is in UTF-16 units.
                sink.chars += QString::fromUtf8(row[i], int(lengths[i])).size();
                break;
            }
        }
    }
    api.free_result(res);
    // The total is written only when the caller asked for it. The timed runs pass nullptr.
    if (rowBytes)
        *rowBytes = bytes;
    return sink;
}

// Rows go in as multi-row INSERTs of 1000 rows each. With 10000 rows that is ten statements sent
// inside the loop. With 2500 rows two are sent inside the loop and the last 500 rows after it.
void fill(int rows)
{
    auto admin = Bench::ourConnection(QString());
    admin->ExecuteText(QStringLiteral("DROP DATABASE IF EXISTS %1; CREATE DATABASE %1")
                           .arg(QLatin1String(kDatabase)));
    auto c = Bench::ourConnection(QLatin1String(kDatabase));
    QFile schema(QStringLiteral(ZENTARO_SOURCE_DIR "/schema/mariadb.sql"));
    schema.open(QIODevice::ReadOnly);
    c->ExecuteText(QString::fromUtf8(schema.readAll()));
    QString sql;
    for (int i = 1; i <= rows; ++i) {
        if (sql.isEmpty())
            sql = QStringLiteral("INSERT INTO tbl_print_proccess_list_done VALUES ");
        else
            sql += QLatin1Char(',');
        // Every occurrence of %1 and %5 is replaced. For i = 7 the row is (7, 7, 1, …, 'cashier
        // 0', 'Kitchen-2', 'POS-2', …) with day "08", hour "07" and minute "07".
        sql += QStringLiteral(
                   "(%1, %2, %3, 1, 3, 'cashier %4', 'Kitchen-%5', 'POS-%5', 'company_main', "
                   "'\u0641\u0627\u062A\u0648\u0631\u0629 \u0645\u0628\u064A\u0639\u0627\u062A %1 "
                   "/ sales invoice', '2026-12-%6', '%7:%8:00')")
                   .arg(i)
                   .arg(i % 40)
                   .arg(i % 2)
                   .arg(i % 7)
                   .arg(i % 5)
                   .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                   .arg(i % 24, 2, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'));
        if (i % 1000 == 0) {
            c->ExecuteText(sql);
            sql.clear();
        }
    }
    // Sends the remainder when rows is not a multiple of 1000.
    if (!sql.isEmpty())
        c->ExecuteText(sql);
}

// One open-and-walk in this process; prints "peakKiB rowBytes".
int memoryChild(bool ours)
{
    qint64 rowBytes = 0;
    auto c = Bench::ourConnection(QLatin1String(kDatabase));
    MYSQL* raw = Bench::rawConnection(QLatin1String(kDatabase));
    walkRaw(raw, &rowBytes); // warms both libraries' allocators up and measures the row data
    // Runs one statement on our connection too, so both connections have done work before the
    // baseline is read.
    c->ExecuteText(QStringLiteral("SELECT 1"));
    const qint64 before = Bench::statusKiB("VmRSS:");
    // The peak is reset right after the baseline, so VmHWM minus before is the growth of the one
    // walk that follows.
    Bench::resetPeak();
    const Sink s = ours ? walkOurs(*c) : walkRaw(raw);
    const qint64 peak = Bench::statusKiB("VmHWM:");
    // The third value prints part of the sink, so the walk's result is used.
    std::printf("%lld %lld %lld\n", qlonglong(peak - before), qlonglong(rowBytes),
                qlonglong(s.ints % 7));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    InitGlobals(QCoreApplication::applicationDirPath());
    try {
        const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
        // A child process started by main below runs only the memory measurement and exits.
        if (mode == QLatin1String("--memory-ours") || mode == QLatin1String("--memory-raw"))
            return memoryChild(mode == QLatin1String("--memory-ours"));

        // Twenty-one rounds is an odd count, so each median is a single measured run.
        const int rows = 10000, rounds = 21;
        fill(rows);
        auto c = Bench::ourConnection(QLatin1String(kDatabase));
        MYSQL* raw = Bench::rawConnection(QLatin1String(kDatabase));
        std::vector<double> oursMs, rawMs;
        QElapsedTimer timer;
        for (int i = 0; i < rounds; ++i) {
            // Even rounds start with our side and odd rounds with the raw side, so neither always
            // runs second.
            const bool oursFirst = i % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                // Side 0 runs ours when oursFirst is set. Side 1 runs ours when it is not.
                const bool runOurs = (side == 0) == oursFirst;
                timer.start();
                const Sink s = runOurs ? walkOurs(*c) : walkRaw(raw);
                (runOurs ? oursMs : rawMs).push_back(timer.nsecsElapsed() / 1e6);
                // A walk that read no text means the table is empty or the query failed, so the
                // run stops with status 1.
                if (s.chars == 0)
                    return 1;
            }
        }
        const double o = Bench::median(oursMs), r = Bench::median(rawMs);
        std::printf("list of %d rows x 12 columns, %d rounds each, interleaved\n", rows, rounds);
        std::printf("  time: ours %.2f ms, raw C API %.2f ms, ratio %.3f\n", o, r, o / r);

        std::vector<double> oursPeak, rawPeak;
        qint64 rowBytes = 0;
        // Five child processes per side, each starting fresh, so one measurement's allocations do
        // not carry into the next.
        for (int i = 0; i < 5; ++i) {
            for (bool ours : { true, false }) {
                QProcess child;
                child.start(
                    QCoreApplication::applicationFilePath(),
                    { ours ? QStringLiteral("--memory-ours") : QStringLiteral("--memory-raw") });
                // Waits up to 60000 ms for the child.
                child.waitForFinished(60000);
                const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
                // Fewer than two numbers on standard output means the child failed, so its
                // standard error is shown.
                if (parts.size() < 2) {
                    std::fprintf(stderr, "memory run failed: %s\n",
                                 child.readAllStandardError().constData());
                    return 1;
                }
                (ours ? oursPeak : rawPeak).push_back(parts[0].toDouble());
                // Every child reads the same rows, so the last child's byte count stands for all
                // of them.
                rowBytes = parts[1].toLongLong();
            }
        }
        const double rowKiB = rowBytes / 1024.0;
        std::printf("  row data (bytes of all values as received): %.0f KiB\n", rowKiB);
        std::printf(
            "  peak growth: ours %.0f KiB (%.2fx row data), raw C API %.0f KiB (%.2fx row data)\n",
            Bench::median(oursPeak), Bench::median(oursPeak) / rowKiB, Bench::median(rawPeak),
            Bench::median(rawPeak) / rowKiB);
        // Closes the raw connection, then drops the benchmark database through our connection.
        MysqlApi::client().close(raw);
        c->ExecuteText(QStringLiteral("DROP DATABASE %1").arg(QLatin1String(kDatabase)));
    } catch (const Exception& e) {
        std::fprintf(stderr, "bench_list: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
