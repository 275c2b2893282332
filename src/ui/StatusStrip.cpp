/*
 * Keeps four status labels current from millisecond timestamps. Each call that shows a time or
 * counts first runs advance, which works out local time only when the minute changes and zeroes
 * the day's counts when the local date changes. setLabel then writes a label only when its text
 * differs, so repeated calls within a minute leave the widgets untouched.
 */
#include "ui/StatusStrip.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

// Plain text format shows an error text literally, never as rich text; the parent owns the label.
QLabel* addLabel(QHBoxLayout* layout, const char* name, QWidget* parent, int stretch = 0)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, stretch);
    return label;
}

// Singular or plural per count: (1, 3) gives "printed today: 1 job, 3 tickets".
QString printedLine(int jobs, int tickets)
{
    return QStringLiteral("printed today: %1 %2, %3 %4")
        .arg(jobs)
        .arg(jobs == 1 ? QStringLiteral("job") : QStringLiteral("jobs"))
        .arg(tickets)
        .arg(tickets == 1 ? QStringLiteral("ticket") : QStringLiteral("tickets"));
}

} // namespace

StatusStrip::StatusStrip(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("StatusStrip"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(16);
    m_database = addLabel(layout, "lblDatabase", this);
    m_tick = addLabel(layout, "lblLastTick", this);
    m_printed = addLabel(layout, "lblPrinted", this);
    m_errors = addLabel(layout, "lblErrors", this, 1);
    // The last error's text is cut at the window's edge (it is whole in the tooltip) rather than
    // widen the window.
    m_errors->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setLabel(m_database, QStringLiteral("database connected"));
    setLabel(m_tick, QStringLiteral("no tick yet"));
    setLabel(m_printed, printedLine(0, 0));
    setLabel(m_errors, QStringLiteral("errors today: 0"));
}

void StatusStrip::setLabel(QLabel* label, const QString& text)
{
    // Comparing first skips setText, and with it relayout and repaint, when the text is unchanged.
    if (label->text() != text)
        label->setText(text);
}

void StatusStrip::advance(qint64 atMs)
{
    // Zones are offset from UTC by whole quarter hours: local minutes start with UTC minutes.
    const qint64 minute = atMs >= 0 ? atMs / 60000 : (atMs - 59999) / 60000;
    // The minute above is floored for times before the epoch: -1 ms gives minute -1, not 0. A call
    // in the same minute as the previous one stops here.
    if (minute == m_minute)
        return;
    m_minute = minute;
    m_localMinute = QDateTime::fromMSecsSinceEpoch(minute * 60000);
    const QDate day = m_localMinute.date();
    // m_day starts null, so the first call also passes here and zeroes counts that are still zero.
    if (day == m_day)
        return;
    m_day = day;
    // Only the printed and error labels restart; the database and tick labels keep their times.
    m_jobs = m_tickets = m_errorCount = 0;
    setLabel(m_printed, printedLine(0, 0));
    setLabel(m_errors, QStringLiteral("errors today: 0"));
    m_errors->setToolTip(QString());
}

QString StatusStrip::minuteText() const
{
    return m_localMinute.toString(QStringLiteral("HH:mm"));
}

void StatusStrip::setDatabaseState(bool connected, qint64 atMs)
{
    // Only a change of state is shown, so repeated failures keep the minute of the first one.
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (connected) {
        setLabel(m_database, QStringLiteral("database connected"));
        return;
    }
    advance(atMs);
    setLabel(m_database, QStringLiteral("waiting for the database since ") + minuteText());
}

void StatusStrip::tickCompleted(qint64 atMs)
{
    advance(atMs);
    // The tick label is rewritten at most once a minute.
    if (m_minute == m_tickMinute)
        return;
    m_tickMinute = m_minute;
    setLabel(m_tick, QStringLiteral("last tick ") + minuteText());
}

void StatusStrip::addPrinted(int jobs, int tickets, qint64 atMs)
{
    advance(atMs);
    // A call with nothing printed still moves the clock, so a new day resets the counts.
    if (jobs == 0 && tickets == 0)
        return;
    m_jobs += jobs;
    m_tickets += tickets;
    setLabel(m_printed, printedLine(m_jobs, m_tickets));
}

void StatusStrip::addError(const QString& text, qint64 atMs)
{
    advance(atMs);
    ++m_errorCount;
    // One line: the full text stays in the tooltip and the log.
    QString line = text.simplified();
    // At most 160 characters: 159 kept plus the ellipsis.
    if (line.size() > 160)
        line = line.left(159) + QChar(0x2026);
    // The two-argument arg fills %2 and %3 in one pass, so a "%1" inside the error text is not
    // replaced again.
    setLabel(m_errors,
             QStringLiteral("errors today: %1, last at %2: %3")
                 .arg(m_errorCount)
                 .arg(minuteText(), line));
    m_errors->setToolTip(text);
}

QString StatusStrip::databaseText() const
{
    return m_database->text();
}

QString StatusStrip::tickText() const
{
    return m_tick->text();
}

QString StatusStrip::printedText() const
{
    return m_printed->text();
}

QString StatusStrip::errorText() const
{
    return m_errors->text();
}
