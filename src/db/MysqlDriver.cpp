/*
 * Implements DbDriver over a MysqlApi table. The constructor picks the embedded or the network
 * library from the connection options, then sets the character set, timeouts and protocol. It
 * connects with multi-statement support switched on. execute sends a whole text in one query. It
 * then walks every result: row results are streamed into a RowSet, with each column typed by
 * describe, and update counts are added up. Every error goes through fail. fail marks the session
 * as lost when the error code calls for it, drains what is left of the batch, and rolls back
 * unless the caller holds a transaction.
 */
#include "db/Driver.h"
#include "db/MysqlApi.h"
#include "util/Error.h"

#include <QRegularExpression>

#include <errmsg.h>
#include <mysqld_error.h>

namespace {

bool isTrue(const QString& value)
{
    // Only the text "True", compared without case, counts. Values such as "1" or "yes" are false.
    return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// The column's type as the suite's type-mapping rules name it, and the field type it gets by
// default.
ColumnInfo describe(const MYSQL_FIELD& f, int bytesPerChar)
{
    // Signed and unsigned columns can get different field types. For example, INT UNSIGNED becomes
    // ftLargeint so that its full range fits, while TINYINT UNSIGNED stays ftSmallint.
    ColumnInfo c;
    c.name = QString::fromUtf8(f.name, int(f.name_length));
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    const QString sign = isUnsigned ? QStringLiteral(" UNSIGNED") : QString();
    // This flag decides between BLOB and TEXT, and between VARBINARY and VARCHAR.
    const bool binary = f.charsetnr == 63;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        c.dbType = QStringLiteral("TINYINT") + sign;
        c.type = TFieldType::ftSmallint;
        break;
    case MYSQL_TYPE_SHORT:
        c.dbType = QStringLiteral("SMALLINT") + sign;
        c.type = isUnsigned ? TFieldType::ftInteger : TFieldType::ftSmallint;
        break;
    case MYSQL_TYPE_INT24:
        c.dbType = QStringLiteral("MEDIUMINT") + sign;
        c.type = TFieldType::ftInteger;
        break;
    case MYSQL_TYPE_LONG:
        c.dbType = QStringLiteral("INT") + sign;
        c.type = isUnsigned ? TFieldType::ftLargeint : TFieldType::ftInteger;
        break;
    case MYSQL_TYPE_LONGLONG:
        c.dbType = QStringLiteral("BIGINT") + sign;
        c.type = TFieldType::ftLargeint;
        break;
    case MYSQL_TYPE_YEAR:
        c.dbType = QStringLiteral("YEAR");
        c.type = TFieldType::ftSmallint;
        break;
    case MYSQL_TYPE_BIT:
        c.dbType = QStringLiteral("BIT");
        c.type = TFieldType::ftLargeint;
        break;
    case MYSQL_TYPE_FLOAT:
        c.dbType = QStringLiteral("FLOAT");
        c.type = TFieldType::ftFloat;
        break;
    case MYSQL_TYPE_DOUBLE:
        c.dbType = QStringLiteral("DOUBLE");
        c.type = TFieldType::ftFloat;
        break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        c.dbType = QStringLiteral("DECIMAL");
        c.type = TFieldType::ftFloat;
        break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        c.dbType = QStringLiteral("DATE");
        c.type = TFieldType::ftDate;
        break;
    case MYSQL_TYPE_TIME:
        c.dbType = QStringLiteral("TIME");
        c.type = TFieldType::ftTime;
        break;
    case MYSQL_TYPE_DATETIME:
        c.dbType = QStringLiteral("DATETIME");
        c.type = TFieldType::ftDateTime;
        break;
    case MYSQL_TYPE_TIMESTAMP:
        c.dbType = QStringLiteral("TIMESTAMP");
        c.type = TFieldType::ftDateTime;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        c.dbType = binary ? QStringLiteral("BLOB") : QStringLiteral("TEXT");
        c.type = binary ? TFieldType::ftBlob : TFieldType::ftMemo;
        break;
    case MYSQL_TYPE_JSON:
        c.dbType = QStringLiteral("JSON");
        c.type = TFieldType::ftMemo;
        break;
    default:
        // Every type not listed above becomes a string or binary field here.
        c.dbType = binary ? QStringLiteral("VARBINARY") : QStringLiteral("VARCHAR");
        c.type = binary ? TFieldType::ftBlob : TFieldType::ftString;
        // f.length counts bytes, so text sizes are divided by the bytes per character. For
        // example, a column reported as 200 bytes under utf8mb4 gives 200 / 4 = 50. The max() call
        // keeps the divisor at least 1.
        c.size = binary ? int(f.length) : int(f.length / unsigned(std::max(1, bytesPerChar)));
        break;
    }
    return c;
}

// Errors after which the session is gone: the client lost the link (also on a read or write
// timeout), or the server ended the session (killed, shutting down).
bool sessionLost(unsigned code)
{
    // The codes listed here make the caller reconnect. Any other error leaves the session usable.
    switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
        return true;
    default:
        return false;
    }
}

class MysqlDriver final : public DbDriver
{
public:
    explicit MysqlDriver(const ConnectionSettings& s)
    {
        const bool embedded = isTrue(s.option(QStringLiteral("Embedded")));
        if (embedded) {
            QString baseDir;
            QStringList serverArgs;
            // EmbeddedParams holds one server argument per line, and empty lines are dropped.
            // --basedir is matched without case and taken out of the list. Its value is everything
            // after the first '=', so "--BaseDir=/srv/db" gives "/srv/db". Every other line is
            // passed on trimmed.
            const QStringList params
                = s.option(QStringLiteral("EmbeddedParams"))
                      .split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
            for (const QString& param : params) {
                const QString name = param.section(QLatin1Char('='), 0, 0).trimmed().toLower();
                if (name == QLatin1String("--basedir"))
                    baseDir = param.section(QLatin1Char('='), 1);
                else
                    serverArgs << param.trimmed();
            }
            if (baseDir.isEmpty())
                throw DatabaseError(
                    QStringLiteral("The embedded database server needs a base folder (--BaseDir)"));
            // Raises an error if the embedded server already runs on a different data folder.
            m_api = &MysqlApi::embedded(baseDir, serverArgs);
        } else {
            m_api = &MysqlApi::client();
        }
        m_mysql = m_api->openHandle();
        if (!m_mysql)
            throw DatabaseError(QStringLiteral("Out of memory while connecting to MariaDB"));

        QString charset = s.option(QStringLiteral("Charset")).trimmed();
        // The suite's "utf8" means Unicode text: exchange it as full four-byte UTF-8.
        if (charset.isEmpty() || charset.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0)
            charset = QStringLiteral("utf8mb4");
        // The utf8mb4 test must come first, because "utf8mb4" also starts with "utf8". Other utf8
        // names give 3 bytes per character, and any other charset gives 1.
        m_bytesPerChar = charset.startsWith(QLatin1String("utf8mb4"), Qt::CaseInsensitive) ? 4
            : charset.startsWith(QLatin1String("utf8"), Qt::CaseInsensitive)               ? 3
                                                                                           : 1;
        const QByteArray charsetName = charset.toLatin1();
        m_api->options(m_mysql, MYSQL_SET_CHARSET_NAME, charsetName.constData());
        if (embedded) {
            // An embedded connection takes none of the network options below.
            m_api->options(m_mysql, MYSQL_OPT_USE_EMBEDDED_CONNECTION, nullptr);
        } else {
            if (isTrue(s.option(QStringLiteral("Compress"))))
                m_api->options(m_mysql, MYSQL_OPT_COMPRESS, nullptr);
            // Seconds; a network that stops answering then fails the statement instead of
            // holding the window.
            const struct
            {
                const char* option;
                mysql_option id;
            } timeouts[] = { { "connectionTimeout", MYSQL_OPT_CONNECT_TIMEOUT },
                             { "ReadTimeout", MYSQL_OPT_READ_TIMEOUT },
                             { "WriteTimeout", MYSQL_OPT_WRITE_TIMEOUT } };
            for (const auto& t : timeouts) {
                bool ok = false;
                // Only a positive whole number is applied. An empty, zero or non-numeric value
                // keeps the library's default.
                const unsigned seconds = s.option(QLatin1String(t.option)).toUInt(&ok);
                if (ok && seconds > 0)
                    m_api->options(m_mysql, t.id, &seconds);
            }
            const QString protocol = s.option(QStringLiteral("Protocol")).trimmed();
            // An empty or unrecognised Protocol value keeps the library default, and no option is
            // set for it.
            unsigned proto = MYSQL_PROTOCOL_DEFAULT;
            if (protocol.compare(QLatin1String("mpTCP"), Qt::CaseInsensitive) == 0)
                proto = MYSQL_PROTOCOL_TCP;
            else if (protocol.compare(QLatin1String("mpSocket"), Qt::CaseInsensitive) == 0)
                proto = MYSQL_PROTOCOL_SOCKET;
            else if (protocol.compare(QLatin1String("mpPipe"), Qt::CaseInsensitive) == 0)
                proto = MYSQL_PROTOCOL_PIPE;
            else if (protocol.compare(QLatin1String("mpMemory"), Qt::CaseInsensitive) == 0)
                proto = MYSQL_PROTOCOL_MEMORY;
            if (proto != MYSQL_PROTOCOL_DEFAULT)
                m_api->options(m_mysql, MYSQL_OPT_PROTOCOL, &proto);
        }

        const QByteArray host = s.server.toUtf8();
        const QByteArray user = s.user.toUtf8();
        const QByteArray password = s.password.toUtf8();
        const QByteArray database = s.database.toUtf8();
        // Both flags are required so that one text can hold several statements and return several
        // results, which execute walks with next_result.
        const unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
        // The embedded server receives no host, user, password or port. An empty host or database
        // is passed as null instead.
        if (!m_api->real_connect(m_mysql, embedded || host.isEmpty() ? nullptr : host.constData(),
                                 embedded ? nullptr : user.constData(),
                                 embedded ? nullptr : password.constData(),
                                 database.isEmpty() ? nullptr : database.constData(),
                                 embedded ? 0u : unsigned(s.port), nullptr, flags)) {
            // The error is copied before closeHandle, because the message text belongs to the
            // handle that is about to be closed.
            const DatabaseError error(QString::fromUtf8(m_api->error(m_mysql)),
                                      int(m_api->err_no(m_mysql)));
            m_api->closeHandle(m_mysql);
            m_mysql = nullptr;
            throw error;
        }
    }

    ~MysqlDriver() override
    {
        if (m_mysql)
            m_api->closeHandle(m_mysql);
    }

    // m_affected is the sum over every statement that returned no rows. For example, "UPDATE …;
    // SELECT …; DELETE …" with 3 and 2 rows changed gives 5, and the SELECT rows go to the sink.
    void execute(const QString& sql, const ResultSink& sink) override
    {
        const QByteArray text = sql.toUtf8();
        m_affected = 0;
        if (m_api->real_query(m_mysql, text.constData(), text.size()) != 0)
            fail();
        for (;;) {
            // Rows stream straight into the row set: the client never holds a second copy.
            MYSQL_RES* result = m_api->use_result(m_mysql);
            if (result) {
                RowSet rows = readRows(result);
                m_api->free_result(result);
                if (sink)
                    sink(std::move(rows));
            } else if (m_api->field_count(m_mysql) != 0) {
                fail();
            } else {
                m_affected += qint64(m_api->affected_rows(m_mysql));
            }
            // next_result returns -1 when no results remain, 0 when another result follows, and a
            // positive value on error.
            const int next = m_api->next_result(m_mysql);
            if (next < 0)
                break;
            if (next > 0)
                fail();
        }
    }

    void startTransaction() override
    {
        // The flag is set only after START TRANSACTION succeeds. commit and rollback clear it
        // before sending. If a COMMIT then fails, fail sees no caller transaction and sends its
        // own ROLLBACK.
        execute(QStringLiteral("START TRANSACTION"), {});
        m_inTransaction = true;
    }
    void commit() override
    {
        m_inTransaction = false;
        execute(QStringLiteral("COMMIT"), {});
    }
    void rollback() override
    {
        m_inTransaction = false;
        execute(QStringLiteral("ROLLBACK"), {});
    }
    bool inTransaction() const override { return m_inTransaction; }
    qint64 affectedRows() const override { return m_affected; }
    QString serverVersion() const override
    {
        return QString::fromUtf8(m_api->get_server_info(m_mysql));
    }
    bool connectionLost() const override { return m_lost; }

private:
    RowSet readRows(MYSQL_RES* result)
    {
        RowSet rows;
        const unsigned count = m_api->num_fields(result);
        const MYSQL_FIELD* fields = m_api->fetch_fields(result);
        for (unsigned i = 0; i < count; ++i)
            rows.columns.append(describe(fields[i], m_bytesPerChar));
        // Each row starts with every cell null. Only non-null values are stored, and they are
        // stored with their exact lengths, because a value may contain zero bytes.
        while (MYSQL_ROW row = m_api->fetch_row(result)) {
            const unsigned long* lengths = m_api->fetch_lengths(result);
            const int r = rows.appendRow();
            for (unsigned c = 0; c < count; ++c)
                if (row[c])
                    rows.setBytes(r, int(c), row[c], qsizetype(lengths[c]));
        }
        // A null from fetch_row also means end of data, so the error code tells a failed read
        // apart from the end. The result is freed here because fail throws past the caller's
        // free_result.
        if (m_api->err_no(m_mysql) != 0) {
            m_api->free_result(result);
            fail();
        }
        rows.finishLoading();
        return rows;
    }

    [[noreturn]] void fail()
    {
        // The code and message are read before draining or rolling back, since those calls
        // overwrite them.
        const unsigned code = m_api->err_no(m_mysql);
        const QString message = QString::fromUtf8(m_api->error(m_mysql));
        if (sessionLost(code))
            m_lost = true;
        // Drain what is left of the batch so the connection stays usable.
        while (!m_lost && m_api->next_result(m_mysql) == 0) {
            if (MYSQL_RES* result = m_api->store_result(m_mysql))
                m_api->free_result(result);
        }
        // A failed batch must not leave a transaction of its own open for an unrelated statement
        // to commit later; a transaction the caller started is the caller's to end.
        if (!m_lost && !m_inTransaction) {
            static const char kRollback[] = "ROLLBACK";
            if (m_api->real_query(m_mysql, kRollback, sizeof(kRollback) - 1) == 0)
                if (MYSQL_RES* result = m_api->store_result(m_mysql))
                    m_api->free_result(result);
        }
        // When the library gives no message, the error text becomes "MariaDB error" followed by
        // the code.
        throw DatabaseError(
            message.isEmpty() ? QStringLiteral("MariaDB error %1").arg(code) : message, int(code));
    }

    const MysqlApi* m_api = nullptr;
    MYSQL* m_mysql = nullptr;
    // Starts at 4, matching the utf8mb4 charset that the constructor falls back to.
    int m_bytesPerChar = 4;
    bool m_inTransaction = false;
    bool m_lost = false;
    qint64 m_affected = 0;
};

} // namespace

// Connects while it is being built, so a connection failure is raised from this call.
std::unique_ptr<DbDriver> openMysqlDriver(const ConnectionSettings& settings)
{
    return std::make_unique<MysqlDriver>(settings);
}
