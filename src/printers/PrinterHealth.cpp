#include "printers/PrinterHealth.h"

#include "printers/EscPos.h"
#include "report/engine/render/Printing.h"

#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Printers {

namespace {

    // How long one question may wait on a printer or the print system (ms). A pass over all
    // printers asks them one after another, so these stay short.
    constexpr int kCupsTimeoutMs = 1500;
    constexpr int kEscPosTimeoutMs = 800;

    using Clock = std::chrono::steady_clock;

    Health up(const QString& note = {})
    {
        return { State::Up, note, {}, QDateTime::currentDateTime() };
    }

    Health down(const QString& reason, Problems problems)
    {
        return { State::Down, reason, problems, QDateTime::currentDateTime() };
    }

    Health fromQueue(const ReportEngine::Printing::QueueState& queue)
    {
        return queue.down() ? down(queue.reason(), problemsOf(queue)) : up(queue.reason());
    }

    Health checkFolder(const QString& path)
    {
        const QFileInfo folder(path);
        if (!folder.exists())
            return down(QStringLiteral("the folder does not exist"), Problem::Folder);
        if (!folder.isDir())
            return down(QStringLiteral("not a folder"), Problem::Folder);
        if (!folder.isWritable())
            return down(QStringLiteral("the folder cannot be written"), Problem::Folder);
        return up();
    }

    // The kind of one printer-state-reason that stops a queue.
    Problem problemOfReason(const QString& reason)
    {
        QString base = reason;
        for (const QLatin1String suffix : { QLatin1String("-report"), QLatin1String("-error") }) {
            if (base.endsWith(suffix))
                base.chop(suffix.size());
        }
        if (base == QLatin1String("media-empty") || base == QLatin1String("media-needed"))
            return Problem::PaperEnd;
        if (base == QLatin1String("door-open") || base == QLatin1String("cover-open")
            || base == QLatin1String("interlock-open"))
            return Problem::CoverOpen;
        if (base == QLatin1String("offline"))
            return Problem::Offline;
        if (base == QLatin1String("paused") || base == QLatin1String("shutdown"))
            return Problem::Stopped;
        return Problem::Error;
    }

} // namespace

Problems problemsOf(const ReportEngine::Printing::QueueState& queue)
{
    using ReportEngine::Printing::QueueState;
    if (queue.answer == QueueState::Answer::NotAnswered)
        return Problem::PrintSystem;
    if (queue.answer == QueueState::Answer::NoSuchQueue)
        return Problem::NoSuchQueue;
    Problems problems;
    if (queue.activity == QueueState::Activity::Stopped)
        problems |= Problem::Stopped;
    if (!queue.accepting)
        problems |= Problem::NotAccepting;
    for (const QString& r : queue.reasons) {
        if (ReportEngine::Printing::stoppingReason(r))
            problems |= problemOfReason(r);
    }
    return problems;
}

Problems problemsOf(const EscPos::Status& status)
{
    if (!status.answered)
        return Problem::NoAnswer;
    Problems problems;
    if (status.paperEnd)
        problems |= Problem::PaperEnd;
    if (status.coverOpen)
        problems |= Problem::CoverOpen;
    if (status.cutterError || status.unrecoverableError)
        problems |= Problem::Error;
    // A printer names itself offline for each cause above; alone it is a kind of its own.
    if (status.offline && !problems)
        problems |= Problem::Offline;
    return problems;
}

struct PrinterHealth::Private
{
    // One watched printer: a section of the map, or a name the print system resolves.
    struct Entry
    {
        QString key; // "section:" or "name:" and the lower-case name
        QString name; // the first name it was watched under
        std::optional<PrinterEntry> section;
        QString queue; // an unmapped name: the CUPS queue, once resolved
        Health health;
        QDateTime lastPrint;
        QString lastError;
        bool due = true; // ask at the next pass regardless of the interval
        Clock::time_point asked {};
    };

    PrinterHealth* q = nullptr;
    mutable std::mutex mutex;
    std::condition_variable wake; // the worker: something to do, or stop
    std::condition_variable passDone; // refreshNow: a forced pass ended
    PrinterMap map;
    int refreshMs = 3000;
    QList<Entry> entries;
    bool stop = false;
    quint64 forcedWanted = 0; // refreshNow's requests, counted
    quint64 forcedDone = 0; // the last request a pass answered
    std::thread worker;

    QString keyOf(const QString& name) const
    {
        if (const PrinterEntry* e = map.find(name))
            return QStringLiteral("section:") + e->section.toLower();
        return QStringLiteral("name:") + name.trimmed().toLower();
    }

    // Entry of the printer that name means; nullptr when it is not watched. Under the mutex.
    Entry* entryFor(const QString& name)
    {
        const QString key = keyOf(name);
        for (Entry& e : entries) {
            if (e.key == key)
                return &e;
        }
        return nullptr;
    }

    Entry& watchLocked(const QString& name)
    {
        if (Entry* e = entryFor(name))
            return *e;
        Entry e;
        e.key = keyOf(name);
        e.name = name.trimmed();
        if (const PrinterEntry* s = map.find(name))
            e.section = *s;
        entries.append(e);
        return entries.last();
    }

    static QString targetOf(const Entry& e)
    {
        if (e.section)
            return e.section->target;
        return e.queue.isEmpty() ? QString() : QStringLiteral("cups:") + e.queue;
    }

    // Asks one printer; runs on the worker without the mutex. The queue of an unmapped name is
    // resolved again each time: the default printer may change.
    static Health check(const std::optional<PrinterEntry>& section, const QString& name,
                        QString* queue)
    {
        if (section) {
            switch (section->kind) {
            case TargetKind::Cups:
                return fromQueue(
                    ReportEngine::Printing::queueState(section->queue, kCupsTimeoutMs));
            case TargetKind::EscPosNetwork:
            case TargetKind::EscPosDevice: {
                const EscPos::Status status = EscPos::queryStatus(*section, kEscPosTimeoutMs);
                return status.down() ? down(status.reason(), problemsOf(status)) : up();
            }
            case TargetKind::PdfFolder:
                return checkFolder(section->path);
            }
        }
        const std::optional<QString> resolved
            = ReportEngine::Printing::resolvePrinter(name, kCupsTimeoutMs);
        if (!resolved)
            return down(QStringLiteral("the print system (CUPS) does not answer"),
                        Problem::PrintSystem);
        *queue = *resolved;
        if (queue->isEmpty())
            return down(QStringLiteral("no printer is installed"), Problem::NoSuchQueue);
        return fromQueue(ReportEngine::Printing::queueState(*queue, kCupsTimeoutMs));
    }

    void run()
    {
        std::unique_lock lock(mutex);
        while (!stop) {
            const quint64 forced = forcedWanted;
            const bool forcing = forced > forcedDone;
            const auto interval = std::chrono::milliseconds(refreshMs);
            // Each printer due in this pass, asked one at a time without the mutex.
            for (qsizetype i = 0; i < entries.size() && !stop; ++i) {
                Entry& e = entries[i];
                if (!forcing && !e.due && Clock::now() - e.asked < interval)
                    continue;
                const QString key = e.key;
                const QString name = e.name;
                const std::optional<PrinterEntry> section = e.section;
                QString queue = e.queue;
                e.due = false;
                e.asked = Clock::now();
                lock.unlock();
                const Health health = check(section, name, &queue);
                lock.lock();
                // The list may have changed meanwhile (setMap): find the entry again.
                Entry* now = nullptr;
                for (Entry& candidate : entries) {
                    if (candidate.key == key)
                        now = &candidate;
                }
                if (now)
                    store(*now, health, queue);
            }
            if (forcing) {
                forcedDone = forced;
                passDone.notify_all();
            }
            if (stop)
                break;
            wake.wait_until(lock, nextDue(), [this] {
                if (stop || forcedWanted > forcedDone)
                    return true;
                for (const Entry& e : entries) {
                    if (e.due)
                        return true;
                }
                return false;
            });
        }
        passDone.notify_all();
    }

    Clock::time_point nextDue() const
    {
        auto next = Clock::now() + std::chrono::milliseconds(refreshMs);
        for (const Entry& e : entries)
            next = std::min(next, e.asked + std::chrono::milliseconds(refreshMs));
        return next;
    }

    // Keeps what was learned; tells the window about a change. Under the mutex.
    void store(Entry& e, const Health& health, const QString& queue)
    {
        const Health before = e.health;
        const bool targetChanged = e.queue != queue;
        e.queue = queue;
        e.health = health;
        // By kind: the words of a reason may carry a measured time or a byte that differs at
        // every question.
        const bool stateChanged = before.state != health.state
            || (health.state == State::Down && before.problems != health.problems);
        if (stateChanged) {
            const QString name = e.name;
            QMetaObject::invokeMethod(
                q,
                [q = q, name, health] { emit q->stateChanged(name, health.state, health.reason); },
                Qt::QueuedConnection);
        }
        if (stateChanged || targetChanged || before.reason != health.reason)
            rowsChanged();
    }

    void rowsChanged()
    {
        QMetaObject::invokeMethod(
            q, [q = q] { emit q->rowsChanged(); }, Qt::QueuedConnection);
    }
};

PrinterHealth::PrinterHealth(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->q = this;
    d->worker = std::thread([this] { d->run(); });
}

PrinterHealth::~PrinterHealth()
{
    {
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    d->wake.notify_all();
    // A check under way ends within its short timeout.
    d->worker.join();
}

void PrinterHealth::setMap(const PrinterMap& map)
{
    std::lock_guard lock(d->mutex);
    d->map = map;
    // The printers watched so far are watched again under the new map, in the same order.
    const QList<Private::Entry> before = d->entries;
    d->entries.clear();
    for (const Private::Entry& old : before) {
        if (d->entryFor(old.name))
            continue;
        Private::Entry& e = d->watchLocked(old.name);
        // What was learned stays when the name still means the same printer.
        if (e.key == old.key && e.section.has_value() == old.section.has_value()
            && (!e.section || e.section->target == old.section->target)) {
            e.queue = old.queue;
            e.health = old.health;
            e.due = old.due;
            e.asked = old.asked;
        }
        e.lastPrint = old.lastPrint;
        e.lastError = old.lastError;
    }
    d->wake.notify_all();
    d->rowsChanged();
}

void PrinterHealth::setRefreshMs(int ms)
{
    std::lock_guard lock(d->mutex);
    d->refreshMs = std::max(ms, 1);
    d->wake.notify_all();
}

void PrinterHealth::watch(const QString& name)
{
    if (name.trimmed().isEmpty())
        return;
    std::lock_guard lock(d->mutex);
    if (d->entryFor(name))
        return;
    d->watchLocked(name);
    d->wake.notify_all();
    d->rowsChanged();
}

Health PrinterHealth::health(const QString& name) const
{
    std::lock_guard lock(d->mutex);
    if (const Private::Entry* e = d->entryFor(name))
        return e->health;
    return {};
}

void PrinterHealth::refreshNow()
{
    std::unique_lock lock(d->mutex);
    const quint64 wanted = ++d->forcedWanted;
    d->wake.notify_all();
    d->passDone.wait(lock, [this, wanted] { return d->stop || d->forcedDone >= wanted; });
}

void PrinterHealth::notePrint(const QString& name, bool taken, const QString& error)
{
    if (name.trimmed().isEmpty())
        return;
    std::lock_guard lock(d->mutex);
    Private::Entry& e = d->watchLocked(name);
    if (taken) {
        e.lastPrint = QDateTime::currentDateTime();
        e.lastError.clear();
    } else {
        e.lastError = error;
        // A refusal is news about the printer: ask it at once.
        e.due = true;
    }
    d->wake.notify_all();
    d->rowsChanged();
}

QList<PrinterRow> PrinterHealth::rows() const
{
    std::lock_guard lock(d->mutex);
    QList<PrinterRow> rows;
    rows.reserve(d->entries.size());
    for (const Private::Entry& e : d->entries)
        rows.append({ e.name, Private::targetOf(e), e.health, e.lastPrint, e.lastError });
    return rows;
}

} // namespace Printers
