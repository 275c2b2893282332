/*
 * Runs SQL text against an SQLite database file, one statement after another, and hands each
 * statement's rows to the caller's sink as a RowSet whose cells hold the text form of each value.
 * describe turns a result column's declared type into a field type and width. SqliteDriver opens
 * the file when it is constructed. execute prepares each statement from the remaining text, steps
 * it, copies its values into a RowSet, and then either passes the rows on or adds to the
 * affected-row count. Transaction calls are plain statements sent through execute. Failures are
 * thrown as DatabaseError, carrying SQLite's message and code.
 */
#include "db/Driver.h"
#include "util/Error.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// Upper-cases the declared type, keeps the text before '(' as dbType and the first number inside
// the parentheses as size. For example, "varchar(40)" gives VARCHAR, size 40, ftString, and
// "DECIMAL(10,2)" gives DECIMAL, ftFloat. The tests run in order: BIGINT and the small types are
// checked before the general "INT" test, which catches any other name containing INT. A CHAR type
// without a size, and any unmatched name such as TEXT, becomes ftMemo.
ColumnInfo describe(sqlite3_stmt* stmt, int column)
{
    ColumnInfo c;
    c.name = QString::fromUtf8(sqlite3_column_name(stmt, column));
    const char* declared = sqlite3_column_decltype(stmt, column);
    if (!declared) {
        // An expression: its type follows the first row's value.
        switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            c.type = TFieldType::ftLargeint;
            break;
        case SQLITE_FLOAT:
            c.type = TFieldType::ftFloat;
            break;
        case SQLITE_BLOB:
            c.type = TFieldType::ftBlob;
            break;
        default:
            c.type = TFieldType::ftString;
            break;
        }
        return c;
    }
    const QString decl = QString::fromUtf8(declared).trimmed().toUpper();
    c.dbType = decl.section(QLatin1Char('('), 0, 0).trimmed();
    const QString& t = c.dbType;
    const int open = decl.indexOf(QLatin1Char('('));
    // open > 0 needs text before the '('. For "NUMERIC(10,2)" the text after '(' is "10,2)", cut
    // at ')' to "10,2" and at ',' to "10", giving 10. A non-number gives 0.
    const int size = open > 0 ? decl.mid(open + 1)
                                    .section(QLatin1Char(')'), 0, 0)
                                    .section(QLatin1Char(','), 0, 0)
                                    .trimmed()
                                    .toInt()
                              : 0;
    if (t == QLatin1String("INT2") || t == QLatin1String("SMALLINT")
        || t == QLatin1String("TINYINT"))
        c.type = TFieldType::ftSmallint;
    else if (t == QLatin1String("BIGINT") || t == QLatin1String("INT8"))
        c.type = TFieldType::ftLargeint;
    else if (t.contains(QLatin1String("INT")))
        c.type = TFieldType::ftInteger;
    else if (t == QLatin1String("BOOLEAN") || t == QLatin1String("BOOL"))
        c.type = TFieldType::ftBoolean;
    else if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA"))
             || t.contains(QLatin1String("DOUB")) || t == QLatin1String("NUMERIC")
             || t == QLatin1String("DECIMAL"))
        c.type = TFieldType::ftFloat;
    else if (t == QLatin1String("DATE"))
        c.type = TFieldType::ftDate;
    else if (t == QLatin1String("TIME"))
        c.type = TFieldType::ftTime;
    else if (t == QLatin1String("DATETIME") || t == QLatin1String("TIMESTAMP"))
        c.type = TFieldType::ftDateTime;
    else if (t.contains(QLatin1String("BLOB")))
        c.type = TFieldType::ftBlob;
    else if (t.contains(QLatin1String("CHAR")) && size > 0) {
        c.type = TFieldType::ftString;
        c.size = size;
    } else
        c.type = TFieldType::ftMemo;
    return c;
}

class SqliteDriver final : public DbDriver
{
public:
    // The handle goes into m_db before the result is checked, so a handle returned together with a
    // failure is closed when the throw unwinds the member. The message comes from the handle when
    // there is one, and from the code otherwise.
    explicit SqliteDriver(const ConnectionSettings& s)
    {
        const QByteArray path = QDir::toNativeSeparators(s.database).toUtf8();
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        m_db.reset(db);
        if (rc != SQLITE_OK)
            throw DatabaseError(
                QStringLiteral("Cannot open the SQLite database %1: %2")
                    .arg(s.database,
                         QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))),
                rc);
        // Another program of the suite may be writing: wait for it rather than fail.
        sqlite3_busy_timeout(db, 5000);
    }

    // Each prepare consumes one statement and sets next to the rest of the text. m_affected is
    // reset once and then summed over every statement that has no result columns. A failing
    // statement throws: the statements before it stay executed and their rows have already reached
    // the sink, and the statements after it never run.
    void execute(const QString& sql, const ResultSink& sink) override
    {
        const QByteArray text = sql.toUtf8();
        const char* tail = text.constData();
        const char* end = tail + text.size();
        m_affected = 0;
        while (tail < end) {
            sqlite3_stmt* raw = nullptr;
            const char* next = nullptr;
            if (sqlite3_prepare_v2(m_db.get(), tail, int(end - tail), &raw, &next) != SQLITE_OK)
                fail();
            // The statement is finalized on every path out of this iteration, including a throw
            // from fail() or from the sink.
            std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
            tail = next;
            // A successful prepare with no statement means the rest of the text held nothing to
            // run.
            if (!raw)
                continue; // blanks or a comment
            const int columns = sqlite3_column_count(raw);
            RowSet rows;
            int rc;
            while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
                // Columns are described only after the first step, so an expression column takes
                // the type of the first row's value.
                if (rows.columns.isEmpty())
                    for (int c = 0; c < columns; ++c)
                        rows.columns.append(describe(raw, c));
                const int r = rows.appendRow();
                for (int c = 0; c < columns; ++c) {
                    switch (sqlite3_column_type(raw, c)) {
                    // appendRow already left the cell null.
                    case SQLITE_NULL:
                        break;
                    case SQLITE_INTEGER: {
                        const QByteArray number = QByteArray::number(sqlite3_column_int64(raw, c));
                        rows.setBytes(r, c, number);
                        break;
                    }
                    case SQLITE_FLOAT: {
                        // With 17 significant digits in 'g' format, the text reads back as the
                        // same double; 0.1 becomes "0.10000000000000001".
                        const QByteArray number
                            = QByteArray::number(sqlite3_column_double(raw, c), 'g', 17);
                        rows.setBytes(r, c, number);
                        break;
                    }
                    // Text and blobs are both stored as raw bytes. The blob pointer is fetched on
                    // its own line, before sqlite3_column_bytes, so the length matches those
                    // bytes.
                    default: {
                        const void* data = sqlite3_column_blob(raw, c);
                        rows.setBytes(r, c, static_cast<const char*>(data),
                                      sqlite3_column_bytes(raw, c));
                    }
                    }
                }
            }
            // Any result other than SQLITE_DONE, including busy after the timeout, throws.
            if (rc != SQLITE_DONE)
                fail();
            // A statement with result columns delivers a RowSet even when it has no rows; its
            // columns are described at this point in that case.
            if (columns > 0) {
                if (rows.columns.isEmpty())
                    for (int c = 0; c < columns; ++c)
                        rows.columns.append(describe(raw, c));
                rows.finishLoading();
                if (sink)
                    sink(std::move(rows));
            } else {
                m_affected += sqlite3_changes(m_db.get());
            }
        }
    }

    void startTransaction() override { execute(QStringLiteral("BEGIN"), {}); }
    void commit() override { execute(QStringLiteral("COMMIT"), {}); }
    void rollback() override { execute(QStringLiteral("ROLLBACK"), {}); }
    // Autocommit is off only while a BEGIN is open.
    bool inTransaction() const override { return sqlite3_get_autocommit(m_db.get()) == 0; }
    qint64 affectedRows() const override { return m_affected; }
    QString serverVersion() const override { return QString::fromLatin1(sqlite3_libversion()); }

private:
    [[noreturn]] void fail()
    {
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(m_db.get())),
                            sqlite3_errcode(m_db.get()));
    }

    // sqlite3_close_v2 defers the close until outstanding statements are finalized.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> m_db { nullptr, &sqlite3_close_v2 };
    qint64 m_affected = 0;
};

} // namespace

std::unique_ptr<DbDriver> openSqliteDriver(const ConnectionSettings& settings)
{
    return std::make_unique<SqliteDriver>(settings);
}
