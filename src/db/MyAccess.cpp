/*
 * Wraps a provider driver in a shared connection that opens lazily, and builds queries on top of
 * it. TMyConnection opens a DbDriver on first use through driver(), sends every text through
 * runText for timing and counters, and drops the driver when the provider reports the link lost,
 * so the next call reconnects. ExecuteText repeats a failed text once when IsSafeToRepeat allows
 * it. TMyQuery joins its SQL lines, adds a filter with AddWhereCondition, runs the result on its
 * connection and checks the returned columns against its declared fields. Two scanners read SQL
 * past quotes and comments for these decisions.
 */
#include "db/MyAccess.h"

#include "db/Driver.h"
#include "db/Globals.h"
#include "util/Error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TOptionList

QString TOptionList::Values(const QString& name) const
{
    // Linear, case-insensitive search where the first matching name wins. A missing name gives an
    // empty string, so an absent option looks the same as an empty one.
    for (const auto& item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0)
            return item.second;
    return QString();
}

void TOptionList::SetValue(const QString& name, const QString& value)
{
    // An existing name keeps its original spelling and only its value changes. A new name is
    // appended, so names added only through SetValue appear once each.
    for (auto& item : m_items)
        if (item.first.compare(name, Qt::CaseInsensitive) == 0) {
            item.second = value;
            return;
        }
    m_items.append({ name, value });
}

// ---------------------------------------------------------------------------------------------
// TMyConnection

TMyConnection::TMyConnection() = default;
TMyConnection::~TMyConnection() = default;

void TMyConnection::SetDatabase(const QString& database)
{
    // The same name keeps the open session. A new name closes it, so the next use reconnects with
    // the new database.
    if (database == m_database)
        return;
    m_database = database;
    Disconnect();
}

QString TMyConnection::SqliteFileName(const QString& database)
{
    // Blanks around the name are ignored, but an empty name, any separator, a drive colon, "." or
    // ".." is refused. The name must therefore stay a plain file inside the sqlite_data folder.
    const QString name = database.trimmed();
    if (name.isEmpty())
        throw DatabaseError(QStringLiteral("No SQLite database name is set"));
    // The name comes from the queues and other programs: it may only name a file in the folder.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':')) || name == QLatin1String(".")
        || name == QLatin1String("..") || name.contains(QChar(0)))
        throw DatabaseError(
            QStringLiteral(
                "Invalid SQLite database name \"%1\": a database name cannot contain a path")
                .arg(database));
    // A known extension is kept in any case: "Shop.SQLite3" stays as written, while "sales"
    // becomes "sales.db".
    static const char* const extensions[] = { ".db", ".db3", ".sqlite", ".sqlite3" };
    QString file = name;
    bool hasExtension = false;
    for (const char* ext : extensions)
        hasExtension = hasExtension || name.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
    if (!hasExtension)
        file += QStringLiteral(".db");
    // The result sits under GetFolderUserPath, so InitGlobals must have run; for example "<program
    // folder>sqlite_data/sales.db".
    return GetFolderUserPath() + QStringLiteral("sqlite_data") + PathDelim() + file;
}

void TMyConnection::DoConnect()
{
    // For embedded MySQL the Server member itself is cleared, not just the copy below, so it stays
    // empty afterwards.
    if (ProviderName.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0
        && SpecificOptions.Values(QStringLiteral("Embedded"))
                .compare(QLatin1String("True"), Qt::CaseInsensitive)
            == 0)
        Server.clear();

    ConnectionSettings settings;
    settings.server = Server;
    settings.port = Port;
    settings.user = Username;
    settings.password = Password;
    settings.database = m_database;
    // The lambda captures this and reads SpecificOptions each time it is called, so it is valid
    // only while this connection lives.
    settings.option = [this](const QString& name) { return SpecificOptions.Values(name); };
    if (ProviderName.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) {
        settings.database = SqliteFileName(m_database);
        // Creates the sqlite_data folder when missing, so the driver finds a folder to put the
        // file in.
        QDir().mkpath(QFileInfo(settings.database).absolutePath());
        m_driver = openSqliteDriver(settings);
    } else if (ProviderName.compare(QLatin1String("MySQL"), Qt::CaseInsensitive) == 0) {
        m_driver = openMysqlDriver(settings);
    } else {
        throw DatabaseError(QStringLiteral("Unknown database provider \"%1\"").arg(ProviderName));
    }
    // Counted only after a driver opened; an open that throws leaves m_driver empty and the count
    // unchanged.
    ++m_connectCount;
}

void TMyConnection::Connect()
{
    // An open driver is kept, so repeated calls do nothing.
    if (!m_driver)
        DoConnect();
}

void TMyConnection::Disconnect()
{
    m_driver.reset();
}

DbDriver& TMyConnection::driver()
{
    // Every use passes through here, so a dropped or never-opened driver is reopened
    // transparently; a failed open throws before the dereference.
    Connect();
    return *m_driver;
}

void TMyConnection::dropIfLost()
{
    // Only a lost link discards the driver; an ordinary statement error keeps the session and any
    // open transaction.
    if (m_driver && m_driver->connectionLost())
        m_driver.reset();
}

void TMyConnection::runText(const QString& sql, const std::function<void(RowSet&&)>& sink)
{
    DbDriver& d = driver();
    QElapsedTimer timer;
    timer.start();
    // Each attempt counts as a round trip, and its time is added whether it fails or not.
    // m_rowsAffected changes only on success, so after an error it keeps the previous value.
    ++m_roundTrips;
    try {
        d.execute(sql, sink);
        m_rowsAffected = d.affectedRows();
    } catch (const DatabaseError&) {
        m_roundTripNs += timer.nsecsElapsed();
        dropIfLost();
        throw;
    }
    m_roundTripNs += timer.nsecsElapsed();
}

void TMyConnection::ExecuteText(const QString& sql, const std::function<void(RowSet&&)>& sink)
{
    // Both facts are read before running, because a failure may drop the driver and change them.
    const bool wasConnected = Connected();
    const bool ownTransaction = InTransaction();
    try {
        runText(sql, sink);
    } catch (const DatabaseError&) {
        // The session died under the statement (idle timeout, server restart, broken link): a
        // new session runs it once more when that cannot do anything twice. A transaction the
        // caller opened died with the session and is the caller's to start again.
        if (!wasConnected || Connected() || ownTransaction || !IsSafeToRepeat(sql))
            throw;
        // Reached only when a session existed before, Connected() turned false during the failure,
        // no transaction was open and the text is repeatable. The second attempt reconnects
        // through driver(), and a second failure propagates with no further try.
        ++m_repeats;
        runText(sql, sink);
    }
}

void TMyConnection::StartTransaction()
{
    // Opens a connection if none exists, unlike Commit and Rollback.
    DbDriver& d = driver();
    try {
        d.startTransaction();
    } catch (const DatabaseError&) {
        dropIfLost();
        throw;
    }
}

void TMyConnection::Commit()
{
    // With no driver there is nothing to commit, so the call does nothing; Rollback behaves the
    // same way.
    if (!m_driver)
        return;
    try {
        m_driver->commit();
    } catch (const DatabaseError&) {
        dropIfLost();
        throw;
    }
}

void TMyConnection::Rollback()
{
    if (!m_driver)
        return;
    try {
        m_driver->rollback();
    } catch (const DatabaseError&) {
        dropIfLost();
        throw;
    }
}

bool TMyConnection::InTransaction() const
{
    // False without a driver, so a dropped session reports no transaction.
    return m_driver && m_driver->inTransaction();
}

QString TMyConnection::ServerVersion()
{
    // Opens a connection if needed just to ask for the version.
    return driver().serverVersion();
}

// ---------------------------------------------------------------------------------------------
// TMyQuery

TMyQuery::TMyQuery(QObject* parent)
    : TDataSet(parent)
{
    FilterCaseInsensitive = true;
    SetFieldsReadOnly = false;
    RequiredFields = false;
}

void TMyQuery::DeclareField(const QString& name, TFieldType type)
{
    // Declarations accumulate, and InternalOpen checks each one against the returned columns.
    m_declared.append({ name, type });
}

TMyConnection& TMyQuery::connection() const
{
    // The error names the query by its objectName, or by the word "query" when that is empty.
    if (!Connection)
        throw DatabaseError(
            QStringLiteral("%1: no connection is set")
                .arg(objectName().isEmpty() ? QStringLiteral("query") : objectName()));
    return *Connection;
}

QString TMyQuery::FinalSQL() const
{
    // Lines are joined with CRLF and a final CRLF is added, so {"SELECT *", "FROM t"} gives
    // "SELECT *\r\nFROM t\r\n". A filter of only blanks is ignored.
    QString text = SQL.join(QStringLiteral("\r\n"));
    if (!SQL.isEmpty())
        text += QStringLiteral("\r\n");
    if (!FilterSQL.trimmed().isEmpty())
        text = AddWhereCondition(text, FilterSQL);
    return text;
}

void TMyQuery::Execute()
{
    connection().ExecuteText(FinalSQL());
    // Read only after the text ran; an exception skips it and leaves the previous count.
    m_rowsAffected = connection().RowsAffected();
}

void TMyQuery::InternalOpen()
{
    TMyConnection& conn = connection();
    bool gotRows = false;
    // Each result set replaces the one before, so in a batch with several the last one wins. A
    // batch that returns no rows leaves gotRows false.
    conn.ExecuteText(FinalSQL(), [&](RowSet&& rows) {
        m_rows = std::move(rows);
        gotRows = true;
    });
    if (!gotRows)
        throw DatabaseError(QStringLiteral("The statement returns no rows"));
    for (ColumnInfo& column : m_rows.columns) {
        // The first rule whose DBType equals the column's provider type, ignoring case, sets the
        // field type. A column with an empty type or no matching rule keeps the type the driver
        // gave.
        for (const TDataTypeMapRule& rule : conn.DataTypeMap)
            if (!column.dbType.isEmpty()
                && rule.DBType.compare(column.dbType, Qt::CaseInsensitive) == 0) {
                column.type = rule.FieldType;
                break;
            }
    }
    // Each declared name must match a column, ignoring case, with exactly the declared type;
    // otherwise the rows are cleared so no partial result stays open.
    for (const auto& [name, type] : m_declared) {
        const auto it = std::find_if(
            m_rows.columns.cbegin(), m_rows.columns.cend(),
            [&name = name](const ColumnInfo& c) { return c.name.compare(name, Qt::CaseInsensitive) == 0; });
        if (it == m_rows.columns.cend()) {
            m_rows = RowSet();
            throw DatabaseError(QStringLiteral("Field '%1' not found").arg(name));
        }
        if (it->type != type) {
            // The actual type's name is taken before the reset, because the iterator points into
            // the column list that the reset destroys.
            const QString actual = fieldTypeName(it->type);
            m_rows = RowSet();
            throw DatabaseError(
                QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                    .arg(name, fieldTypeName(type), actual));
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// Positions of top-level words (outside quotes, comments and parentheses), upper-cased.
struct Word
{
    // Character offsets into the text: start is the first letter and end is one past the last.
    int start;
    int end;
    QString text;
};

std::vector<Word> topLevelWords(const QString& sql)
{
    std::vector<Word> words;
    int depth = 0;
    for (int i = 0; i < sql.size();) {
        const QChar ch = sql.at(i);
        // All three quote kinds are skipped to their closing quote. A backslash escapes the next
        // character except inside backticks, and an unclosed quote runs to the end.
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"') || ch == QLatin1Char('`')) {
            ++i;
            while (i < sql.size() && sql.at(i) != ch) {
                if (sql.at(i) == QLatin1Char('\\') && ch != QLatin1Char('`'))
                    ++i;
                ++i;
            }
            ++i;
        } else if (ch == QLatin1Char('-') && sql.mid(i, 2) == QLatin1String("--")) {
            while (i < sql.size() && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (ch == QLatin1Char('/') && sql.mid(i, 2) == QLatin1String("/*")) {
            const int close = sql.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed block comment consumes the rest of the text.
            i = close < 0 ? int(sql.size()) : close + 2;
        } else if (ch == QLatin1Char('(')) {
            ++depth;
            ++i;
        } else if (ch == QLatin1Char(')')) {
            --depth;
            ++i;
        } else if (ch.isLetter() || ch == QLatin1Char('_')) {
            const int start = i;
            while (i < sql.size()
                   && (sql.at(i).isLetterOrNumber() || sql.at(i) == QLatin1Char('_')))
                ++i;
            // Words inside parentheses are not recorded, so a WHERE in a subquery is never taken
            // as the statement's own.
            if (depth == 0)
                words.push_back({ start, i, sql.mid(start, i - start).toUpper() });
        } else {
            ++i;
        }
    }
    return words;
}

bool endsClause(const std::vector<Word>& words, size_t i)
{
    const QString& w = words[i].text;
    // GROUP and ORDER end the clause only when BY follows; the other words end it on their own.
    const bool next = i + 1 < words.size() && words[i + 1].text == QLatin1String("BY");
    return ((w == QLatin1String("GROUP") || w == QLatin1String("ORDER")) && next)
        || w == QLatin1String("HAVING") || w == QLatin1String("LIMIT")
        || w == QLatin1String("UNION") || w == QLatin1String("FOR") || w == QLatin1String("WINDOW");
}

} // namespace

QString AddWhereCondition(const QString& sql, const QString& condition)
{
    const std::vector<Word> words = topLevelWords(sql);
    // The end of the statement: before a trailing semicolon and blanks.
    int tail = int(sql.size());
    while (tail > 0 && (sql.at(tail - 1).isSpace() || sql.at(tail - 1) == QLatin1Char(';')))
        --tail;
    int where = -1;
    size_t from = 0;
    // Only the first top-level WHERE counts. The search for the clause end then starts after it,
    // or at the first word when there is none.
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i].text == QLatin1String("WHERE")) {
            where = int(i);
            from = i + 1;
            break;
        }
    int clauseEnd = tail;
    for (size_t i = from; i < words.size(); ++i)
        if (endsClause(words, i)) {
            clauseEnd = words[i].start;
            break;
        }
    if (where >= 0) {
        const Word& w = words[size_t(where)];
        const QString existing = sql.mid(w.end, clauseEnd - w.end).trimmed();
        // "SELECT * FROM t WHERE a=1 ORDER BY b" with "c=2" gives "SELECT * FROM t WHERE (a=1) AND
        // (c=2)\r\nORDER BY b"; the parentheses keep an OR in either part from binding across.
        return sql.left(w.start) + QStringLiteral("WHERE (") + existing + QStringLiteral(") AND (")
            + condition + QStringLiteral(")\r\n") + sql.mid(clauseEnd);
    }
    // "SELECT * FROM t;" with "c=2" gives "SELECT * FROM t\r\nWHERE c=2\r\n;".
    return sql.left(clauseEnd).trimmed() + QStringLiteral("\r\nWHERE ") + condition
        + QStringLiteral("\r\n") + sql.mid(clauseEnd);
}

namespace {

// The first word of each statement of a text (upper-cased; empty statements left out), with
// quotes and comments skipped.
QStringList statementHeads(const QString& sql)
{
    QStringList heads;
    QString head;
    bool inHead = true; // no word of the current statement read yet
    auto endStatement = [&] {
        if (!head.isEmpty())
            heads << head.toUpper();
        head.clear();
        inHead = true;
    };
    for (int i = 0; i < sql.size();) {
        const QChar ch = sql.at(i);
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"') || ch == QLatin1Char('`')) {
            // A statement opening with a quoted name gets the head "?", which no list accepts.
            // Quotes later in a statement leave its head alone.
            if (inHead)
                head = QStringLiteral("?");
            inHead = false;
            ++i;
            while (i < sql.size() && sql.at(i) != ch) {
                if (sql.at(i) == QLatin1Char('\\') && ch != QLatin1Char('`'))
                    ++i;
                ++i;
            }
            ++i;
        } else if ((ch == QLatin1Char('-') && sql.mid(i, 2) == QLatin1String("--"))
                   || ch == QLatin1Char('#')) {
            // Both "--" and "#" comments run to the end of the line.
            while (i < sql.size() && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (ch == QLatin1Char('/') && sql.mid(i, 2) == QLatin1String("/*")) {
            // The server runs what stands in "/*! … */" and "/*M! … */": code we do not read.
            if (sql.mid(i + 2, 1) == QLatin1String("!")
                || sql.mid(i + 2, 2) == QLatin1String("M!")) {
                head = QStringLiteral("?");
                inHead = false;
            }
            const int close = sql.indexOf(QLatin1String("*/"), i + 2);
            i = close < 0 ? int(sql.size()) : close + 2;
        } else if (ch == QLatin1Char(';')) {
            endStatement();
            ++i;
        } else if (inHead && (ch.isLetter() || ch == QLatin1Char('_'))) {
            const int start = i;
            while (i < sql.size()
                   && (sql.at(i).isLetterOrNumber() || sql.at(i) == QLatin1Char('_')))
                ++i;
            head = sql.mid(start, i - start);
            inHead = false;
        } else {
            // A statement that begins with anything but a word is none we know.
            if (inHead && !ch.isSpace() && ch != QLatin1Char('(')) {
                head = QStringLiteral("?");
                inHead = false;
            }
            ++i;
        }
    }
    // Flushes the last statement, which need not end with a semicolon; "SELECT 1; ;" yields only
    // SELECT.
    endStatement();
    return heads;
}

} // namespace

bool IsSafeToRepeat(const QString& sql)
{
    const QStringList heads = statementHeads(sql);
    // A text with no statements is not repeated.
    if (heads.isEmpty())
        return false;
    static const QStringList reads { QStringLiteral("SELECT"), QStringLiteral("SHOW"),
                                     QStringLiteral("DESCRIBE"), QStringLiteral("DESC"),
                                     QStringLiteral("EXPLAIN") };
    // A text of reads only, such as "SELECT 1; SHOW TABLES", may run again as it is.
    if (std::all_of(heads.cbegin(), heads.cend(),
                    [](const QString& head) { return reads.contains(head); }))
        return true;
    // One transaction: the server rolled back whatever of it ran when the session died.
    if (heads.size() < 2
        || (heads.first() != QLatin1String("BEGIN") && heads.first() != QLatin1String("START"))
        || heads.last() != QLatin1String("COMMIT"))
        return false;
    // Statements that end the transaction early, explicitly or by an implicit commit.
    static const QStringList breakers {
        QStringLiteral("BEGIN"),    QStringLiteral("START"),  QStringLiteral("COMMIT"),
        QStringLiteral("ROLLBACK"), QStringLiteral("SET"),    QStringLiteral("ALTER"),
        QStringLiteral("CREATE"),   QStringLiteral("DROP"),   QStringLiteral("RENAME"),
        QStringLiteral("TRUNCATE"), QStringLiteral("LOCK"),   QStringLiteral("UNLOCK"),
        QStringLiteral("GRANT"),    QStringLiteral("REVOKE"), QStringLiteral("ANALYZE"),
        QStringLiteral("OPTIMIZE"), QStringLiteral("REPAIR"), QStringLiteral("FLUSH"),
        QStringLiteral("CALL"),     QStringLiteral("XA"),     QStringLiteral("SAVEPOINT"),
        QStringLiteral("RELEASE"),  QStringLiteral("?")
    };
    // Only the statements between the first and the last are checked. "BEGIN; UPDATE t SET a=1;
    // COMMIT" gives BEGIN, UPDATE, COMMIT and passes, because SET there is not a head. An inner
    // head of "?" refuses the repeat.
    for (int i = 1; i + 1 < heads.size(); ++i)
        if (breakers.contains(heads.at(i)))
            return false;
    return true;
}
