/*
 * Caches the display texts one row at a time, in row order. All texts sit in one string, with an
 * offset where each text starts. begin keeps the cache while the field list stays the same.
 */
#include "ui/SearchTextCache.h"

#include "db/DataSet.h"
#include "util/Error.h"

void SearchTextCache::begin(const std::vector<TField*>& fields)
{
    // Only the same fields in the same order keep the cached rows; any difference drops them all.
    if (fields != m_fields) {
        clear();
        m_fields = fields;
    }
}

void SearchTextCache::clear()
{
    m_fields.clear();
    m_text = QString();
    m_offsets.assign(1, 0);
    m_rows = 0;
}

bool SearchTextCache::row(int row, std::vector<QStringView>& texts)
{
    const size_t n = m_fields.size();
    // Only rows already cached, or the next one, are served; a gap returns false.
    if (row < 0 || row > m_rows)
        return false;
    if (row == m_rows) {
        for (TField* field : m_fields) {
            try {
                m_text += field->DisplayText();
            } catch (const Exception&) {
                // a value its type cannot read shows as an empty cell
            }
            m_offsets.push_back(m_text.size());
        }
        ++m_rows;
    }
    texts.resize(n);
    const size_t first = size_t(row) * n;
    for (size_t i = 0; i < n; ++i)
        texts[i] = QStringView(m_text).mid(m_offsets[first + i], m_offsets[first + i + 1] - m_offsets[first + i]);
    return true;
}
