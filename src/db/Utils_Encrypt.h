#pragma once

#include <QByteArray>
#include <QString>

// The suite's password scrambling for "server_pass" in "config.ini": a 16-bit running-key XOR over
// bytes packed six bits a character (first character in the lowest bits).

// The constants shared with whatever writes "server_pass". They are settings, read from the file
// "suite-keys.ini" beside the program (section "Encrypt": PasswordKey, Multiplier, Addend,
// DefaultPassword); see docs/CONFIGURATION.md.
struct TEncryptKeys
{
    bool valid = false; // the file was found and every number read
    quint16 PasswordKey = 0;
    quint16 Multiplier = 0; // M
    quint16 Addend = 0; // A
    QString DefaultPassword; // encoded default of "server_pass"
};

// Reads the keys from the program folder (GetFolderUserPath()). Never raises.
TEncryptKeys LoadEncryptKeys();

// Groups of four characters packed into bytes, low bits first; other characters count as 0.
QByteArray PreProcess(const QByteArray& text);
QByteArray InternalDecrypt(const QByteArray& bytes, quint16 key, quint16 m, quint16 a);
QByteArray Decrypt(const QByteArray& text, quint16 key, quint16 m, quint16 a);

// The inverse: what must stand in "server_pass" for a password to decode to it.
QByteArray Encrypt(const QByteArray& plain, quint16 key, quint16 m, quint16 a);

// Text forms: 8-bit characters, one byte each (Latin-1).
QString Decrypt(const QString& text, const TEncryptKeys& keys);
QString Encrypt(const QString& plain, const TEncryptKeys& keys);
