#pragma once

#include <QString>
#include <QStringView>

#include <vector>

class TField;

// Display texts of the searched cells, kept from one filter pass to the next while the data
// stays the same: typing a search refilters the same rows at every key, and formatting the
// cells costs more than matching them. Rows are added in order, as a pass visits them.
class SearchTextCache
{
public:
    // Starts a pass over these fields; texts of other fields are dropped.
    void begin(const std::vector<TField*>& fields);
    void clear();
    const std::vector<TField*>& fields() const { return m_fields; }

    // The texts of the physical row `row` of the fields' dataset, one per field, read from the
    // current record (stored when it is the next row to add). False for a row out of order.
    bool row(int row, std::vector<QStringView>& texts);

private:
    std::vector<TField*> m_fields;
    QString m_text; // every cached text, one after another
    std::vector<qsizetype> m_offsets { 0 }; // where each text starts, row by row
    int m_rows = 0;
};
