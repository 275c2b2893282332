/*
 * Draws a grey, bold hint over an empty line edit after the normal painting, and repaints whenever
 * the hint changes.
 */
#include "ui/EditInsideHelp.h"

#include <QPainter>

TEditInsideHelp::TEditInsideHelp(QWidget* parent)
    : QLineEdit(parent)
{
}

void TEditInsideHelp::SetHelpText(const QString& text)
{
    m_helpText = text;
    update();
}

void TEditInsideHelp::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // Nothing is drawn once there is typed text or when no hint is set.
    if (!text().isEmpty() || m_helpText.isEmpty())
        return;
    QPainter painter(this);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(QColor(154, 154, 154));
    painter.drawText(rect().adjusted(0, 1, 0, 0), Qt::AlignHCenter | Qt::AlignTop, m_helpText);
}
