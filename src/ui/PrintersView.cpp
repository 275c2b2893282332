/*
 * Shows the printers in a read-only, five-column table that fills the widget and is selected by
 * whole rows. setRows rewrites the table in place from a list of rows, reusing existing items and
 * setting a text only where it differs. The name and target columns are resized to their contents
 * only when the row count or one of their texts changed, so a refresh with the same data keeps the
 * widths.
 */
#include "ui/PrintersView.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Appends the reason only when it is not empty: Down with reason "offline" gives "Down: offline",
// and Up with the same reason gives "Up (offline)". Unknown, and any value the switch does not
// list, falls through to "Not known yet".
QString stateText(const Printers::Health& health)
{
    switch (health.state) {
    case Printers::State::Up:
        return health.reason.isEmpty() ? QStringLiteral("Up")
                                       : QStringLiteral("Up (%1)").arg(health.reason);
    case Printers::State::Down:
        return health.reason.isEmpty() ? QStringLiteral("Down")
                                       : QStringLiteral("Down: %1").arg(health.reason);
    case Printers::State::Unknown:
        break;
    }
    return QStringLiteral("Not known yet");
}

} // namespace

PrintersView::PrintersView(QWidget* parent)
    : QWidget(parent)
    , m_table(new QTableWidget(0, 5, this))
{
    setObjectName(QStringLiteral("PrintersView"));
    m_table->setObjectName(QStringLiteral("tbl_printers"));
    m_table->setHorizontalHeaderLabels({ QStringLiteral("Printer"), QStringLiteral("Target"),
                                         QStringLiteral("State"), QStringLiteral("Last ticket"),
                                         QStringLiteral("Last error") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAlternatingRowColors(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

void PrintersView::setRows(const QList<Printers::PrinterRow>& rows)
{
    // A new row count already counts as a width change, because added or removed rows can change
    // the widest name or target.
    bool widthsChanged = m_table->rowCount() != rows.size();
    m_table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const Printers::PrinterRow& row = rows.at(r);
        // The order must match the Column enum, because c serves both as the column and in the
        // test against NameColumn and TargetColumn.
        const QString texts[] = {
            row.name,
            row.target,
            stateText(row.health),
            row.lastPrint.isValid() ? row.lastPrint.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                    : QString(),
            row.lastError,
        };
        for (int c = 0; c < int(std::size(texts)); ++c) {
            QTableWidgetItem* item = m_table->item(r, c);
            // Items are created only for cells that have none, such as rows just added by
            // setRowCount; earlier items are reused.
            if (!item) {
                item = new QTableWidgetItem;
                m_table->setItem(r, c, item);
            }
            if (item->text() != texts[c]) {
                item->setText(texts[c]);
                widthsChanged |= c == NameColumn || c == TargetColumn;
            }
        }
        // The loop above has just created this item if it was missing. The default brush resets
        // the colour, so a printer that came back up loses its red.
        QTableWidgetItem* state = m_table->item(r, StateColumn);
        state->setForeground(row.health.state == Printers::State::Down ? QBrush(Qt::red)
                                                                       : QBrush());
    }
    // A target (a queue, an address, a folder) is read whole: its column is as wide as the
    // widest, as is the name's. The state and the error share what is left.
    if (widthsChanged) {
        m_table->resizeColumnToContents(NameColumn);
        m_table->resizeColumnToContents(TargetColumn);
    }
}
