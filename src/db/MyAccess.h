#pragma once

#include "db/DataSet.h"

#include <QList>
#include <QPair>
#include <QStringList>

#include <memory>

class DbDriver;

// Provider options: name to text value, names compared without case, in the order they were set.
class TOptionList
{
public:
    QString Values(const QString& name) const;
    void SetValue(const QString& name, const QString& value);
    void Clear() { m_items.clear(); }
    int Count() const { return int(m_items.size()); }
    const QList<QPair<QString, QString>>& Items() const { return m_items; }

private:
    QList<QPair<QString, QString>> m_items;
};

// A rule that delivers columns of one database type (as the provider names it, e.g. "INT
// UNSIGNED") as fields of another type.
struct TDataTypeMapRule
{
    QString DBType;
    TFieldType FieldType;
};

// A connection to a database server or database file. Configured while closed; connects on
// Connect() or implicitly when the first statement runs on it.
class TMyConnection
{
public:
    TMyConnection();
    virtual ~TMyConnection();
    TMyConnection(const TMyConnection&) = delete;
    TMyConnection& operator=(const TMyConnection&) = delete;

    QString ProviderName;
    QString Server;
    qint32 Port = 0;
    QString Username;
    QString Password;
    bool LoginPrompt = false;
    TOptionList SpecificOptions;
    QList<TDataTypeMapRule> DataTypeMap;

    const QString& Database() const { return m_database; }
    // Changing the database of an open connection reconnects it to the new one.
    void SetDatabase(const QString& database);

    void Connect();
    void Disconnect();
    bool Connected() const { return m_driver != nullptr; }

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Runs a text of one or more statements in one round trip; rows of statements that return
    // them go to the sink. Connects first when needed. When the session turns out to be lost
    // (idle timeout, server restart, broken link), the connection reconnects and runs the text
    // once more if that is safe (IsSafeToRepeat); otherwise the error is raised and the next
    // statement connects afresh.
    void ExecuteText(const QString& sql, const std::function<void(RowSet&&)>& sink = {});
    qint64 RowsAffected() const { return m_rowsAffected; }
    QString ServerVersion();

    // The file a SQLite database name stands for: "<program folder>sqlite_data/<name>.db". Names
    // that would leave that folder are refused.
    static QString SqliteFileName(const QString& database);

    // Counts every physical connect, for callers and tests that watch reconnects.
    int ConnectCount() const { return m_connectCount; }
    // Counts statements run a second time on a new session after the first one was lost.
    int RepeatCount() const { return m_repeats; }
    // Statement texts sent (round trips) and the time spent waiting for them, for measurements.
    qint64 RoundTrips() const { return m_roundTrips; }
    qint64 RoundTripNanoseconds() const { return m_roundTripNs; }

protected:
    // Runs before every connect.
    virtual void DoConnect();

private:
    DbDriver& driver();
    void dropIfLost();
    void runText(const QString& sql, const std::function<void(RowSet&&)>& sink);

    QString m_database;
    std::unique_ptr<DbDriver> m_driver;
    qint64 m_rowsAffected = 0;
    int m_connectCount = 0;
    int m_repeats = 0;
    qint64 m_roundTrips = 0;
    qint64 m_roundTripNs = 0;
};

// A statement bound to a connection that opens into rows with named fields. Every query filters
// without regard to case, keeps fields writable and makes no field required.
class TMyQuery : public TDataSet
{
    Q_OBJECT
public:
    explicit TMyQuery(QObject* parent = nullptr);

    TMyConnection* Connection = nullptr;
    QStringList SQL; // the statement, one line per element
    // A condition the server applies: added to the statement's WHERE clause when it opens.
    QString FilterSQL;
    bool SetFieldsReadOnly = false;
    bool RequiredFields = false;

    // Declares the type a column must open with; opening fails with a type mismatch otherwise.
    void DeclareField(const QString& name, TFieldType type);

    // Runs the statement without expecting rows.
    void Execute();
    qint64 RowsAffected() const { return m_rowsAffected; }
    // The statement text that runs: the lines joined with CR LF, the server condition added.
    QString FinalSQL() const;

protected:
    void InternalOpen() override;

private:
    TMyConnection& connection() const;
    QList<QPair<QString, TFieldType>> m_declared;
    qint64 m_rowsAffected = 0;
};

// Adds a condition to the WHERE clause of a SELECT statement, before any GROUP BY, HAVING, ORDER BY
// or LIMIT at the top level of the statement.
QString AddWhereCondition(const QString& sql, const QString& condition);

// Whether a text of statements may run a second time after its session died: it only reads
// (SELECT, SHOW, DESCRIBE, EXPLAIN), or it is one transaction ("BEGIN;" or "START TRANSACTION;"
// first, "COMMIT;" last, nothing between that ends the transaction early), which the server rolled
// back with the session.
bool IsSafeToRepeat(const QString& sql);
