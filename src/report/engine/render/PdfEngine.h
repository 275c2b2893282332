#pragma once

// The paint engine behind PdfDocument and the PDF object writer it uses: PdfObjects.cpp writes
// the document's objects (pages, fonts, images, the cross reference table), PdfDocument.cpp
// paints. Private to render/.

#include "render/TrueType.h"

#include <QBrush>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <vector>

class QGlyphRun;

namespace ReportEngine {

constexpr auto kEngineType = QPaintEngine::Type(QPaintEngine::User + 42);
constexpr double kPtPerPx = 72.0 / 96.0;

// A PDF number: up to three decimals, then a space (PdfObjects.cpp).
void appendNumber(QByteArray& out, double value);
// Four hex digits of a UTF-16 unit or a glyph's CID.
void appendHex4(QByteArray& out, quint16 value);

// Content and object text written with <<.
struct Stream
{
    explicit Stream(QByteArray& out)
        : out(out)
    {
    }
    QByteArray& out;
    Stream& operator<<(double value)
    {
        appendNumber(out, value);
        return *this;
    }
    Stream& operator<<(int value)
    {
        out.append(QByteArray::number(value)).append(' ');
        return *this;
    }
    Stream& operator<<(const char* text)
    {
        out.append(text);
        return *this;
    }
    Stream& operator<<(const QByteArray& text)
    {
        out.append(text);
        return *this;
    }
};

// Data compressed for a /FlateDecode stream.
QByteArray deflated(const QByteArray& data);
// A text string as UTF-16 with its byte order mark, in hex.
QByteArray textString(const QString& text);

// The paint engine behind PdfDocument: objects are kept in memory and joined with their cross
// reference table when painting ends.
class PdfEngine : public QPaintEngine
{
public:
    PdfEngine(const QSizeF& firstPage, const QString& title, const QString& creator)
        : QPaintEngine(AllFeatures)
        , m_pageSize(firstPage)
        , m_title(title)
        , m_creator(creator)
    {
        m_objects.resize(4); // catalog, page tree, information, shared resources
        m_content.reserve(64 * 1024);
    }

    bool begin(QPaintDevice*) override
    {
        startPage();
        return true;
    }
    bool end() override
    {
        finishPage();
        finishDocument();
        return true;
    }
    Type type() const override { return kEngineType; }

    void updateState(const QPaintEngineState& state) override;
    void drawPath(const QPainterPath& path) override;
    void drawRects(const QRectF* rects, int count) override;
    void drawLines(const QLineF* lines, int count) override;
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override;
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& source) override;
    void drawImage(const QRectF& r, const QImage& image, const QRectF& source,
                   Qt::ImageConversionFlags flags) override;
    void drawTextItem(const QPointF& p, const QTextItem& item) override;

    void newPage(const QSizeF& size)
    {
        finishPage();
        m_pageSize = size;
        startPage();
    }
    void setPendingRun(const QGlyphRun* run, const QPointF& position)
    {
        m_pendingRun = run;
        m_pendingPosition = position;
    }

    QSizeF m_pageSize;
    QByteArray m_document;
    bool m_unsupported = false;

private:
    int allocate()
    {
        m_objects.emplace_back();
        return int(m_objects.size());
    }
    void setObject(int id, QByteArray body) { m_objects[size_t(id - 1)] = std::move(body); }
    QByteArray streamObject(const QByteArray& dictionary, const QByteArray& data, bool compress)
    {
        const QByteArray bytes = compress ? deflated(data) : data;
        QByteArray out;
        out.reserve(bytes.size() + dictionary.size() + 64);
        out.append("<<")
            .append(dictionary)
            .append(" /Length ")
            .append(QByteArray::number(bytes.size()));
        if (compress)
            out.append(" /Filter /FlateDecode");
        out.append(" >>\nstream\n").append(bytes).append("\nendstream");
        return out;
    }

    void startPage();
    void finishPage();
    void finishDocument();
    void writeFont(DocumentFont& font);
    int imageObject(const QImage& image);

    void ensureState();
    bool applyPen();
    bool applyBrush();
    void setColor(const QColor& color, QByteArray& current, const char* op);
    void appendPath(const QPainterPath& path);
    void drawRun(const QGlyphRun& run, const QPointF& position);
    DocumentFont* fontFor(const QRawFont& raw);

    QString m_title, m_creator;
    std::vector<QByteArray> m_objects;
    std::vector<int> m_pages;
    QByteArray m_content;

    QTransform m_matrix;
    QList<QPainterPath> m_clips; // device px, each one narrowing the last
    bool m_clipEnabled = true;
    QPen m_pen;
    QBrush m_brush;
    bool m_stateDirty = true;
    bool m_stateOpen = false;
    QByteArray m_strokeColor, m_fillColor, m_lineStyle;

    const QGlyphRun* m_pendingRun = nullptr;
    QPointF m_pendingPosition;

    std::vector<DocumentFont> m_fonts;
    QHash<QRawFont, int> m_fontOfRaw;
    QHash<qint64, int> m_images;
};

} // namespace ReportEngine
