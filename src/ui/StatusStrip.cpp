#include "ui/StatusStrip.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

QLabel* addLabel(QHBoxLayout* layout, const char* name, QWidget* parent, int stretch = 0)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, stretch);
    return label;
}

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
    setLabel(m_database, QStringLiteral("database connected"));
    setLabel(m_tick, QStringLiteral("no tick yet"));
    setLabel(m_printed, printedLine(0, 0));
    setLabel(m_errors, QStringLiteral("errors today: 0"));
}

void StatusStrip::setLabel(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

void StatusStrip::rollOver(const QDate& day)
{
    if (day == m_day)
        return;
    m_day = day;
    m_jobs = m_tickets = m_errorCount = 0;
    setLabel(m_printed, printedLine(0, 0));
    setLabel(m_errors, QStringLiteral("errors today: 0"));
    m_errors->setToolTip(QString());
}

void StatusStrip::setDatabaseState(bool connected, const QDateTime& at)
{
    if (connected == m_connected)
        return;
    m_connected = connected;
    if (connected) {
        setLabel(m_database, QStringLiteral("database connected"));
        return;
    }
    setLabel(m_database,
             QStringLiteral("waiting for the database since %1")
                 .arg(at.toString(QStringLiteral("HH:mm"))));
}

void StatusStrip::tickCompleted(const QDateTime& at)
{
    const qint64 second = at.toSecsSinceEpoch();
    if (second == m_lastTickSecond)
        return;
    m_lastTickSecond = second;
    setLabel(m_tick, QStringLiteral("last tick %1").arg(at.toString(QStringLiteral("HH:mm:ss"))));
    rollOver(at.date());
}

void StatusStrip::addPrinted(int jobs, int tickets, const QDateTime& at)
{
    rollOver(at.date());
    if (jobs == 0 && tickets == 0)
        return;
    m_jobs += jobs;
    m_tickets += tickets;
    setLabel(m_printed, printedLine(m_jobs, m_tickets));
}

void StatusStrip::addError(const QString& text, const QDateTime& at)
{
    rollOver(at.date());
    ++m_errorCount;
    // One line: the full text stays in the tooltip and the log.
    QString line = text.simplified();
    if (line.size() > 160)
        line = line.left(159) + QChar(0x2026);
    setLabel(m_errors,
             QStringLiteral("errors today: %1, last at %2: %3")
                 .arg(m_errorCount)
                 .arg(at.toString(QStringLiteral("HH:mm")), line));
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
