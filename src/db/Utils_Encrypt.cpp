/*
 * Encodes and decodes a password text. Decoding packs each group of four alphabet characters, low
 * bits first, into up to three bytes. It then XORs each byte with the high byte of a 16-bit state,
 * which the encoded byte, multiplier and addend advance. Encoding runs the same state over the
 * bytes it emits and packs three bytes into four characters, so decoding reverses it. Keys come
 * from an ini file, and the QString forms go through Latin-1.
 */
#include "db/Utils_Encrypt.h"

#include "db/Globals.h"
#include "db/IniFile.h"

namespace {

int alphabetValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

char alphabetChar(int v)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Masking keeps the low six bits, so callers can pass shifted words unmasked: 0x41 gives 1,
    // which is 'B'.
    return table[v & 63];
}

bool readKey(const QString& file, const char* name, quint16& out)
{
    const IniValue v = ReadIniValue(file, QStringLiteral("Encrypt"), QLatin1String(name));
    if (!v.found)
        return false;
    bool ok = false;
    const QString text = v.value.trimmed();
    // A leading '$' marks hexadecimal, so '$FF' gives 255; otherwise base 0 accepts C-style
    // prefixes such as 0x.
    const uint value
        = text.startsWith(QLatin1Char('$')) ? text.mid(1).toUInt(&ok, 16) : text.toUInt(&ok, 0);
    // Values above 0xFFFF fail instead of being cut to 16 bits.
    if (!ok || value > 0xFFFF)
        return false;
    out = quint16(value);
    return true;
}

} // namespace

TEncryptKeys LoadEncryptKeys()
{
    TEncryptKeys keys;
    const QString file = GetFolderUserPath() + QStringLiteral("suite-keys.ini");
    // Stops at the first missing or bad key; keys read before it keep their values, and later ones
    // stay 0.
    keys.valid = readKey(file, "PasswordKey", keys.PasswordKey)
        && readKey(file, "Multiplier", keys.Multiplier) && readKey(file, "Addend", keys.Addend);
    keys.DefaultPassword
        = ReadIniValue(file, QStringLiteral("Encrypt"), QStringLiteral("DefaultPassword")).value;
    return keys;
}

QByteArray PreProcess(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4 + 3);
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const qsizetype n = std::min<qsizetype>(4, text.size() - i);
        quint32 x = 0;
        for (qsizetype k = 0; k < n; ++k)
            x |= quint32(alphabetValue(text.at(i + k))) << (6 * k);
        // Two characters give one byte, three give two, four give three; one gives none.
        for (qsizetype b = 0; b < n - 1; ++b)
            out.append(char((x >> (8 * b)) & 0xFF));
    }
    return out;
}

QByteArray InternalDecrypt(const QByteArray& bytes, quint16 key, quint16 m, quint16 a)
{
    QByteArray out(bytes.size(), Qt::Uninitialized);
    quint16 r = key;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const quint8 b = quint8(bytes.at(i));
        out[i] = char(b ^ (r >> 8));
        // Computed in 32 bits and cut to 16, so the state wraps modulo 65536; it advances from the
        // encoded byte, not the decoded one.
        r = quint16((quint32(b) + r) * m + a);
    }
    return out;
}

QByteArray Decrypt(const QByteArray& text, quint16 key, quint16 m, quint16 a)
{
    return InternalDecrypt(PreProcess(text), key, m, a);
}

QByteArray Encrypt(const QByteArray& plain, quint16 key, quint16 m, quint16 a)
{
    QByteArray scrambled(plain.size(), Qt::Uninitialized);
    quint16 r = key;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        const quint8 c = quint8(quint8(plain.at(i)) ^ (r >> 8));
        scrambled[i] = char(c);
        // Advances from the encoded byte c, just as InternalDecrypt does from b, which keeps both
        // states equal byte for byte.
        r = quint16((quint32(c) + r) * m + a);
    }
    QByteArray out;
    for (qsizetype i = 0; i < scrambled.size(); i += 3) {
        const qsizetype n = std::min<qsizetype>(3, scrambled.size() - i);
        quint32 x = 0;
        for (qsizetype k = 0; k < n; ++k)
            x |= quint32(quint8(scrambled.at(i + k))) << (8 * k);
        // n bytes give n + 1 characters, the inverse of PreProcess: the single byte 0x01 gives
        // "BA".
        for (qsizetype k = 0; k < n + 1; ++k)
            out.append(alphabetChar(int(x >> (6 * k))));
    }
    return out;
}

QString Decrypt(const QString& text, const TEncryptKeys& keys)
{
    return QString::fromLatin1(
        Decrypt(text.toLatin1(), keys.PasswordKey, keys.Multiplier, keys.Addend));
}

QString Encrypt(const QString& plain, const TEncryptKeys& keys)
{
    return QString::fromLatin1(
        Encrypt(plain.toLatin1(), keys.PasswordKey, keys.Multiplier, keys.Addend));
}
