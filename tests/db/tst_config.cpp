// Configuration: config.ini readers, connection set-up in the three modes, password decoding.

#include "TestSupport.h"
#include "db/Globals.h"
#include "db/IniFile.h"
#include "db/MyAccess.h"
#include "db/Utils_DB.h"
#include "db/Utils_Encrypt.h"
#include "util/Error.h"

#include <QDate>
#include <QtTest>

using TestSupport::ProgramFolder;

// Qt Test runs each private slot as a test case, and a slot ending in _data first supplies the
// rows that QFETCH reads in the slot of the same name without that suffix, once per row.
class TestConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void getters_data();
    void getters();
    void unreadableConfigGivesEmptyTexts();
    void iniReaderRules_data();
    void iniReaderRules();
    void decrypt_data();
    void decrypt();
    void encryptRoundTrip();
    void defaultPasswordIsSettingNotConstant();
    void mysqlModeDefaults();
    void timeoutsFromConfig_data();
    void timeoutsFromConfig();
    void argumentsWinOverFile();
    void embeddedMode();
    void sqliteModeReadsNoCredentials();
    void portOutOfRangeRaisesBeforeServer();
    void getNewConnectionCopiesTemplate();
    void getNewConnectionOnline();
    void mapConnectionRules();
    void myVarToStr2_data();
    void myVarToStr2();
    void doConnectClearsServerOfEmbedded();
};

void TestConfig::getters_data()
{
    // A null QString means no config.ini is written at all, which differs from an empty file; the
    // other rows give the whole file text.
    QTest::addColumn<QString>("config"); // empty: no file at all
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("user");
    QTest::addColumn<qint64>("port");

    QTest::newRow("no file") << QString() << "127.0.0.1"
                             << "root" << qint64(3309);
    QTest::newRow("no section") << "[other]\nserver_name=x\n"
                                << "127.0.0.1"
                                << "root" << qint64(3309);
    QTest::newRow("values")
        << "[server]\nserver_name=db.local\nserver_user=cashier\nserver_port=3306\n"
        << "db.local"
        << "cashier" << qint64(3306);
    QTest::newRow("case of names ignored")
        << "[SERVER]\nSERVER_NAME = 10.0.0.5 \nServer_User=anna\n"
        << "10.0.0.5"
        << "anna" << qint64(3309);
    // A key that is present but empty gives an empty name and user rather than the default, yet
    // the port still falls back to 3309 because an empty text is not a number.
    QTest::newRow("present but empty") << "[server]\nserver_name=\nserver_user=\nserver_port=\n"
                                       << ""
                                       << "" << qint64(3309);
    QTest::newRow("port not a number") << "[server]\nserver_port=33o9\n"
                                       << "127.0.0.1"
                                       << "root" << qint64(3309);
    // 99999999999 does not fit in 32 bits, so it is treated like an unparsable port and gives 3309
    // rather than being truncated.
    QTest::newRow("port beyond 32 bits") << "[server]\nserver_port=99999999999\n"
                                         << "127.0.0.1"
                                         << "root" << qint64(3309);
    QTest::newRow("negative port kept") << "[server]\nserver_port=-5\n"
                                        << "127.0.0.1"
                                        << "root" << qint64(-5);
    // When a section appears twice, the first occurrence wins, so "first" is read and "second" is
    // ignored.
    QTest::newRow("first of two sections")
        << "[server]\nserver_user=first\n[server]\nserver_user=second\n"
        << "127.0.0.1"
        << "first" << qint64(3309);
    QTest::newRow("utf-16 with mark")
        << QStringLiteral("\xFEFF[server]\r\nserver_user=\u0633\u0627\u0631\u0629\r\n")
        << "127.0.0.1" << QStringLiteral("\u0633\u0627\u0631\u0629") << qint64(3309);
}

void TestConfig::getters()
{
    QFETCH(QString, config);
    QFETCH(QString, name);
    QFETCH(QString, user);
    QFETCH(qint64, port);
    ProgramFolder folder;
    if (!config.isNull()) {
        QByteArray bytes;
        // A leading U+FEFF marks the rows that are meant to be written as UTF-16; any other row is
        // written as UTF-8.
        if (config.startsWith(QChar(0xFEFF))) {
            // The raw UTF-16 units are copied in the machine's byte order, two bytes per unit, so
            // the leading U+FEFF becomes the byte order mark that the reader must detect.
            bytes = QByteArray(reinterpret_cast<const char*>(config.utf16()), config.size() * 2);
        } else {
            bytes = config.toUtf8();
        }
        folder.writeFile(QStringLiteral("config.ini"), bytes);
    }
    QCOMPARE(_get_server_name(), name);
    // The test expects the call without an argument to read the same file as the call given the
    // folder path, so both must return the same name.
    QCOMPARE(_get_server_name(folder.path()), name);
    QCOMPARE(_get_server_user(), user);
    QCOMPARE(_get_server_port(), port);
}

void TestConfig::unreadableConfigGivesEmptyTexts()
{
    // A "config.ini" that cannot be read (here a folder of that name, which even root cannot read
    // as a file).
    ProgramFolder folder;
    // mkdir must succeed, otherwise the case under test would collapse into "no file".
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("config.ini")));
    QCOMPARE(_get_server_name(), QString());
    QCOMPARE(_get_server_port(), qint64(3309));
}

void TestConfig::iniReaderRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");
    QTest::newRow("quoted value") << QByteArray("[s]\nk=\"a b\"\n") << true << "a b";
    QTest::newRow("comment line") << QByteArray("[s]\n;k=1\nk=2\n") << true << "2";
    // "k" exists only in section "t", so the lookup must report not found and an empty value
    // rather than leak a key from another section.
    QTest::newRow("key of another section") << QByteArray("[t]\nk=1\n[s]\nj=2\n") << false << "";
    // Only the first "=" splits key from value; the rest belongs to the value.
    QTest::newRow("value keeps inner equals") << QByteArray("[s]\nk=a=b\n") << true << "a=b";
    QTest::newRow("utf-8 mark") << QByteArray("\xEF\xBB\xBF[s]\nk=v\n") << true << "v";
    // Byte 0xE9 is not valid UTF-8, and the test expects it to be read as the single-byte
    // character é instead of being dropped or replaced.
    QTest::newRow("8-bit bytes kept")
        << QByteArray("[s]\nk=caf\xE9\n") << true << QStringLiteral("caf\u00E9");
}

void TestConfig::iniReaderRules()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, found);
    QFETCH(QString, value);
    ProgramFolder folder;
    folder.writeFile(QStringLiteral("x.ini"), text);
    // The folder path is joined to "x.ini" with no separator, so path() must already end in one;
    // every row looks up key "k" in section "s".
    const IniValue v = ReadIniValue(folder.path() + QStringLiteral("x.ini"), QStringLiteral("s"),
                                    QStringLiteral("k"));
    QCOMPARE(v.found, found);
    QCOMPARE(v.value, value);
}

void TestConfig::decrypt_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("bytes"); // after PreProcess

    // Four characters pack into three bytes with the first character in the lowest six bits.
    QTest::newRow("BAAA") << QByteArray("BAAA") << QByteArray("\x01\x00\x00", 3);
    // From these rows, A counts 0, B counts 1 and / counts 63, and the second character fills bits
    // 6 to 11: "ABAA" sets bit 6 only, which is 0x40 in the first byte.
    QTest::newRow("ABAA") << QByteArray("ABAA") << QByteArray("\x40\x00\x00", 3);
    QTest::newRow("////") << QByteArray("////") << QByteArray("\xFF\xFF\xFF", 3);
    QTest::newRow("two characters give one byte") << QByteArray("BA") << QByteArray("\x01", 1);
    // Three characters make 18 bits and give two whole bytes: 63, 63 and 0 set bits 0 to 11, so
    // the bytes are 0xFF and 0x0F, and the last 2 bits are dropped.
    QTest::newRow("three give two") << QByteArray("//A") << QByteArray("\xFF\x0F", 2);
    // The fifth character carries only 6 bits, too few for a byte, so it adds nothing to the three
    // bytes from "BAAA".
    QTest::newRow("one character gives none")
        << QByteArray("BAAAB") << QByteArray("\x01\x00\x00", 3);
    QTest::newRow("other characters count as 0")
        << QByteArray("B*=A") << QByteArray("\x01\x00\x00", 3);
}

void TestConfig::decrypt()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, bytes);
    // The packed bytes are checked on their own first, so a failure points either to the unpacking
    // step or to the key stream.
    QCOMPARE(PreProcess(encoded), bytes);
    // The running key: output = input XOR (R >> 8), R := (input + R) * M + A, from the input byte.
    const quint16 key = 0x1234, m = 7, a = 11;
    QByteArray expected;
    quint16 r = key;
    // Worked step for "BAAA": the first byte 0x01 XOR (0x1234 >> 8 = 0x12) gives 0x13, then R
    // becomes (0x01 + 0x1234) * 7 + 11 = 0x7F7E for the next byte.
    for (char c : bytes) {
        expected.append(char(quint8(c) ^ (r >> 8)));
        // The cast keeps R in 16 bits, so the multiplication wraps the same way as the code under
        // test is expected to.
        r = quint16((quint8(c) + r) * m + a);
    }
    QCOMPARE(Decrypt(encoded, key, m, a), expected);
}

void TestConfig::encryptRoundTrip()
{
    ProgramFolder folder;
    // The keys come from the files the ProgramFolder sets up, and valid must be true before any
    // round trip means anything.
    const TEncryptKeys keys = LoadEncryptKeys();
    QVERIFY(keys.valid);
    // The empty password is included so that Encrypt and Decrypt must also agree on zero-length
    // input.
    for (const QString& password : { QStringLiteral("x"), QStringLiteral("secret pass"),
                                     QStringLiteral("p\u00E4\u00DF%&/"), QString() })
        QCOMPARE(Decrypt(Encrypt(password, keys), keys), password);
}

void TestConfig::defaultPasswordIsSettingNotConstant()
{
    ProgramFolder folder;
    const TEncryptKeys keys = LoadEncryptKeys();
    // The stored default is the encoded form, 14 characters long, and _get_server_pass is expected
    // to return its decoded text.
    QCOMPARE(keys.DefaultPassword.size(), 14);
    const QString password = _get_server_pass();
    QVERIFY(!password.isEmpty());
    QCOMPARE(Encrypt(password, keys), keys.DefaultPassword);
    // Without the keys file nothing can be decoded: the password is empty, never a built-in one.
    QFile::remove(folder.path() + QStringLiteral("suite-keys.ini"));
    QCOMPARE(_get_server_pass(), QString());
}

void TestConfig::mysqlModeDefaults()
{
    ProgramFolder folder;
    TMyConnection connection;
    // Empty texts and port 0 mean "not given", so every value comes from config.ini or its
    // defaults; the two false flags choose the offline, non-MySQL-only path.
    SeTMyConnectionConfig(&connection, QString(), QString(), QString(), 0, false, false);
    QCOMPARE(connection.ProviderName, QStringLiteral("MySQL"));
    QCOMPARE(connection.Server, QStringLiteral("127.0.0.1"));
    QCOMPARE(connection.Port, 3309);
    QCOMPARE(connection.Username, QStringLiteral("root"));
    // The password is not a constant in the code: it is whatever the keys file's default decodes
    // to.
    QCOMPARE(connection.Password, Decrypt(LoadEncryptKeys().DefaultPassword, LoadEncryptKeys()));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("Charset")), QStringLiteral("utf8"));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("Embedded")),
             QStringLiteral("False"));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("UseUnicode")),
             QStringLiteral("True"));
    QVERIFY(!connection.LoginPrompt);
}

void TestConfig::timeoutsFromConfig_data()
{
    QTest::addColumn<QStringList>("config"); // lines of section "server"; empty: no file
    QTest::addColumn<QStringList>("expected"); // connect, read, write in seconds
    QTest::newRow("defaults") << QStringList() << QStringList({ "5", "30", "30" });
    QTest::newRow("from the file")
        << QStringList({ "connect_timeout=2", "read_timeout=60", "write_timeout=45" })
        << QStringList({ "2", "60", "45" });
    // Zero, a negative number and a non-number are each rejected on their own, and each falls back
    // to its own default of 5, 30 or 30.
    QTest::newRow("not positive whole numbers: defaults")
        << QStringList({ "connect_timeout=0", "read_timeout=-3", "write_timeout=ten" })
        << QStringList({ "5", "30", "30" });
}

void TestConfig::timeoutsFromConfig()
{
    QFETCH(QStringList, config);
    QFETCH(QStringList, expected);
    ProgramFolder folder;
    // An empty list writes no file, so the "defaults" row also covers a missing config.ini.
    if (!config.isEmpty())
        folder.writeConfig(config);
    TMyConnection connection;
    SeTMyConnectionConfig(&connection, QString(), QString(), QString(), 0, false, false);
    const TOptionList& options = connection.SpecificOptions;
    QCOMPARE(QStringList({ options.Values(QStringLiteral("connectionTimeout")),
                           options.Values(QStringLiteral("ReadTimeout")),
                           options.Values(QStringLiteral("WriteTimeout")) }),
             expected);
    // The window's connections are clones: they keep the limits.
    std::unique_ptr<TMyConnection> clone(
        GetNewConnection(&connection, QStringLiteral("utf8"), true, false, false));
    QCOMPARE(clone->SpecificOptions.Values(QStringLiteral("ReadTimeout")), expected.at(1));
    QCOMPARE(clone->SpecificOptions.Values(QStringLiteral("connectionTimeout")), expected.at(0));
}

void TestConfig::argumentsWinOverFile()
{
    ProgramFolder folder;
    folder.writeConfig({ QStringLiteral("server_name=file-host"),
                         QStringLiteral("server_user=file-user"),
                         QStringLiteral("server_port=1111") });
    TMyConnection connection;
    connection.SpecificOptions.SetValue(QStringLiteral("Compress"), QStringLiteral("True"));
    // A non-empty argument or a non-zero port overrides the file, while the empty user argument
    // falls back to the file's server_user.
    SeTMyConnectionConfig(&connection, QStringLiteral("arg-host"), QString(), QStringLiteral("pw"),
                          2222, false, false);
    QCOMPARE(connection.Server, QStringLiteral("arg-host"));
    QCOMPARE(connection.Username, QStringLiteral("file-user"));
    QCOMPARE(connection.Password, QStringLiteral("pw"));
    QCOMPARE(connection.Port, 2222);
    // MySQL mode keeps options other code set.
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("Compress")), QStringLiteral("True"));
}

void TestConfig::embeddedMode()
{
    // The Embedded folder mode is expected to set GV_EMBEDDED_DATA, which the assertion below
    // checks before any connection is configured.
    ProgramFolder folder(ProgramFolder::Embedded);
    QVERIFY(GV_EMBEDDED_DATA);
    TMyConnection offline;
    offline.Server = QStringLiteral("set-before");
    SeTMyConnectionConfig(&offline, QString(), QString(), QString(), 0, false, false);
    QCOMPARE(offline.SpecificOptions.Values(QStringLiteral("Embedded")), QStringLiteral("True"));
    QCOMPARE(offline.SpecificOptions.Values(QStringLiteral("EmbeddedParams")),
             QStringLiteral("--BaseDir=") + gv_app_path);
    // An embedded connection needs no server, so the Server set beforehand is cleared instead of
    // being kept.
    QCOMPARE(offline.Server, QString());

    // Online connections go to the network, except the one on "db_config".
    TMyConnection online;
    // The fifth flag true asks for an online connection, which goes to the network defaults even
    // in embedded mode.
    SeTMyConnectionConfig(&online, QString(), QString(), QString(), 0, true, false);
    QCOMPARE(online.SpecificOptions.Values(QStringLiteral("Embedded")), QStringLiteral("False"));
    QCOMPARE(online.Server, QStringLiteral("127.0.0.1"));
    TMyConnection config;
    config.SetDatabase(QStringLiteral("db_config"));
    // A connection whose database is db_config stays embedded even with the online flag set.
    SeTMyConnectionConfig(&config, QString(), QString(), QString(), 0, true, false);
    QCOMPARE(config.SpecificOptions.Values(QStringLiteral("Embedded")), QStringLiteral("True"));
}

void TestConfig::sqliteModeReadsNoCredentials()
{
    ProgramFolder folder(ProgramFolder::Sqlite);
    QVERIFY(GV_SQLLITE_DATA);
    QVERIFY(gv_SQLITE_SKIP);
    folder.writeConfig({ QStringLiteral("server_user=file-user") });
    TMyConnection connection;
    connection.Username = QStringLiteral("kept");
    connection.SpecificOptions.SetValue(QStringLiteral("Compress"), QStringLiteral("True"));
    // In SQLite mode the user name is neither read from the file nor cleared, but existing options
    // such as Compress are dropped before the SQLite options are set.
    SeTMyConnectionConfig(&connection, QString(), QString(), QString(), 0, false, false);
    QCOMPARE(connection.ProviderName, QStringLiteral("SQLite"));
    QCOMPARE(connection.Username, QStringLiteral("kept"));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("Compress")), QString());
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("ClientLibrary")),
             gv_app_path + PathDelim() + QStringLiteral("sqlite3.dll"));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("DateFormat")),
             QStringLiteral("yyyy-mm-dd"));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("TimeFormat")),
             QStringLiteral("hh24:mi:ss"));
    QCOMPARE(connection.SpecificOptions.Values(QStringLiteral("UseUnicode")),
             QStringLiteral("True"));
    // JustMySQL keeps a connection on MySQL.
    TMyConnection mysql;
    // The last flag forces MySQL even though the folder is in SQLite mode.
    SeTMyConnectionConfig(&mysql, QString(), QString(), QString(), 0, false, true);
    QCOMPARE(mysql.ProviderName, QStringLiteral("MySQL"));
}

void TestConfig::portOutOfRangeRaisesBeforeServer()
{
    ProgramFolder folder;
    TMyConnection connection;
    connection.Server = QStringLiteral("untouched");
    // 2^31 is one more than the largest qint32, so RangeError is thrown, and the untouched Server
    // below shows that the check runs before any field is assigned.
    QVERIFY_THROWS_EXCEPTION(RangeError,
                             SeTMyConnectionConfig(&connection, QStringLiteral("new"), QString(),
                                                   QString(), qint64(1) << 31, false, false));
    QCOMPARE(connection.Server, QStringLiteral("untouched"));
    // -2^31 is exactly the smallest qint32 and is accepted unchanged.
    SeTMyConnectionConfig(&connection, QStringLiteral("new"), QString(), QString(),
                          -(qint64(1) << 31), false, false);
    QCOMPARE(connection.Port, std::numeric_limits<qint32>::min());
}

void TestConfig::getNewConnectionCopiesTemplate()
{
    ProgramFolder folder;
    TMyConnection base;
    SeTMyConnectionConfig(&base, QStringLiteral("tpl-host"), QStringLiteral("tpl-user"),
                          QStringLiteral("tpl-pw"), 4000, false, false);
    base.SetDatabase(QStringLiteral("data1"));
    base.SpecificOptions.SetValue(QStringLiteral("Protocol"), QStringLiteral("mpTCP"));
    base.SpecificOptions.SetValue(QStringLiteral("EmbeddedParams"),
                                  QStringLiteral("--BaseDir=/elsewhere"));
    std::unique_ptr<TMyConnection> copy(
        GetNewConnection(&base, QStringLiteral("latin1"), false, false, false));
    QCOMPARE(copy->Server, QStringLiteral("tpl-host"));
    QCOMPARE(copy->Port, 4000);
    QCOMPARE(copy->Username, QStringLiteral("tpl-user"));
    QCOMPARE(copy->Password, QStringLiteral("tpl-pw"));
    QCOMPARE(copy->Database(), QStringLiteral("data1"));
    QCOMPARE(copy->SpecificOptions.Values(QStringLiteral("Protocol")), QStringLiteral("mpTCP"));
    // EmbeddedParams is the one option in this test that the copy does not take from the template,
    // so a copy never inherits another base folder.
    QCOMPARE(copy->SpecificOptions.Values(QStringLiteral("EmbeddedParams")), QString());
    QCOMPARE(copy->SpecificOptions.Values(QStringLiteral("Charset")), QStringLiteral("latin1"));
    // Asking for latin1 turns UseUnicode off, and with utf8, as in the next call, it stays on.
    QCOMPARE(copy->SpecificOptions.Values(QStringLiteral("UseUnicode")), QStringLiteral("False"));
    // Six entries is the size of the MySQL type map listed in mapConnectionRules.
    QCOMPARE(copy->DataTypeMap.size(), 6);
    // No charset given: the template's.
    std::unique_ptr<TMyConnection> same(GetNewConnection(&base, QString(), false, false, false));
    QCOMPARE(same->SpecificOptions.Values(QStringLiteral("Charset")), QStringLiteral("utf8"));
    QCOMPARE(same->SpecificOptions.Values(QStringLiteral("UseUnicode")), QStringLiteral("True"));
}

void TestConfig::getNewConnectionOnline()
{
    // The base connection is embedded here, so the online clone must switch it to the network
    // settings checked below.
    ProgramFolder folder(ProgramFolder::Embedded);
    TMyConnection base;
    SeTMyConnectionConfig(&base, QString(), QString(), QString(), 0, false, false);
    std::unique_ptr<TMyConnection> online(
        GetNewConnection(&base, QStringLiteral("utf8"), true, true, false));
    QCOMPARE(online->SpecificOptions.Values(QStringLiteral("Embedded")), QStringLiteral("False"));
    // The online clone gets Compress, a 60-second connect timeout and mpTCP, none of which the
    // embedded base had.
    QCOMPARE(online->SpecificOptions.Values(QStringLiteral("Compress")), QStringLiteral("True"));
    QCOMPARE(online->SpecificOptions.Values(QStringLiteral("connectionTimeout")),
             QStringLiteral("60"));
    QCOMPARE(online->SpecificOptions.Values(QStringLiteral("Protocol")), QStringLiteral("mpTCP"));
    std::unique_ptr<TMyConnection> offline(
        GetNewConnection(&base, QStringLiteral("utf8"), true, false, false));
    QCOMPARE(offline->SpecificOptions.Values(QStringLiteral("Embedded")), QStringLiteral("True"));
    QCOMPARE(offline->SpecificOptions.Values(QStringLiteral("EmbeddedParams")),
             QStringLiteral("--BaseDir=") + gv_app_path);
}

void TestConfig::mapConnectionRules()
{
    TMyConnection connection;
    connection.ProviderName = QStringLiteral("MySQL");
    MapConnection(&connection);
    QStringList types;
    // Every MySQL rule maps one integer type name to ftLargeint, and the order of the six names is
    // checked too.
    for (const TDataTypeMapRule& rule : connection.DataTypeMap) {
        types << rule.DBType;
        QCOMPARE(rule.FieldType, TFieldType::ftLargeint);
    }
    QCOMPARE(types,
             QStringList({ "INT", "INT UNSIGNED", "SMALLINT", "SMALLINT UNSIGNED", "MEDIUMINT",
                           "MEDIUMINT UNSIGNED" }));
    connection.ProviderName = QStringLiteral("SQLite");
    MapConnection(&connection);
    // The size drops from six to four, which shows that MapConnection replaces the list instead of
    // appending to it.
    QCOMPARE(connection.DataTypeMap.size(), 4);
    connection.ProviderName = QStringLiteral("mysql"); // compared exactly
    MapConnection(&connection);
    // "mysql" matches neither provider name, so the map is left empty.
    QVERIFY(connection.DataTypeMap.isEmpty());
}

void TestConfig::myVarToStr2_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("null") << QVariant() << "";
    QTest::newRow("integer") << QVariant(17) << "17";
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the text proves the
    // value is not converted through floating point.
    QTest::newRow("64-bit") << QVariant(qint64(9007199254740993)) << "9007199254740993";
    QTest::newRow("text") << QVariant(QStringLiteral("\u0634\u0627\u064A"))
                          << QStringLiteral("\u0634\u0627\u064A");
    QTest::newRow("float") << QVariant(2.5) << "2.5";
    // Dates are written as year-month-day with two-digit month and day.
    QTest::newRow("date") << QVariant(QDate(2024, 3, 5)) << "2024-03-05";
}

void TestConfig::myVarToStr2()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(MyVarToStr2(value), text);
}

void TestConfig::doConnectClearsServerOfEmbedded()
{
    // Without a base folder the embedded connect fails, after the rule has run.
    TMyConnection connection;
    // Lower-case "mysql" and "true" are used on purpose: the test expects the embedded rule in
    // Connect to trigger on them, unlike MapConnection's exact comparison.
    connection.ProviderName = QStringLiteral("mysql");
    connection.SpecificOptions.SetValue(QStringLiteral("Embedded"), QStringLiteral("true"));
    connection.SpecificOptions.SetValue(QStringLiteral("EmbeddedParams"), QString());
    connection.Server = QStringLiteral("set-after-configuration");
    QVERIFY_THROWS_EXCEPTION(DatabaseError, connection.Connect());
    // Server is cleared even though Connect threw, so the clearing must happen before the
    // connection attempt fails.
    QCOMPARE(connection.Server, QString());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication without widgets and runs every test slot of
// TestConfig.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
