// The print lock on a MariaDB server of the benchmark's own, over loopback:
// - what the lock adds to every tick: Acquire() of the printing instance (one round trip) and of a
//   standing-by one (the lock tried, the holder's row read), medians of many calls;
// - how soon a standby gets the lock once the holder's session ends (its process died): the
//   server's part of a takeover; the poll adds up to one interval (5000 ms) on top.

#include "PrivateMariadb.h"
#include "TestSupport.h"
#include "app/ActiveServer.h"
#include "db/MyAccess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace TestSupport;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void fail(const QString& why)
{
    std::fprintf(stderr, "bench_standby: %s\n", qUtf8Printable(why));
    std::exit(1);
}

// Another machine's print server: the lock and its row, taken by hand.
void holdAsAnother(TMyConnection& c)
{
    c.ExecuteText(QStringLiteral(
        "SELECT GET_LOCK(CONCAT('zentaro.print.', DATABASE()), 0);"
        "REPLACE INTO tbl_print_server(pr_sv_lock, pr_sv_host, pr_sv_pid, pr_sv_connection_id,"
        " pr_sv_since) VALUES (CONCAT('zentaro.print.', DATABASE()), 'till-2', 4242,"
        " CONNECTION_ID(), NOW())"));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    try {
        QString why;
        PrivateMariadb server;
        if (!server.install(&why))
            fail(why);
        ProgramFolder folder; // the shared keys for the server's password
        server.connection()->ExecuteText(QStringLiteral("CREATE DATABASE db_config"));

        const int calls = 2000;
        auto ours = server.connection(QStringLiteral("db_config"));
        std::vector<double> activeUs, standbyUs, takeoverMs;
        {
            TActiveServer active(ours.get());
            if (!active.Acquire())
                fail(QStringLiteral("no lock on an empty server"));
            for (int i = 0; i < calls; ++i) {
                QElapsedTimer t;
                t.start();
                if (!active.Acquire())
                    fail(QStringLiteral("the holder lost its lock"));
                activeUs.push_back(double(t.nsecsElapsed()) / 1e3);
            }
        }
        ours->Disconnect();

        for (int run = 0; run < 20; ++run) {
            auto other = server.connection(QStringLiteral("db_config"));
            holdAsAnother(*other);
            TActiveServer standby(ours.get());
            const int n = run == 0 ? calls : 10;
            for (int i = 0; i < n; ++i) {
                QElapsedTimer t;
                t.start();
                if (standby.Acquire())
                    fail(QStringLiteral("the standby took a held lock"));
                standbyUs.push_back(double(t.nsecsElapsed()) / 1e3);
            }
            // The holder's process ends: its session closes and the standby tries until it holds.
            QElapsedTimer t;
            t.start();
            other.reset();
            while (!standby.Acquire())
                ;
            takeoverMs.push_back(double(t.nsecsElapsed()) / 1e6);
            ours->Disconnect();
        }
        std::printf("Acquire() of the printing instance, per tick: %.0f us (median of %d)\n",
                    median(activeUs), calls);
        std::printf("Acquire() of a standing-by instance, per tick: %.0f us (median of %zu)\n",
                    median(standbyUs), standbyUs.size());
        std::printf("holder's session closed -> standby holds the lock: %.2f ms (median of %zu, "
                    "max %.2f ms); the poll adds 0-5000 ms\n",
                    median(takeoverMs), takeoverMs.size(),
                    *std::max_element(takeoverMs.begin(), takeoverMs.end()));
    } catch (const std::exception& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
