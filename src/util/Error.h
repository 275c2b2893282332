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
