/*
 * Keeps a GUID as D1, D2, D3 and eight D4 bytes, and converts it to and from braced text, four
 * 32-bit words, decimal text tokens and eight-digit hex tokens. Hex tokens get a "$" and take the
 * decimal-token path. Each token is read as a 64-bit integer, checked against 0..4294967295 and
 * packed into the fields by fromWords. Parse failures come out as ConvertError or RangeError,
 * rethrown with the class name put in front by BuildMessage. The default constructor draws a
 * random version-4 GUID.
 */
#include "util/Utils_GUID.h"

#include "util/Error.h"
#include "util/MessageDialog.h"

#include <QRandomGenerator>

#include <limits>

namespace {

// Held as qint64 so that a 64-bit parse result compares against 4294967295 without wrapping.
constexpr qint64 kMaxToken = std::numeric_limits<quint32>::max();

// Removes blanks and control characters (every code up to U+0020) from both ends.
QString trimmed(const QString& text)
{
    // Text made only of blanks yields an empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    // Callers treat -1 as an invalid character.
    return -1;
}

// words[1] splits into D2 (high half) and D3 (low half); words[2] and words[3] each supply four D4
// bytes, most significant first, so words[2] = 0x01020304 gives D4[0..3] = 01 02 03 04.
TGUID fromWords(const TLGIntTokens& words)
{
    TGUID guid;
    guid.D1 = words[0];
    guid.D2 = quint16(words[1] >> 16);
    guid.D3 = quint16(words[1] & 0xFFFF);
    for (int i = 0; i < 4; ++i) {
        guid.D4[i] = quint8(words[2] >> (24 - 8 * i));
        guid.D4[4 + i] = quint8(words[3] >> (24 - 8 * i));
    }
    return guid;
}

// The inverse of fromWords: shifting the bytes 01 02 03 04 in from the right rebuilds words[2] =
// 0x01020304.
TLGIntTokens toWords(const TGUID& guid)
{
    TLGIntTokens words { guid.D1, (quint32(guid.D2) << 16) | guid.D3, 0, 0 };
    for (int i = 0; i < 4; ++i) {
        words[2] = (words[2] << 8) | guid.D4[i];
        words[3] = (words[3] << 8) | guid.D4[4 + i];
    }
    return words;
}

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case), after trimming.
TGUID parseGuidText(const QString& value)
{
    const QString text = trimmed(value);
    const auto invalid = [&text] {
        return ConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(text));
    };
    // 38 characters are 32 hex digits, four dashes and two braces.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
        throw invalid();
    std::array<quint8, 16> bytes {};
    int digits = 0;
    for (qsizetype i = 1; i < 37; ++i) {
        // The dashes sit at 9, 14, 19 and 24, counted in the braced text.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (text.at(i) != u'-')
                throw invalid();
            continue;
        }
        const int digit = hexDigit(text.at(i));
        if (digit < 0)
            throw invalid();
        // Two digits fill each byte, the first becoming the high nibble: "A" then "5" gives 0xA5.
        // Because bytes starts zeroed, the first shift leaves 0x0A.
        bytes[digits / 2] = quint8((bytes[digits / 2] << 4) | digit);
        ++digits;
    }
    TGUID guid;
    // The first eight bytes go into D1, D2 and D3 big-endian, in the order they appear in the
    // text; the last eight are copied into D4 unchanged.
    guid.D1 = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
        | bytes[3];
    guid.D2 = quint16((bytes[4] << 8) | bytes[5]);
    guid.D3 = quint16((bytes[6] << 8) | bytes[7]);
    std::copy(bytes.begin() + 8, bytes.end(), guid.D4.begin());
    return guid;
}

// Reads a whole 64-bit number: an optional sign, then decimal digits, or "$" and hexadecimal
// digits that fit in 64 bits (taken as the bits of the number, so "$FFFFFFFFFFFFFFFF" is -1).
qint64 readInt64(const QString& text)
{
    const auto invalid = [&text] {
        return ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    quint64 magnitude = 0;
    // The "$" follows any sign, so "-$1" reads as -1.
    if (i < text.size() && text.at(i) == u'$') {
        ++i;
        if (i == text.size())
            throw invalid();
        for (; i < text.size(); ++i) {
            const int digit = hexDigit(text.at(i));
            // A non-zero top nibble means one more digit would overflow 64 bits. This limits input
            // to 16 significant hex digits, while leading zeros still pass.
            if (digit < 0 || (magnitude >> 60) != 0)
                throw invalid();
            magnitude = (magnitude << 4) | quint64(digit);
        }
        // The subtraction wraps in unsigned arithmetic, so "-$FFFFFFFFFFFFFFFF" reads as 1.
        return negative ? qint64(0 - magnitude) : qint64(magnitude);
    }
    if (i == text.size())
        throw invalid();
    // A negative number may reach 9223372036854775808 in magnitude, one more than a positive one.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u < u'0' || u > u'9')
            throw invalid();
        const quint64 digit = u - u'0';
        // Tests magnitude*10+digit <= limit without overflowing. With limit 9223372036854775807
        // and magnitude 922337203685477580, digit 7 passes ((limit-7)/10 equals magnitude), while
        // digit 8 fails.
        if (magnitude > (limit - digit) / 10)
            throw invalid();
        magnitude = magnitude * 10 + digit;
    }
    // For a magnitude of 2^63 with a minus sign, the wrap yields the smallest qint64.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

quint32 checkedToken(const QString& text)
{
    const qint64 value = readInt64(text);
    // ConvertErrors from readInt64 pass through. Parsed values outside the range raise RangeError,
    // so "$FFFFFFFFFFFFFFFF" (read as -1) is refused here.
    if (value < 0 || value > kMaxToken)
        throw RangeError(QStringLiteral("'%1' is not in the range 0 to 4294967295").arg(text));
    return quint32(value);
}

// A version-4 GUID from the system's secure random source, as the system GUID generators make.
TGUID randomGuid()
{
    TLGIntTokens words;
    // Fills all four 32-bit words.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    TGUID guid = fromWords(words);
    // Forces version nibble 4 into D3 and the variant bits 10 into the top of D4[0].
    guid.D3 = quint16((guid.D3 & 0x0FFF) | 0x4000);
    guid.D4[0] = quint8((guid.D4[0] & 0x3F) | 0x80);
    return guid;
}

} // namespace

TLiveGUID::TLiveGUID()
    : FGUID(randomGuid())
{
}

TLiveGUID::TLiveGUID(const TGUID& guid)
    : FGUID(guid)
{
}

// If the text does not parse, the error leaves the constructor.
TLiveGUID::TLiveGUID(const QString& guidString) { SetGUIDstring(guidString); }

TLiveGUID::TLiveGUID(const TLGIntTokens& tokens) { SetGUIDLargeIntTokens(tokens); }

TLiveGUID::TLiveGUID(const TLGStrTokens& tokens) { SetGUIDstringTokens(tokens); }

TLiveGUID::TLiveGUID(const TLGHexTokens& tokens) { SetGUIDhexTokens(tokens); }

TLiveGUID::TLiveGUID(quint32 token1, quint32 token2, quint32 token3, quint32 token4)
{
    SetIntTokens(token1, token2, token3, token4);
}

TLiveGUID::TLiveGUID(
    const QString& token1, const QString& token2, const QString& token3, const QString& token4)
{
    SetStrTokens(token1, token2, token3, token4);
}

TLiveGUID TLiveGUID::CreateHex() { return TLiveGUID(); }

TLiveGUID TLiveGUID::CreateHex(const TLGHexTokens& tokens) { return TLiveGUID(tokens); }

TLiveGUID TLiveGUID::CreateHex(
    const QString& token1, const QString& token2, const QString& token3, const QString& token4)
{
    return TLiveGUID(TLGHexTokens { { token1, token2, token3, token4 } });
}

void TLiveGUID::Assign(const TPersistent& source)
{
    // An object of the same class copies the fields directly. Any other source goes through the
    // base, whose ConvertError gets the class-name prefix.
    if (const auto* other = dynamic_cast<const TLiveGUID*>(&source)) {
        FGUID = other->FGUID;
        return;
    }
    try {
        TPersistent::Assign(source);
    } catch (const ConvertError& error) {
        throw ConvertError(BuildMessage(error.message()));
    }
}

void TLiveGUID::AssignTo(TPersistent& destination) const
{
    if (auto* other = dynamic_cast<TLiveGUID*>(&destination)) {
        other->FGUID = FGUID;
        return;
    }
    try {
        TPersistent::AssignTo(destination);
    } catch (const ConvertError& error) {
        throw ConvertError(BuildMessage(error.message()));
    }
}

QString TLiveGUID::GetGUIDstring() const
{
    const auto& d4 = FGUID.D4;
    // Uppercase, fixed-width, braced text, the same form parseGuidText accepts, so the result
    // reads back to the same GUID.
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", FGUID.D1,
        FGUID.D2, FGUID.D3, d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
}

QString TLiveGUID::GetGUIDstringClean() const
{
    // Removing the braces and dashes leaves 32 hex digits.
    QString text = GetGUIDstring();
    text.remove(u'{');
    text.remove(u'-');
    text.remove(u'}');
    return text;
}

TLGIntTokens TLiveGUID::GetGUIDLargeIntTokens() const { return toWords(FGUID); }

TLGStrTokens TLiveGUID::GetGUIDstringTokens() const
{
    TLGStrTokens tokens;
    const TLGIntTokens words = toWords(FGUID);
    for (size_t i = 0; i < words.size(); ++i)
        tokens[i] = QString::number(words[i]);
    return tokens;
}

TLGHexTokens TLiveGUID::GetGUIDhexTokens() const
{
    TLGHexTokens tokens;
    const QString clean = GetGUIDstringClean();
    // The four 8-digit slices are words 0 to 3 in hex: D1, then D2 and D3, then D4's two halves.
    for (size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = clean.mid(qsizetype(8 * i), 8);
    return tokens;
}

void TLiveGUID::SetGUIDstring(const QString& value)
{
    try {
        FGUID = parseGuidText(value);
    } catch (const ConvertError& error) {
        throw ConvertError(BuildMessage(error.message()));
    }
}

void TLiveGUID::SetGUIDLargeIntTokens(const TLGIntTokens& tokens) { FGUID = fromWords(tokens); }

void TLiveGUID::SetGUIDstringTokens(const TLGStrTokens& tokens)
{
    TLGIntTokens words;
    try {
        // The first failing token stops the loop. Since SetGUIDLargeIntTokens runs only after it,
        // a failure leaves the stored GUID as it was.
        for (size_t i = 0; i < tokens.size(); ++i)
            words[i] = checkedToken(trimmed(tokens[i]));
    } catch (const RangeError& error) {
        throw RangeError(BuildMessage(error.message()));
    } catch (const ConvertError& error) {
        throw ConvertError(BuildMessage(error.message()));
    }
    SetGUIDLargeIntTokens(words);
}

void TLiveGUID::SetGUIDhexTokens(const TLGHexTokens& tokens)
{
    TLGStrTokens prefixed;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const QString token = trimmed(tokens[i]);
        // "FF" and "$FF" both read as hex. An empty token becomes "$" alone and "-FF" becomes
        // "$-FF", and readInt64 rejects both.
        prefixed[i] = token.startsWith(u'$') ? token : u'$' + token;
    }
    SetGUIDstringTokens(prefixed);
}

void TLiveGUID::SetIntTokens(quint32 token1, quint32 token2, quint32 token3, quint32 token4)
{
    SetGUIDLargeIntTokens({ token1, token2, token3, token4 });
}

void TLiveGUID::SetStrTokens(
    const QString& token1, const QString& token2, const QString& token3, const QString& token4)
{
    SetGUIDstringTokens(TLGStrTokens { { token1, token2, token3, token4 } });
}

void TLiveGUID::SetHexTokens(
    const QString& token1, const QString& token2, const QString& token3, const QString& token4)
{
    SetGUIDhexTokens(TLGHexTokens { { token1, token2, token3, token4 } });
}

QString TLiveGUID::BuildMessage(const QString& text) const
{
    const QString name = ClassName();
    // A message that already starts with the class name keeps its one prefix, so rewrapping an
    // error while it propagates does not stack prefixes.
    if (text.startsWith(name))
        return trimmed(text);
    return name + QStringLiteral(": ") + trimmed(text);
}

void TLiveGUID::ShowWarning(const QString& text) const
{
    MessageDialog::Request request;
    request.kind = MessageDialog::Kind::Warning;
    request.text = BuildMessage(text);
    request.buttons = MessageDialog::Ok;
    request.defaultButton = MessageDialog::Ok;
    // Without a presenter the warning goes to stderr and returns at once.
    MessageDialog::show(request);
}

qint64 get_new_guid_int()
{
    qint64 sum = 0;
    // Adds the tokens of a freshly drawn random GUID as unsigned 32-bit values, so the sum is
    // never negative.
    for (const quint32 token : TLiveGUID().IntTokens())
        sum += token;
    return sum;
}

QString get_new_guid_str() { return QString::number(get_new_guid_int()); }
