#pragma once

#include "db/RowSet.h"

#include <QString>

#include <functional>
#include <memory>

// What a provider needs to open a connection.
struct ConnectionSettings
{
    QString server;
    int port = 0;
    QString user;
    QString password;
    QString database;
    // Provider options by name (the names compare without case).
    std::function<QString(const QString& name)> option;
};

// Receives each result set of a batch that returns rows, in order.
using ResultSink = std::function<void(RowSet&& rows)>;

// A provider's live connection: runs texts of SQL statements and returns their rows.
class DbDriver
{
public:
    virtual ~DbDriver() = default;
    // Runs every statement of the text in order, in one round trip where the provider allows it.
    // An error in any statement stops the batch and raises a DatabaseError with the provider's
    // message; result sets are handed to the sink (may be empty).
    virtual void execute(const QString& sql, const ResultSink& sink) = 0;
    virtual void startTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool inTransaction() const = 0;
    virtual qint64 affectedRows() const = 0;
    virtual QString serverVersion() const = 0;
    // The link to the server broke: the connection must be opened again before further use.
    virtual bool connectionLost() const { return false; }
};

// Open a connection of each provider. Raise a DatabaseError on failure.
std::unique_ptr<DbDriver> openMysqlDriver(const ConnectionSettings& settings);
std::unique_ptr<DbDriver> openSqliteDriver(const ConnectionSettings& settings);
