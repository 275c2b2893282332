#pragma once

#include "util/Persistent.h"

#include <QString>
#include <QtGlobal>

#include <array>

// A GUID in the Windows layout: 16 bytes, D1 to D3 as native numbers, D4 as bytes.
struct TGUID
{
    quint32 D1 = 0;
    quint16 D2 = 0;
    quint16 D3 = 0;
    std::array<quint8, 8> D4 {};

    bool operator==(const TGUID&) const = default;
};
static_assert(sizeof(TGUID) == 16);

// The GUID as four 32-bit words, first word first. The suite numbers the tokens 1 to 4; here
// token n lives at index n - 1. The text forms are distinct types so that the decimal and the
// hexadecimal constructors can be told apart.
using TLGIntTokens = std::array<quint32, 4>;
// The four words in unsigned decimal.
struct TLGStrTokens : std::array<QString, 4>
{
};
// The four words in hexadecimal, 8 digits each when read back.
struct TLGHexTokens : std::array<QString, 4>
{
};

// A 128-bit GUID that is created at random or from its text, number or token forms and read
// back in each of them. A write that fails raises a ConvertError (malformed text or number) or
// a RangeError (a token outside 0..4294967295) and leaves the GUID as it was.
// CreateHex is a set of static factories, because its four-text form has the same signature as
// the constructor that takes four decimal texts.
class TLiveGUID : public TPersistent
{
public:
    // A new random GUID.
    TLiveGUID();
    TLiveGUID(const TLiveGUID& other) = default;
    explicit TLiveGUID(const TGUID& guid);
    // As SetGUIDstring.
    explicit TLiveGUID(const QString& guidString);
    explicit TLiveGUID(const TLGIntTokens& tokens);
    explicit TLiveGUID(const TLGStrTokens& tokens);
    explicit TLiveGUID(const TLGHexTokens& tokens);
    TLiveGUID(quint32 token1, quint32 token2, quint32 token3, quint32 token4);
    // Four decimal tokens, as SetStrTokens.
    TLiveGUID(const QString& token1, const QString& token2, const QString& token3,
        const QString& token4);
    ~TLiveGUID() override = default;

    TLiveGUID& operator=(const TLiveGUID& other) = default;

    // A new random GUID.
    static TLiveGUID CreateHex();
    static TLiveGUID CreateHex(const TLGHexTokens& tokens);
    static TLiveGUID CreateHex(const QString& token1, const QString& token2,
        const QString& token3, const QString& token4);

    QString ClassName() const override { return QStringLiteral("TLiveGUID"); }

    // Copies the GUID of another TLiveGUID; any other source raises the assignment error,
    // prefixed by BuildMessage.
    void Assign(const TPersistent& source) override;
    // Copies this GUID into another TLiveGUID; any other destination raises as Assign does.
    void AssignTo(TPersistent& destination) const override;

    // Property GUID.
    TGUID GUID() const { return FGUID; }
    void SetFGUID(const TGUID& guid) { FGUID = guid; }

    // Property GUIDstring: "{01234567-89AB-CDEF-0123-456789ABCDEF}", upper-case digits.
    QString GUIDstring() const { return GetGUIDstring(); }
    QString GetGUIDstring() const;
    // Takes the text with blanks and control characters around it; hex digits in either case.
    void SetGUIDstring(const QString& value);

    // Property GUIDstringClean: the 32 hexadecimal digits without braces and dashes.
    QString GUIDstringClean() const { return GetGUIDstringClean(); }
    QString GetGUIDstringClean() const;

    // Property IntTokens (also read as IntToken).
    TLGIntTokens IntTokens() const { return GetGUIDLargeIntTokens(); }
    TLGIntTokens IntToken() const { return GetGUIDLargeIntTokens(); }
    TLGIntTokens GetGUIDLargeIntTokens() const;
    void SetGUIDLargeIntTokens(const TLGIntTokens& tokens);

    // Property StrTokens (also read as StrToken).
    TLGStrTokens StrTokens() const { return GetGUIDstringTokens(); }
    TLGStrTokens StrToken() const { return GetGUIDstringTokens(); }
    TLGStrTokens GetGUIDstringTokens() const;
    // Each token is trimmed and read as a 64-bit number, decimal or hexadecimal after "$".
    void SetGUIDstringTokens(const TLGStrTokens& tokens);

    // Property HexTokens (also read as HexToken).
    TLGHexTokens HexTokens() const { return GetGUIDhexTokens(); }
    TLGHexTokens HexToken() const { return GetGUIDhexTokens(); }
    TLGHexTokens GetGUIDhexTokens() const;
    // Each token is trimmed and read as hexadecimal, with or without a leading "$".
    void SetGUIDhexTokens(const TLGHexTokens& tokens);

    void SetIntTokens(quint32 token1, quint32 token2, quint32 token3, quint32 token4);
    void SetStrTokens(const QString& token1, const QString& token2, const QString& token3,
        const QString& token4);
    void SetHexTokens(const QString& token1, const QString& token2, const QString& token3,
        const QString& token4);

    // The text of every error message of the class: "TLiveGUID: " + the trimmed text, unless
    // the text already begins with the class name.
    QString BuildMessage(const QString& text) const;
    // Shows BuildMessage(text) in a warning box with a single OK button.
    void ShowWarning(const QString& text) const;

private:
    TGUID FGUID;
};

// The sum of the four number tokens of a new random GUID: 0 to 17179869180.
qint64 get_new_guid_int();
// get_new_guid_int in decimal: 1 to 11 digits, no sign.
QString get_new_guid_str();
