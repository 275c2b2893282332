#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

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

// One column of a row set as the provider delivers it. dbType names the column's database type
// in upper case ("INT", "INT UNSIGNED", "VARCHAR", "INTEGER" …); type-mapping rules match on it.
struct ColumnInfo
{
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0; // characters for text columns
    QString dbType;
};

// A growable array of plain values in one block of the C heap. Growing it reallocates in place
// where the allocator can (large blocks are remapped, not copied), so filling a big row set never
// holds two copies of it at once.
template<typename T> class PlainBuffer
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PlainBuffer() = default;
    PlainBuffer(PlainBuffer&& other) noexcept { swap(other); }
    PlainBuffer& operator=(PlainBuffer&& other) noexcept
    {
        PlainBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ~PlainBuffer() { std::free(m_data); }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    // Makes room for n more values and returns where they go.
    T* grow(size_t n)
    {
        if (m_size + n > m_capacity)
            reserve(std::max(m_size + n, m_capacity + m_capacity / 2 + 64));
        T* at = m_data + m_size;
        m_size += n;
        return at;
    }
    void reserve(size_t capacity)
    {
        if (capacity <= m_capacity)
            return;
        T* data = static_cast<T*>(std::realloc(m_data, capacity * sizeof(T)));
        if (!data)
            throw std::bad_alloc();
        m_data = data;
        m_capacity = capacity;
    }
    void shrinkToFit()
    {
        if (m_size == m_capacity || m_size == 0)
            return;
        if (T* data = static_cast<T*>(std::realloc(m_data, m_size * sizeof(T)))) {
            m_data = data;
            m_capacity = m_size;
        }
    }
    void erase(size_t at, size_t n)
    {
        std::memmove(m_data + at, m_data + at + n, (m_size - at - n) * sizeof(T));
        m_size -= n;
    }
    void clear() { m_size = 0; }
    void swap(PlainBuffer& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    T* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Rows of a result or a memory table. Every cell is kept as the bytes of its text form (numbers
// in decimal, dates "yyyy-MM-dd", times "HH:mm:ss", text in UTF-8, blobs raw), each preceded by
// its length, in one arena; a cell is the 32-bit position of its value there. So a row set costs
// little more than the data it holds; values are converted to their field type when read.
class RowSet
{
public:
    QList<ColumnInfo> columns;

    int rowCount() const { return m_rowCount; }
    int columnCount() const { return int(columns.size()); }

    // Adds an empty row (all cells null) and returns its index.
    int appendRow();
    void removeRow(int row);
    void clearRows();
    // Gives back the room reserved for further rows (after a result is read).
    void finishLoading();

    bool isNull(int row, int column) const { return cell(row, column) == kNull; }
    QByteArrayView bytes(int row, int column) const
    {
        const std::uint32_t at = cell(row, column);
        if (at == kNull)
            return QByteArrayView();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(m_arena.data()) + at;
        std::uint32_t length = 0;
        int shift = 0;
        while (*p & 0x80) {
            length |= std::uint32_t(*p++ & 0x7F) << shift;
            shift += 7;
        }
        length |= std::uint32_t(*p++) << shift;
        return QByteArrayView(reinterpret_cast<const char*>(p), qsizetype(length));
    }
    void setNull(int row, int column) { cell(row, column) = kNull; }
    void setBytes(int row, int column, const char* data, qsizetype length);
    void setBytes(int row, int column, QByteArrayView data)
    {
        setBytes(row, column, data.data(), data.size());
    }

private:
    static constexpr std::uint32_t kNull = 0xFFFFFFFF;
    std::uint32_t& cell(int row, int column)
    {
        return m_cells[size_t(row) * size_t(columns.size()) + size_t(column)];
    }
    std::uint32_t cell(int row, int column) const
    {
        return m_cells[size_t(row) * size_t(columns.size()) + size_t(column)];
    }

    PlainBuffer<std::uint32_t> m_cells;
    PlainBuffer<char> m_arena;
    int m_rowCount = 0;
};
