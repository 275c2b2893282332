#include "report/uRepUtils.h"

#include "util/Error.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Lowers A to Z only; every other character compares as it is.
QString lowerAscii(const QString& text)
{
    QString out = text;
    for (QChar& ch : out)
        if (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'))
            ch = QChar(ch.unicode() + 32);
    return out;
}

// The template's text as lines ended by CR LF, the last one too.
QString withCrLf(const QString& text)
{
    QString out;
    out.reserve(text.size() + 64);
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            out += QStringView(text).mid(start, i - start);
            out += QStringLiteral("\r\n");
            if (ch == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n) {
        out += QStringView(text).mid(start);
        out += QStringLiteral("\r\n");
    }
    return out;
}

} // namespace

QString ReplaceString(const QString& ToReplace, const QString& ReplaceWith, const QString& Text,
                      bool CaseSensitive)
{
    QString result = Text;
    if (ToReplace.isEmpty() || ToReplace == ReplaceWith)
        return result;
    const QString needle = CaseSensitive ? ToReplace : lowerAscii(ToReplace);
    // A replacement that holds what it replaces would be found again for ever: search on after it.
    const bool selfContaining
        = (CaseSensitive ? ReplaceWith : lowerAscii(ReplaceWith)).contains(needle);
    qsizetype from = 0;
    for (;;) {
        const QString haystack = CaseSensitive ? result : lowerAscii(result);
        const qsizetype at = haystack.indexOf(needle, from);
        if (at < 0)
            break;
        result = result.left(at) + ReplaceWith + result.mid(at + ToReplace.size());
        from = selfContaining ? at + ReplaceWith.size() : 0;
    }
    return result;
}

QByteArray RebindTemplateData(const QByteArray& data, const QString& ownerName,
                              const QString& dataSetName)
{
    // The byte-order mark chooses the encoding; without one the text is 8-bit, read byte for byte
    // so that whatever code page it is in comes out unchanged. UTF-8 is kept byte for byte too:
    // the texts replaced are plain ASCII.
    enum class Encoding { Bytes, Utf16LE, Utf16BE };
    Encoding encoding = Encoding::Bytes;
    QByteArray mark;
    QString text;
    if (data.startsWith("\xFF\xFE")) {
        encoding = Encoding::Utf16LE;
        mark = data.left(2);
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(data.mid(2));
    } else if (data.startsWith("\xFE\xFF")) {
        encoding = Encoding::Utf16BE;
        mark = data.left(2);
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(data.mid(2));
    } else {
        if (data.startsWith("\xEF\xBB\xBF"))
            mark = data.left(3);
        text = QString::fromLatin1(data.mid(mark.size()));
    }
    text = ReplaceString(QStringLiteral("Form_OrvelReport."), ownerName + QLatin1Char('.'), text,
                         false);
    text = ReplaceString(QStringLiteral("frxdbdtst1"), dataSetName, text, false);
    text = withCrLf(text);
    switch (encoding) {
    case Encoding::Utf16LE:
        return mark + QStringEncoder(QStringEncoder::Utf16LE).encode(text);
    case Encoding::Utf16BE:
        return mark + QStringEncoder(QStringEncoder::Utf16BE).encode(text);
    case Encoding::Bytes:
        break;
    }
    return mark + text.toLatin1();
}

QByteArray RebindTemplate(const QString& fileName, const QString& ownerName,
                          const QString& dataSetName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open the template %1: %2").arg(fileName, file.errorString()));
    return RebindTemplateData(file.readAll(), ownerName, dataSetName);
}
