/*
 * Builds the settings of the suite's database connections. Server name, user, port, password and
 * time limits are read afresh from section "server" of config.ini in the program folder on each
 * call, with defaults for missing keys. SeTMyConnectionConfig chooses SQLite or MySQL (embedded or
 * networked) from global flags and fills the connection's option list. GetNewConnection derives a
 * new connection from a template connection. MapConnection rebuilds the integer type-mapping rules
 * from the provider name, so it must run after ProviderName is set. MyVarToStr2 formats variant
 * values as text.
 */
#include "db/Utils_DB.h"

#include "db/Globals.h"
#include "db/IniFile.h"
#include "db/MyAccess.h"
#include "db/Utils_Encrypt.h"
#include "util/DelphiFormat.h"
#include "util/Error.h"

#include <QDate>

#include <limits>

namespace {

const QString kDefaultServer = QStringLiteral("127.0.0.1");
const QString kDefaultUser = QStringLiteral("root");
const QString kDefaultPort = QStringLiteral("3309");
const int kConnectTimeout = 5; // s
const int kReadWriteTimeout = 30; // s

// The value of a key of section "server", the default when missing, empty when unreadable.
QString serverKey(const QString& folder, const char* key, const QString& fallback)
{
    const IniValue v = ReadIniValue(folder + QStringLiteral("config.ini"), QStringLiteral("server"),
                                    QLatin1String(key));
    // An unreadable file gives empty text, not the default. Numeric readers then fall back through
    // their own parsing.
    if (v.error)
        return QString();
    return v.found ? v.value : fallback;
}

// MySQL unless the SQLite data flag is set; JustMySQL forces MySQL either way.
bool isMySqlMode(bool JustMySQL)
{
    return !GV_SQLLITE_DATA || JustMySQL;
}

} // namespace

QString _get_server_name(const QString& folder)
{
    return serverKey(folder, "server_name", kDefaultServer);
}

QString _get_server_name()
{
    return _get_server_name(GetFolderUserPath());
}

QString _get_server_user()
{
    return serverKey(GetFolderUserPath(), "server_user", kDefaultUser);
}

// The key is looked up as Latin-1. "0", "-3" and "x" give the default; " 12 " gives 12.
int _get_server_timeout(const QString& key, int defaultSeconds)
{
    const QString text = serverKey(GetFolderUserPath(), key.toLatin1().constData(), QString());
    bool ok = false;
    const int seconds = text.trimmed().toInt(&ok, 10);
    return ok && seconds > 0 ? seconds : defaultSeconds;
}

qint64 _get_server_port()
{
    // Empty text from an unreadable file fails toInt and falls back to kDefaultPort as a number.
    const QString text = serverKey(GetFolderUserPath(), "server_port", kDefaultPort).trimmed();
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok ? port : kDefaultPort.toInt();
}

// The keys are loaded on every call. Invalid keys give empty text. A missing key uses
// keys.DefaultPassword as the encoded text, which is then decrypted like any stored value. Any
// exception gives empty text.
QString _get_server_pass()
{
    try {
        const TEncryptKeys keys = LoadEncryptKeys();
        if (!keys.valid)
            return QString();
        const QString encoded = serverKey(GetFolderUserPath(), "server_pass", keys.DefaultPassword);
        return Decrypt(encoded, keys);
    } catch (...) {
        return QString();
    }
}

void MapConnection(TMyConnection* PConnection)
{
    // Cleared first, so repeated calls never duplicate rules. Providers other than these two get
    // no rules.
    PConnection->DataTypeMap.clear();
    if (PConnection->ProviderName == QLatin1String("MySQL")) {
        for (const char* type : { "INT", "INT UNSIGNED", "SMALLINT", "SMALLINT UNSIGNED",
                                  "MEDIUMINT", "MEDIUMINT UNSIGNED" })
            PConnection->DataTypeMap.append({ QLatin1String(type), TFieldType::ftLargeint });
    } else if (PConnection->ProviderName == QLatin1String("SQLite")) {
        for (const char* type : { "INTEGER", "INT2", "INT", "INT8" })
            PConnection->DataTypeMap.append({ QLatin1String(type), TFieldType::ftLargeint });
    }
}

void SeTMyConnectionConfig(TMyConnection* Connect, const QString& v_server_name,
                           const QString& v_server_user, const QString& v_server_pass,
                           qint64 v_server_port, bool OnlineDB, bool JustMySQL)
{
    TOptionList& options = Connect->SpecificOptions;
    // Only the SQLite branch clears the options. The MySQL branch keeps options already present
    // unless it overwrites them.
    if (!isMySqlMode(JustMySQL)) {
        Connect->ProviderName = QStringLiteral("SQLite");
        Connect->Server.clear();
        options.Clear();
        options.SetValue(QStringLiteral("ClientLibrary"),
                         gv_app_path + PathDelim() + QStringLiteral("sqlite3.dll"));
        options.SetValue(QStringLiteral("Direct"), QStringLiteral("True"));
        options.SetValue(QStringLiteral("NativeDate"), QStringLiteral("True"));
        options.SetValue(QStringLiteral("DateFormat"), QStringLiteral("yyyy-mm-dd"));
        options.SetValue(QStringLiteral("TimeFormat"), QStringLiteral("hh24:mi:ss"));
    } else {
        Connect->ProviderName = QStringLiteral("MySQL");
        // Non-empty arguments win over config.ini.
        Connect->Username = !v_server_user.isEmpty() ? v_server_user : _get_server_user();
        Connect->Password = !v_server_pass.isEmpty() ? v_server_pass : _get_server_pass();
        options.SetValue(QStringLiteral("Charset"), QStringLiteral("utf8"));
        // Embedded needs GV_EMBEDDED_DATA plus either an offline connection or the database
        // db_config. The server name is cleared then.
        if (GV_EMBEDDED_DATA && (!OnlineDB || Connect->Database() == QLatin1String("db_config"))) {
            options.SetValue(QStringLiteral("Embedded"), QStringLiteral("True"));
            options.SetValue(QStringLiteral("EmbeddedParams"),
                             QStringLiteral("--BaseDir=") + gv_app_path);
            Connect->Server.clear();
        } else {
            options.SetValue(QStringLiteral("Embedded"), QStringLiteral("False"));
            // A zero port argument reads config.ini. The range check comes before the narrowing
            // cast, so 2^32 throws a RangeError instead of wrapping.
            const qint64 port = v_server_port != 0 ? v_server_port : _get_server_port();
            if (port < std::numeric_limits<qint32>::min()
                || port > std::numeric_limits<qint32>::max())
                throw RangeError(QStringLiteral("Port %1 is out of range").arg(port));
            Connect->Port = qint32(port);
            Connect->Server = !v_server_name.isEmpty() ? v_server_name : _get_server_name();
            // A server or network that stops answering fails the statement instead of holding
            // the window.
            options.SetValue(QStringLiteral("connectionTimeout"),
                             QString::number(_get_server_timeout(QStringLiteral("connect_timeout"),
                                                                 kConnectTimeout)));
            options.SetValue(QStringLiteral("ReadTimeout"),
                             QString::number(_get_server_timeout(QStringLiteral("read_timeout"),
                                                                 kReadWriteTimeout)));
            options.SetValue(QStringLiteral("WriteTimeout"),
                             QString::number(_get_server_timeout(QStringLiteral("write_timeout"),
                                                                 kReadWriteTimeout)));
        }
    }
    MapConnection(Connect);
    Connect->LoginPrompt = false;
    // Set on both paths and after everything else, so it is present whatever the provider.
    options.SetValue(QStringLiteral("UseUnicode"), QStringLiteral("True"));
}

TMyConnection* GetNewConnection(TMyConnection* templateCon, const QString& charset, bool Unicode,
                                bool Online, bool JustMySQL)
{
    // Owned by a unique_ptr until it is released, so a throw during setup frees it. It is
    // configured offline with empty texts first; template values then overwrite server, port,
    // user, password and database.
    auto connection = std::make_unique<TMyConnection>();
    SeTMyConnectionConfig(connection.get(), QString(), QString(), QString(), 0, false, JustMySQL);
    connection->Server = templateCon->Server;
    connection->Port = templateCon->Port;
    connection->Username = templateCon->Username;
    connection->Password = templateCon->Password;
    connection->SetDatabase(templateCon->Database());
    if (isMySqlMode(JustMySQL)) {
        TOptionList& options = connection->SpecificOptions;
        const TOptionList& source = templateCon->SpecificOptions;
        // A template option is copied only when it is non-empty; otherwise the value set during
        // configuration stays.
        for (const char* name : { "Embedded", "Compress", "connectionTimeout", "Protocol" }) {
            const QString value = source.Values(QLatin1String(name));
            if (!value.isEmpty())
                options.SetValue(QLatin1String(name), value);
        }
        // Online forces a compressed TCP network connection with a 60 s connect limit, whatever
        // the template holds.
        if (Online) {
            options.SetValue(QStringLiteral("Embedded"), QStringLiteral("False"));
            options.SetValue(QStringLiteral("Compress"), QStringLiteral("True"));
            options.SetValue(QStringLiteral("connectionTimeout"), QStringLiteral("60"));
            options.SetValue(QStringLiteral("Protocol"), QStringLiteral("mpTCP"));
        }
        // An explicit charset takes UseUnicode from Unicode. Otherwise both are copied from the
        // template, even when empty.
        if (!charset.isEmpty()) {
            options.SetValue(QStringLiteral("Charset"), charset);
            options.SetValue(QStringLiteral("UseUnicode"),
                             Unicode ? QStringLiteral("True") : QStringLiteral("False"));
        } else {
            options.SetValue(QStringLiteral("Charset"), source.Values(QStringLiteral("Charset")));
            options.SetValue(QStringLiteral("UseUnicode"),
                             source.Values(QStringLiteral("UseUnicode")));
        }
    }
    MapConnection(connection.get());
    return connection.release();
}

// Bool gives "True" or "False", floating values go through FloatToStr, dates and times use fixed
// year-month-day and 24-hour patterns, and all other types use QVariant::toString.
QString MyVarToStr2(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return FloatToStr(value.toDouble());
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return value.toString();
    }
}
