/*
 * Stores query results in two buffers. The first is a flat array of 32-bit cells, one per column
 * for each row. The second is a byte arena that holds each value, preceded by its length. A cell
 * holds either kNull or the value's offset in the arena.
 */
#include "db/RowSet.h"

#include "util/Error.h"

#include <algorithm>

QString fieldTypeName(TFieldType type)
{
    switch (type) {
    case TFieldType::ftUnknown:
        return QStringLiteral("Unknown");
    case TFieldType::ftBoolean:
        return QStringLiteral("Boolean");
    case TFieldType::ftSmallint:
        return QStringLiteral("SmallInt");
    case TFieldType::ftInteger:
        return QStringLiteral("Integer");
    case TFieldType::ftLargeint:
        return QStringLiteral("LargeInt");
    case TFieldType::ftFloat:
        return QStringLiteral("Float");
    case TFieldType::ftString:
        return QStringLiteral("String");
    case TFieldType::ftMemo:
        return QStringLiteral("Memo");
    case TFieldType::ftBlob:
        return QStringLiteral("Blob");
    case TFieldType::ftDate:
        return QStringLiteral("Date");
    case TFieldType::ftTime:
        return QStringLiteral("Time");
    case TFieldType::ftDateTime:
        return QStringLiteral("DateTime");
    }
    // Reached only for values outside the listed enumerators. The result is then empty.
    return QString();
}

bool isIntegerType(TFieldType type)
{
    return type == TFieldType::ftSmallint || type == TFieldType::ftInteger
        || type == TFieldType::ftLargeint;
}


int RowSet::appendRow()
{
    std::uint32_t* cells = m_cells.grow(size_t(columns.size()));
    // A new row starts with every cell null.
    std::fill(cells, cells + columns.size(), kNull);
    return m_rowCount++;
}

void RowSet::removeRow(int row)
{
    // Removes the row's cells only. Its bytes stay in the arena until clearRows is called.
    m_cells.erase(size_t(row) * size_t(columns.size()), size_t(columns.size()));
    --m_rowCount;
}

void RowSet::clearRows()
{
    m_cells = PlainBuffer<std::uint32_t>();
    m_arena = PlainBuffer<char>();
    m_rowCount = 0;
}

void RowSet::finishLoading()
{
    m_cells.shrinkToFit();
    m_arena.shrinkToFit();
}

void RowSet::setBytes(int row, int column, const char* data, qsizetype length)
{
    // Keeps every offset below kNull, so no stored offset can be mistaken for a null cell. The 5
    // covers the largest possible length prefix.
    if (length < 0 || m_arena.size() + size_t(length) + 5 >= kNull)
        throw DatabaseError(QStringLiteral("The result is too large to be held in memory"));
    const std::uint32_t at = std::uint32_t(m_arena.size());
    unsigned char prefix[5];
    int n = 0;
    std::uint32_t rest = std::uint32_t(length);
    // The length is written 7 bits per byte, low bits first, and a set high bit marks that another
    // byte follows. For example, 300 is written as the two bytes 0xAC and 0x02.
    while (rest >= 0x80) {
        prefix[n++] = static_cast<unsigned char>(rest | 0x80);
        rest >>= 7;
    }
    prefix[n++] = static_cast<unsigned char>(rest);
    char* to = m_arena.grow(size_t(n) + size_t(length));
    std::memcpy(to, prefix, size_t(n));
    if (length > 0)
        std::memcpy(to + n, data, size_t(length));
    cell(row, column) = at;
}

