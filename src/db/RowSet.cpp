#include "db/RowSet.h"

#include "util/Error.h"

#include <cstring>
#include <limits>

QString fieldTypeName(TFieldType type)
{
    switch (type) {
    case TFieldType::ftUnknown: return QStringLiteral("Unknown");
    case TFieldType::ftBoolean: return QStringLiteral("Boolean");
    case TFieldType::ftSmallint: return QStringLiteral("SmallInt");
    case TFieldType::ftInteger: return QStringLiteral("Integer");
    case TFieldType::ftLargeint: return QStringLiteral("LargeInt");
    case TFieldType::ftFloat: return QStringLiteral("Float");
    case TFieldType::ftString: return QStringLiteral("String");
    case TFieldType::ftMemo: return QStringLiteral("Memo");
    case TFieldType::ftBlob: return QStringLiteral("Blob");
    case TFieldType::ftDate: return QStringLiteral("Date");
    case TFieldType::ftTime: return QStringLiteral("Time");
    case TFieldType::ftDateTime: return QStringLiteral("DateTime");
    }
    return QString();
}

bool isIntegerType(TFieldType type)
{
    return type == TFieldType::ftSmallint || type == TFieldType::ftInteger
        || type == TFieldType::ftLargeint;
}

bool isTextType(TFieldType type) { return type == TFieldType::ftString || type == TFieldType::ftMemo; }

int RowSet::appendRow()
{
    m_cells.resize(m_cells.size() + size_t(columns.size()), Cell { 0, -1 });
    return m_rowCount++;
}

void RowSet::removeRow(int row)
{
    const auto first = m_cells.begin() + std::ptrdiff_t(row) * columns.size();
    m_cells.erase(first, first + columns.size());
    --m_rowCount;
}

void RowSet::clearRows()
{
    m_cells.clear();
    m_arena.clear();
    m_rowCount = 0;
}

void RowSet::reserveRows(int rows, qsizetype bytes)
{
    m_cells.reserve(size_t(rows) * size_t(columns.size()));
    m_arena.reserve(size_t(bytes));
}

void RowSet::setBytes(int row, int column, const char* data, qsizetype length)
{
    if (m_arena.size() + size_t(length) > std::numeric_limits<std::uint32_t>::max()
        || length > std::numeric_limits<std::int32_t>::max())
        throw DatabaseError(QStringLiteral("The result is too large to be held in memory"));
    Cell& c = cell(row, column);
    c.offset = std::uint32_t(m_arena.size());
    c.length = std::int32_t(length);
    m_arena.insert(m_arena.end(), data, data + length);
}

qsizetype RowSet::memoryUsed() const
{
    return qsizetype(m_cells.capacity() * sizeof(Cell) + m_arena.capacity());
}
