#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every error the program raises: a message text, as the suite's general error kind.
class Exception : public std::exception
{
public:
    explicit Exception(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    { }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Where in a text an error lies, and what is wrong there without the place: a 1-based line and
// column (a template, a script; 0 when the fault has no place) or a 0-based character offset (an
// expression). The errors of such texts carry it beside their own base, so that one handler can
// show the place of any of them.
class PositionedError
{
public:
    int line() const noexcept { return m_line; }
    int column() const noexcept { return m_column; }
    // 0-based; -1 when the place is a line and column.
    int offset() const noexcept { return m_offset; }
    // The message without its place.
    const QString& reason() const noexcept { return m_reason; }

    // The place as messages name it: "line L, column C", or "position P" counting from 1.
    QString where() const { return m_offset >= 0 ? where(m_offset) : where(m_line, m_column); }
    static QString where(int line, int column)
    {
        return QStringLiteral("line %1, column %2").arg(line).arg(column);
    }
    static QString where(int offset) { return QStringLiteral("position %1").arg(offset + 1); }

protected:
    PositionedError(QString reason, int line, int column)
        : m_reason(std::move(reason))
        , m_line(line)
        , m_column(column)
    { }
    PositionedError(QString reason, int offset)
        : m_reason(std::move(reason))
        , m_offset(offset)
    { }

private:
    QString m_reason;
    int m_line = 0;
    int m_column = 0;
    int m_offset = -1;
};

// A value outside the range of its target type.
class RangeError : public Exception
{
public:
    using Exception::Exception;
};

// A text that cannot be converted into the value asked for.
class ConvertError : public Exception
{
public:
    using Exception::Exception;
};

// An error of the database layer or reported by a database server; code is the server's error
// number where there is one.
class DatabaseError : public Exception
{
public:
    explicit DatabaseError(QString message, int code = 0)
        : Exception(std::move(message))
        , m_code(code)
    { }
    int code() const noexcept { return m_code; }

private:
    int m_code;
};
