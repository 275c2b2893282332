/*
 * Tests TLiveGUID, which holds one GUID and reads and writes it as brace text, as clean hex, as
 * four 32-bit integers, or as four decimal or four hex strings. The forms table checks that every
 * read form agrees and that each write form gives the same GUID back. Separate tables feed invalid
 * text and tokens through every setter and constructor and compare the error kind and message. The
 * helpers written and constructed turn either outcome into one string, so a row's expected value
 * is either GUID text or an error, and written also checks that a failed write leaves kStart in
 * place. Further tests cover random GUIDs, the Assign/AssignTo copy protocol, and message building
 * with the warning dialog.
 */
#include "TestSupport.h"
#include "util/Error.h"
#include "util/Utils_GUID.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>

namespace {

// The GUID every write starts from; a failed write must leave it in place.
const QString kStart = QStringLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

// Copies a four-element list into a fixed array of token strings. The assert matters because
// std::copy writes list.size() items into an array that has room for exactly four.
template<typename Tokens>
Tokens tokensOf(const QStringList& list)
{
    Q_ASSERT(list.size() == 4);
    Tokens tokens;
    std::copy(list.begin(), list.end(), tokens.begin());
    return tokens;
}

// The inverse of tokensOf, so token arrays can be compared with the QStringList columns.
QStringList listOf(const std::array<QString, 4>& tokens)
{
    return QStringList(tokens.begin(), tokens.end());
}

// Tests RangeError before ConvertError and falls back to the base Exception. The kind is prefixed
// so a row can tell a range failure from a conversion failure.
QString errorText(const Exception& error)
{
    if (dynamic_cast<const RangeError*>(&error))
        return QStringLiteral("RangeError: ") + error.message();
    if (dynamic_cast<const ConvertError*>(&error))
        return QStringLiteral("ConvertError: ") + error.message();
    return QStringLiteral("Exception: ") + error.message();
}

// Applies a write to a GUID holding kStart: its GUID text afterwards, or the kind and message of
// the error, after checking that the error left the GUID unchanged.
QString written(const std::function<void(TLiveGUID&)>& write)
{
    // Each call builds a fresh GUID from kStart, so the rows do not affect one another.
    TLiveGUID guid(kStart);
    try {
        write(guid);
    } catch (const Exception& error) {
        // A failed write that altered the GUID reports the altered text instead of the error, so
        // the row fails with the changed value visible.
        if (guid.GUIDstring() != kStart)
            return QStringLiteral("changed by a failed write to ") + guid.GUIDstring();
        return errorText(error);
    }
    return guid.GUIDstring();
}

// The GUID text of a constructed object, or the kind and message of the error.
QString constructed(const std::function<TLiveGUID()>& create)
{
    try {
        // The created object is a temporary and only its text leaves the lambda, so a throwing
        // constructor is the only path to an error string.
        return create().GUIDstring();
    } catch (const Exception& error) {
        return errorText(error);
    }
}

// An object of another class, which neither side knows how to copy.
class TForeign : public TPersistent
{
public:
    // This name appears in the Cannot assign messages checked in copyProtocol.
    QString ClassName() const override { return QStringLiteral("TForeign"); }
};

// A class that knows how to copy itself into a TLiveGUID, so TLiveGUID::Assign must accept it
// through the protocol.
class TGuidText : public TPersistent
{
public:
    explicit TGuidText(QString text)
        : m_text(std::move(text))
    {
    }
    QString ClassName() const override { return QStringLiteral("TGuidText"); }
    // Writes its text into a TLiveGUID through SetGUIDstring, so invalid text raises that setter's
    // own error. Any other destination goes to the base AssignTo.
    void AssignTo(TPersistent& destination) const override
    {
        if (auto* guid = dynamic_cast<TLiveGUID*>(&destination))
            guid->SetGUIDstring(m_text);
        else
            TPersistent::AssignTo(destination);
    }

private:
    QString m_text;
};

} // namespace

class TestUtilsGuid : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void guidFields();
    void writeText_data();
    void writeText();
    void writeStrTokens_data();
    void writeStrTokens();
    void writeHexTokens_data();
    void writeHexTokens();
    void randomGuids();
    void newGuidNumbers();
    void copyProtocol();
    void buildMessage_data();
    void buildMessage();
    void showWarning();
};

void TestUtilsGuid::forms_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clean");
    QTest::addColumn<QStringList>("hex");
    QTest::addColumn<QList<quint32>>("ints");
    QTest::addColumn<QStringList>("decimal");
    QTest::addColumn<qint64>("sum");

    // The all-zero GUID, where every read form is zero and the sum is 0.
    QTest::newRow("zero") << "{00000000-0000-0000-0000-000000000000}"
                          << "{00000000-0000-0000-0000-000000000000}"
                          << "00000000000000000000000000000000"
                          << QStringList { "00000000", "00000000", "00000000", "00000000" }
                          << QList<quint32> { 0, 0, 0, 0 } << QStringList { "0", "0", "0", "0" }
                          << qint64(0);
    // 0x01234567 is 19088743 and 0x89ABCDEF is 2309737967. The sum is 2 x (19088743 + 2309737967)
    // = 4657653420, which is more than 32 bits can hold.
    QTest::newRow("worked example")
        << "{01234567-89AB-CDEF-0123-456789ABCDEF}"
        << "{01234567-89AB-CDEF-0123-456789ABCDEF}"
        << "0123456789ABCDEF0123456789ABCDEF"
        << QStringList { "01234567", "89ABCDEF", "01234567", "89ABCDEF" }
        << QList<quint32> { 19088743, 2309737967, 19088743, 2309737967 }
        << QStringList { "19088743", "2309737967", "19088743", "2309737967" }
        << qint64(4657653420);
    QTest::newRow("tokens 1 2 3 4") << "{00000001-0000-0002-0000-000300000004}"
                                    << "{00000001-0000-0002-0000-000300000004}"
                                    << "00000001000000020000000300000004"
                                    << QStringList { "00000001", "00000002", "00000003", "00000004" }
                                    << QList<quint32> { 1, 2, 3, 4 }
                                    << QStringList { "1", "2", "3", "4" } << qint64(10);
    // Lower-case input comes back in upper case. Four times 4294967295 is 17179869180, the largest
    // possible sum.
    QTest::newRow("lower case, every bit set")
        << "{ffffffff-ffff-ffff-ffff-ffffffffffff}"
        << "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"
        << "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
        << QStringList { "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF" }
        << QList<quint32> { 4294967295, 4294967295, 4294967295, 4294967295 }
        << QStringList { "4294967295", "4294967295", "4294967295", "4294967295" }
        << qint64(17179869180);
    // The tokens are the hex digits in text order, taken eight at a time across the dashes. The
    // second token E5F60718 therefore joins the second group E5F6 and the third group 0718.
    QTest::newRow("byte order within the words")
        << "{a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90}"
        << "{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}"
        << "A1B2C3D4E5F60718293A4B5C6D7E8F90"
        << QStringList { "A1B2C3D4", "E5F60718", "293A4B5C", "6D7E8F90" }
        << QList<quint32> { 0xA1B2C3D4, 0xE5F60718, 0x293A4B5C, 0x6D7E8F90 }
        << QStringList { "2712847316", "3858106136", "691686236", "1837010832" }
        << qint64(9099650520);
}

// Every read form of a GUID, and every token form written back gives the same GUID.
void TestUtilsGuid::forms()
{
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(QString, clean);
    QFETCH(QStringList, hex);
    QFETCH(QList<quint32>, ints);
    QFETCH(QStringList, decimal);
    QFETCH(qint64, sum);

    // The input is parsed once here, and every read form below comes from this object.
    const TLiveGUID guid(input);
    QCOMPARE(guid.GUIDstring(), text);
    QCOMPARE(guid.GUIDstringClean(), clean);
    QCOMPARE(listOf(guid.HexTokens()), hex);
    QCOMPARE(listOf(guid.StrTokens()), decimal);
    const TLGIntTokens read = guid.IntTokens();
    QCOMPARE(QList<quint32>(read.begin(), read.end()), ints);
    // The sum is kept in 64 bits because four tokens can exceed the 32-bit range.
    qint64 readSum = 0;
    for (const quint32 token : read)
        readSum += token;
    QCOMPARE(readSum, sum);

    // Rebuilds the GUID from the integers through the array constructor, the four-argument
    // constructor and the setter; all must reproduce text.
    const TLGIntTokens intTokens { ints[0], ints[1], ints[2], ints[3] };
    QCOMPARE(TLiveGUID(intTokens).GUIDstring(), text);
    QCOMPARE(TLiveGUID(ints[0], ints[1], ints[2], ints[3]).GUIDstring(), text);
    QCOMPARE(written([&](TLiveGUID& g) { g.SetIntTokens(ints[0], ints[1], ints[2], ints[3]); }),
        text);
    // The array type chosen through tokensOf selects the decimal or the hex constructor overload.
    QCOMPARE(TLiveGUID(tokensOf<TLGStrTokens>(decimal)).GUIDstring(), text);
    QCOMPARE(TLiveGUID(tokensOf<TLGHexTokens>(hex)).GUIDstring(), text);
    QCOMPARE(written([&](TLiveGUID& g) { g.SetGUIDstring(text); }), text);
}

// The 16 bytes follow the Windows layout: D1 to D3 as numbers, D4 as the last eight bytes.
void TestUtilsGuid::guidFields()
{
    // D1 to D3 hold the first three groups as numbers, and D4 holds the last two groups as eight
    // bytes in text order.
    const TLiveGUID guid(QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
    const TGUID expected { 0x01234567, 0x89AB, 0xCDEF,
        { 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF } };
    QCOMPARE(guid.GUID(), expected);
    QCOMPARE(TLiveGUID(expected).GUIDstring(), guid.GUIDstring());

    // SetFGUID must overwrite every field for the text to match.
    TLiveGUID target(TGUID {});
    target.SetFGUID(expected);
    QCOMPARE(target.GUIDstring(), guid.GUIDstring());
    QCOMPARE(TLiveGUID(TGUID {}).GUIDstring(), "{00000000-0000-0000-0000-000000000000}");
}

void TestUtilsGuid::writeText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("result");

    const QString example = QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // The error message quotes the input text inside single quotes.
    const auto invalid = [](const QString& text) {
        return QStringLiteral("ConvertError: TLiveGUID: '%1' is not a valid GUID value").arg(text);
    };

    QTest::newRow("upper case") << example << example;
    QTest::newRow("lower case") << example.toLower() << example;
    // Surrounding blanks and control characters are trimmed before parsing.
    QTest::newRow("blanks around") << "   " + example + "  " << example;
    QTest::newRow("control characters around") << "\t\r\n" + example + "\x01\n" << example;
    // The braces are required; text without them is rejected.
    QTest::newRow("no braces") << "01234567-89AB-CDEF-0123-456789ABCDEF"
                               << invalid("01234567-89AB-CDEF-0123-456789ABCDEF");
    // The error quotes the text after trimming, not the raw input.
    QTest::newRow("no braces, blanks around") << "  01234567-89AB-CDEF-0123-456789ABCDEF "
                                              << invalid("01234567-89AB-CDEF-0123-456789ABCDEF");
    QTest::newRow("parentheses") << "(01234567-89AB-CDEF-0123-456789ABCDEF)"
                                 << invalid("(01234567-89AB-CDEF-0123-456789ABCDEF)");
    // The dashes must sit at fixed places and each group must have its exact digit count, so
    // moved, missing or extra characters all fail.
    QTest::newRow("dash moved") << "{0123456-789AB-CDEF-0123-456789ABCDEF}"
                                << invalid("{0123456-789AB-CDEF-0123-456789ABCDEF}");
    QTest::newRow("last dash missing") << "{01234567-89AB-CDEF-0123F456789ABCDEF}"
                                       << invalid("{01234567-89AB-CDEF-0123F456789ABCDEF}");
    QTest::newRow("not a hex digit") << "{01234567-89AB-CDEF-0123-456789ABCDEG}"
                                     << invalid("{01234567-89AB-CDEF-0123-456789ABCDEG}");
    QTest::newRow("one digit short") << "{01234567-89AB-CDEF-0123-456789ABCDE}"
                                     << invalid("{01234567-89AB-CDEF-0123-456789ABCDE}");
    QTest::newRow("one digit over") << "{01234567-89AB-CDEF-0123-456789ABCDEF0}"
                                    << invalid("{01234567-89AB-CDEF-0123-456789ABCDEF0}");
    QTest::newRow("inner blank") << "{01234567-89AB-CDEF-0123-456789 BCDEF}"
                                 << invalid("{01234567-89AB-CDEF-0123-456789 BCDEF}");
    QTest::newRow("empty") << "" << invalid("");
}

// Writing the GUID text through the setter and through the constructor.
void TestUtilsGuid::writeText()
{
    QFETCH(QString, input);
    QFETCH(QString, result);

    QCOMPARE(written([&](TLiveGUID& g) { g.SetGUIDstring(input); }), result);
    QCOMPARE(constructed([&] { return TLiveGUID(input); }), result);
}

void TestUtilsGuid::writeStrTokens_data()
{
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<QString>("result");

    // Integers outside 0 to 4294967295 raise a RangeError, and text that does not parse raises a
    // ConvertError, each quoting the trimmed token.
    const auto outOfRange = [](const QString& text) {
        return QStringLiteral("RangeError: TLiveGUID: '%1' is not in the range 0 to 4294967295")
            .arg(text);
    };
    const auto notANumber = [](const QString& text) {
        return QStringLiteral("ConvertError: TLiveGUID: '%1' is not a valid integer value").arg(text);
    };

    QTest::newRow("largest first") << QStringList { "4294967295", "0", "0", "0" }
                                   << "{FFFFFFFF-0000-0000-0000-000000000000}";
    QTest::newRow("largest last") << QStringList { "0", "0", "0", "4294967295" }
                                  << "{00000000-0000-0000-0000-0000FFFFFFFF}";
    // Each token is trimmed and may carry a plus sign.
    QTest::newRow("blanks and control characters")
        << QStringList { " 1 ", "\t2", "3\r\n", "  +4" } << "{00000001-0000-0002-0000-000300000004}";
    // A $ prefix reads the rest of the token as hex, and $ffffffff is the largest accepted value.
    QTest::newRow("hexadecimal after $") << QStringList { "$FF", "$ffffffff", "0", "0" }
                                         << "{000000FF-FFFF-FFFF-0000-000000000000}";
    // Each of the four places is tried with one past the maximum and with -1. The -1 rows quote -1
    // without its blanks.
    for (int place = 0; place < 4; ++place) {
        QStringList tokens { "1", "2", "3", "4" };
        tokens[place] = "4294967296";
        QTest::addRow("4294967296 as token %d", place + 1) << tokens << outOfRange("4294967296");
        tokens[place] = " -1 ";
        QTest::addRow("-1 as token %d", place + 1) << tokens << outOfRange("-1");
    }
    QTest::newRow("letters") << QStringList { "12a", "0", "0", "0" } << notANumber("12a");
    // Without $, hex letters make the token fail to parse.
    QTest::newRow("hexadecimal without $") << QStringList { "0", "FF", "0", "0" } << notANumber("FF");
    // A blank token trims to empty, and the message quotes the empty text.
    QTest::newRow("empty") << QStringList { "0", "0", "  ", "0" } << notANumber("");
    QTest::newRow("inner blank") << QStringList { "0", "0", "0", "1 2" } << notANumber("1 2");
    // A value that parses as a 64-bit integer but exceeds 32 bits is a RangeError. One past the
    // 64-bit maximum does not parse at all and becomes a ConvertError.
    QTest::newRow("largest 64-bit number")
        << QStringList { "9223372036854775807", "0", "0", "0" } << outOfRange("9223372036854775807");
    QTest::newRow("beyond 64 bits") << QStringList { "9223372036854775808", "0", "0", "0" }
                                    << notANumber("9223372036854775808");
}

// Writing decimal tokens through both setters and both constructors.
void TestUtilsGuid::writeStrTokens()
{
    QFETCH(QStringList, tokens);
    QFETCH(QString, result);

    // The TLGStrTokens array selects the decimal overloads of the setter and the constructor.
    const auto array = tokensOf<TLGStrTokens>(tokens);
    QCOMPARE(written([&](TLiveGUID& g) { g.SetGUIDstringTokens(array); }), result);
    QCOMPARE(
        written([&](TLiveGUID& g) { g.SetStrTokens(tokens[0], tokens[1], tokens[2], tokens[3]); }),
        result);
    QCOMPARE(constructed([&] { return TLiveGUID(array); }), result);
    QCOMPARE(constructed([&] { return TLiveGUID(tokens[0], tokens[1], tokens[2], tokens[3]); }),
        result);
}

void TestUtilsGuid::writeHexTokens_data()
{
    QTest::addColumn<QStringList>("tokens");
    QTest::addColumn<QString>("result");

    const auto outOfRange = [](const QString& text) {
        return QStringLiteral("RangeError: TLiveGUID: '%1' is not in the range 0 to 4294967295")
            .arg(text);
    };
    const auto notANumber = [](const QString& text) {
        return QStringLiteral("ConvertError: TLiveGUID: '%1' is not a valid integer value").arg(text);
    };

    // Hex tokens are trimmed, and the $ is optional. The messages below show each trimmed token
    // given a leading $ unless it already starts with one: empty text and a lone $ both become $,
    // and $$1 stays $$1.
    QTest::newRow("ff, $FF, blanks, 0") << QStringList { "ff", "$FF", "  0000ffff\t", "0" }
                                        << "{000000FF-0000-00FF-0000-FFFF00000000}";
    QTest::newRow("largest in every place")
        << QStringList { "FFFFFFFF", " ffffffff", "$FFFFFFFF ", "$ffffffff" }
        << "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
    QTest::newRow("leading zeros") << QStringList { "000000000001", "2", "3", "4" }
                                   << "{00000001-0000-0002-0000-000300000004}";
    // 100000000 hex is 4294967296, one past the 32-bit maximum.
    QTest::newRow("4294967296") << QStringList { "0", "100000000", "0", "0" }
                                << outOfRange("$100000000");
    // Sixteen hex digits still parse, so the value fails only the range check, while seventeen
    // digits do not parse.
    QTest::newRow("64 bits read as -1") << QStringList { "0", "0", "FFFFFFFFFFFFFFFF", "0" }
                                        << outOfRange("$FFFFFFFFFFFFFFFF");
    QTest::newRow("beyond 64 bits") << QStringList { "0", "0", "0", "10000000000000000" }
                                    << notANumber("$10000000000000000");
    QTest::newRow("minus") << QStringList { "-1", "0", "0", "0" } << notANumber("$-1");
    QTest::newRow("empty") << QStringList { "0", "", "0", "0" } << notANumber("$");
    QTest::newRow("dollar only") << QStringList { "0", "0", " $ ", "0" } << notANumber("$");
    QTest::newRow("two dollars") << QStringList { "$$1", "0", "0", "0" } << notANumber("$$1");
    // A 0x prefix is not accepted, because $ is the only hex marker.
    QTest::newRow("0x prefix") << QStringList { "0", "0", "0", "0x1F" } << notANumber("$0x1F");
    QTest::newRow("not a hex digit") << QStringList { "0", "0", "0", "fg" } << notANumber("$fg");
}

// Writing hexadecimal tokens through both setters, the constructor and both CreateHex forms.
void TestUtilsGuid::writeHexTokens()
{
    QFETCH(QStringList, tokens);
    QFETCH(QString, result);

    const auto array = tokensOf<TLGHexTokens>(tokens);
    QCOMPARE(written([&](TLiveGUID& g) { g.SetGUIDhexTokens(array); }), result);
    QCOMPARE(
        written([&](TLiveGUID& g) { g.SetHexTokens(tokens[0], tokens[1], tokens[2], tokens[3]); }),
        result);
    QCOMPARE(constructed([&] { return TLiveGUID(array); }), result);
    // Both CreateHex forms must behave exactly like the hex constructor, including the same
    // errors.
    QCOMPARE(constructed([&] { return TLiveGUID::CreateHex(array); }), result);
    QCOMPARE(constructed([&] {
        return TLiveGUID::CreateHex(tokens[0], tokens[1], tokens[2], tokens[3]);
    }),
        result);
}

// New GUIDs are well-formed, read back unchanged and do not repeat in practice.
void TestUtilsGuid::randomGuids()
{
    // Upper-case hex in braces, grouped 8-4-4-4-12.
    const QRegularExpression form(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        // Alternates the default constructor and CreateHex() so that both sources of new GUIDs are
        // checked.
        const QString text = (i % 2 ? TLiveGUID() : TLiveGUID::CreateHex()).GUIDstring();
        QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
        // A new GUID's text must parse back to the same text.
        QCOMPARE(TLiveGUID(text).GUIDstring(), text);
        seen.insert(text);
    }
    // All 200 texts must be distinct.
    QCOMPARE(seen.size(), 200);
}

// The sum of four random 32-bit words needs 64 bits and at most 11 decimal digits.
void TestUtilsGuid::newGuidNumbers()
{
    // Decimal text without leading zeros, at most 11 digits, since 17179869180 has 11.
    const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,10})$"));
    bool above32Bits = false;
    for (int i = 0; i < 300; ++i) {
        const qint64 number = get_new_guid_int();
        // The sum of four 32-bit words lies between 0 and 4 x 4294967295.
        QVERIFY(number >= 0 && number <= 17179869180);
        const QString text = get_new_guid_str();
        QVERIFY2(digits.match(text).hasMatch(), qPrintable(text));
        QVERIFY(text.toLongLong() <= 17179869180);
        // One draw above 2^32 - 1 from either function shows the sum is not cut to 32 bits.
        above32Bits = above32Bits || number > 4294967295 || text.toLongLong() > 4294967295;
    }
    // Four random words sum to more than 2^32 - 1 in about 23 of 24 draws.
    QVERIFY(above32Bits);
}

void TestUtilsGuid::copyProtocol()
{
    const QString example = QStringLiteral("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    const TLiveGUID source(example);

    // Starting from kStart makes the copy visible as a change.
    TLiveGUID assigned(kStart);
    assigned.Assign(source);
    QCOMPARE(assigned.GUIDstring(), example);

    TLiveGUID target(kStart);
    source.AssignTo(target);
    QCOMPARE(target.GUIDstring(), example);
    // The copy constructor must carry the same value.
    QCOMPARE(TLiveGUID(source).GUIDstring(), example);

    // A source that knows how to copy itself into a TLiveGUID is handed over by the protocol.
    TLiveGUID fromText(kStart);
    fromText.Assign(TGuidText(example));
    QCOMPARE(fromText.GUIDstring(), example);

    TForeign foreign;
    // The message names the source class first and the destination second, whichever side starts
    // the copy.
    QCOMPARE(written([&](TLiveGUID& g) { g.Assign(foreign); }),
        "ConvertError: TLiveGUID: Cannot assign a TForeign to a TLiveGUID");
    QCOMPARE(written([&](TLiveGUID& g) { g.AssignTo(foreign); }),
        "ConvertError: TLiveGUID: Cannot assign a TLiveGUID to a TForeign");
    // The handed-over source's own write error reaches the caller through BuildMessage once.
    QCOMPARE(written([&](TLiveGUID& g) { g.Assign(TGuidText("nonsense")); }),
        "ConvertError: TLiveGUID: 'nonsense' is not a valid GUID value");
}

void TestUtilsGuid::buildMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    // BuildMessage trims the text and prefixes the class name, a colon and a blank.
    QTest::newRow("plain") << "Error creating object" << "TLiveGUID: Error creating object";
    QTest::newRow("trimmed") << "\t Error creating object \r\n"
                             << "TLiveGUID: Error creating object";
    // Trailing blanks are trimmed, and no second prefix is added.
    QTest::newRow("already prefixed") << "TLiveGUID: 'x' is not a valid GUID value "
                                      << "TLiveGUID: 'x' is not a valid GUID value";
    // Text that begins with the exact class name is left without a prefix even when no colon
    // follows.
    QTest::newRow("class name without colon") << "TLiveGUIDs differ" << "TLiveGUIDs differ";
    // The prefix test looks at the text before trimming, so a leading blank leads to a second
    // prefix.
    QTest::newRow("blank before the class name") << " TLiveGUID: x" << "TLiveGUID: TLiveGUID: x";
    // The class-name test is case-sensitive.
    QTest::newRow("class name in another case") << "tliveguid: x" << "TLiveGUID: tliveguid: x";
    // Empty text still gets the prefix, ending in its blank.
    QTest::newRow("empty") << "" << "TLiveGUID: ";
}

void TestUtilsGuid::buildMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    // The result of BuildMessage does not depend on the GUID value, so any object serves.
    QCOMPARE(TLiveGUID(TGUID {}).BuildMessage(text), message);
}

void TestUtilsGuid::showWarning()
{
    // Records the dialog requests made during the test, read back below.
    TestSupport::ScriptedPresenter presenter;
    // The text passes through BuildMessage's trimming and prefix.
    TLiveGUID(TGUID {}).ShowWarning(QStringLiteral(" Error creating object\n"));
    QCOMPARE(presenter.requests.size(), 1);
    const MessageDialog::Request& request = presenter.requests.front();
    QCOMPARE(request.kind, MessageDialog::Kind::Warning);
    QCOMPARE(request.text, "TLiveGUID: Error creating object");
    // Ok is the only button and also the default.
    QCOMPARE(request.buttons, int(MessageDialog::Ok));
    QCOMPARE(request.defaultButton, MessageDialog::Ok);
}

QTEST_GUILESS_MAIN(TestUtilsGuid)
#include "tst_Utils_GUID.moc"
