#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

// Data types of dataset fields, as the suite's database components know them.
enum class TFieldType {
    ftUnknown,
    ftBoolean,
    ftSmallint, // 16-bit integer
    ftInteger, // 32-bit integer
    ftLargeint, // 64-bit integer
    ftFloat,
    ftString, // text with a declared width
    ftMemo, // long text
    ftBlob, // bytes
    ftDate,
    ftTime,
    ftDateTime,
};

QString fieldTypeName(TFieldType type);
bool isIntegerType(TFieldType type);
bool isTextType(TFieldType type); // ftString, ftMemo

// One column of a row set as the provider delivers it. dbType names the column's database type
// in upper case ("INT", "INT UNSIGNED", "VARCHAR", "INTEGER" …); type-mapping rules match on it.
struct ColumnInfo
{
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0; // characters for text columns
    QString dbType;
};

// Rows of a result or a memory table. Every cell is kept as the bytes of its text form (numbers
// in decimal, dates "yyyy-MM-dd", times "HH:mm:ss", text in UTF-8, blobs raw), packed into one
// arena, so a row set costs little more than the data it holds; values are converted to their
// field type when they are read.
class RowSet
{
public:
    QList<ColumnInfo> columns;

    int rowCount() const { return m_rowCount; }
    int columnCount() const { return columns.size(); }

    // Adds an empty row (all cells null) and returns its index.
    int appendRow();
    void removeRow(int row);
    void clearRows();
    void reserveRows(int rows, qsizetype bytes);

    bool isNull(int row, int column) const { return cell(row, column).length < 0; }
    QByteArrayView bytes(int row, int column) const
    {
        const Cell& c = cell(row, column);
        return c.length < 0 ? QByteArrayView() : QByteArrayView(m_arena.data() + c.offset, c.length);
    }
    void setNull(int row, int column) { cell(row, column).length = -1; }
    void setBytes(int row, int column, const char* data, qsizetype length);
    void setBytes(int row, int column, QByteArrayView data) { setBytes(row, column, data.data(), data.size()); }

    // Memory held by the cells and their bytes.
    qsizetype memoryUsed() const;

private:
    struct Cell
    {
        std::uint32_t offset;
        std::int32_t length; // -1: null
    };
    Cell& cell(int row, int column) { return m_cells[size_t(row) * size_t(columns.size()) + size_t(column)]; }
    const Cell& cell(int row, int column) const
    {
        return m_cells[size_t(row) * size_t(columns.size()) + size_t(column)];
    }

    std::vector<Cell> m_cells;
    std::vector<char> m_arena;
    int m_rowCount = 0;
};
