#include "TextLayout.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTextOption>

namespace ReportEngine {

QFont makeFont(const FontSpec& spec)
{
    QFont font(spec.name);
    font.setPixelSize(std::max(1, qRound(spec.height)));
    font.setBold(spec.style & 1);
    font.setItalic(spec.style & 2);
    font.setUnderline(spec.style & 4);
    font.setStrikeOut(spec.style & 8);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

TextBlock::TextBlock(const QString& text, const FontSpec& font, double width, bool wordWrap,
                     double lineSpacing, bool rightToLeft, HAlign align)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    t.replace(QLatin1Char('\r'), QChar::LineSeparator);
    if (t.endsWith(QChar::LineSeparator))
        t.chop(1);
    m_layout.setText(t);
    m_layout.setFont(makeFont(font));
    QTextOption option;
    option.setWrapMode(wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    Qt::Alignment a = Qt::AlignLeft;
    switch (align) {
    case HAlign::Left:
        a = Qt::AlignLeft;
        break;
    case HAlign::Center:
        a = Qt::AlignHCenter;
        break;
    case HAlign::Right:
        a = Qt::AlignRight;
        break;
    case HAlign::Block:
        a = Qt::AlignJustify;
        break;
    }
    option.setAlignment(a | Qt::AlignAbsolute);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LayoutDirectionAuto);
    option.setUseDesignMetrics(true);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);

    const double lineWidth = std::max(width, 1.0);
    double y = 0;
    m_layout.beginLayout();
    for (;;) {
        QTextLine line = m_layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height() + lineSpacing;
        m_naturalWidth = std::max(m_naturalWidth, line.naturalTextWidth());
        if (m_layout.lineCount() > 100000)
            break;
    }
    m_layout.endLayout();
    m_height = m_layout.lineCount() > 0 ? y - lineSpacing : 0;
}

void TextBlock::draw(QPainter& painter, const QPointF& origin) const
{
    m_layout.draw(&painter, origin);
}

QString stripHtmlTags(const QString& text)
{
    static const QRegularExpression kTags(
        QStringLiteral("</?(b|i|u|s|strike|sub|sup|font|nobr|br)(\\s[^>]*)?/?>"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"),
                                   QRegularExpression::CaseInsensitiveOption),
                QStringLiteral("\n"));
    out.remove(kTags);
    out.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

} // namespace ReportEngine
