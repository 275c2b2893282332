#pragma once

#include <QFrame>

// Box kinds and directions of the suite's web front-end, stored on panels.
enum TMyVueBoxType { VueBoxNone, VueBoxNormal, VueBoxItem, VueBoxInBox, VueBoxToolBar, VueBoxSearchBar, VueBoxPos };
enum TMyVueBoxDir { VueBoxDirNone, VueBoxDirRow, VueBoxDirCol };

// Bevel cuts of a panel's outer and inner edges, and the flat frame kind.
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBevelKind { bkNone, bkFlat };

// A panel: an optional caption, bevels and a border, with the layout properties of the suite's
// web front-end, which only record their values.
class TMyPanel : public QFrame
{
    Q_OBJECT
public:
    explicit TMyPanel(QWidget* parent = nullptr);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    Qt::Alignment Alignment() const { return m_alignment; } // of the caption
    void SetAlignment(Qt::Alignment alignment);
    TBevelCut BevelOuter() const { return m_bevelOuter; }
    void SetBevelOuter(TBevelCut cut);
    TBevelCut BevelInner() const { return m_bevelInner; }
    void SetBevelInner(TBevelCut cut);
    TBevelKind BevelKind() const { return m_bevelKind; }
    void SetBevelKind(TBevelKind kind);
    int BorderWidth() const { return m_borderWidth; } // px between the bevels
    void SetBorderWidth(int width);
    // The background: the panel's own colour, or the parent's when ParentColor is true.
    QColor Color() const;
    void SetColor(const QColor& color);
    bool ParentColor() const { return !autoFillBackground(); }
    void SetParentColor(bool parentColor);

    bool VueConvert = false;
    TMyVueBoxType VueBoxType = VueBoxNone;
    TMyVueBoxDir VueBoxDir = VueBoxDirNone;
    qint32 VueBoxRatio = 0;
    QString VueBoxHeight;
    QString VueBoxWidth;
    QString VueBoxClass;
    QString VueBaseSize;
    bool VueDivAdd = false;
    QString VueDivClass;
    QString VueBoxVisible;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int edgeWidth() const;
    void updateMargins();

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    TBevelCut m_bevelOuter = bvRaised;
    TBevelCut m_bevelInner = bvNone;
    TBevelKind m_bevelKind = bkNone;
    int m_borderWidth = 0;
};
