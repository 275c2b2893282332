/*
 * Builds the search bar's controls and options menu, and keeps the previous and next buttons and
 * the two labels in step with the show-labels option. The constructor creates flat, focusless
 * buttons with hand-painted glyphs, the field combo box, the labels and the edit. It lays them out
 * with only the edit stretching, then fills the menu from the shared Texts. Menu texts are copied
 * once at construction. Button and label captions are read from Texts again on every
 * applyShowLabels call, which also runs on each resize. Nothing here runs a search; the grid acts
 * on these controls.
 */
#include "ui/SearchGridBar.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

// Shared by every bar and empty until set.
TOrvelSearchTexts SearchGridBar::Texts;

namespace {

constexpr int kPadding = 3; // px
constexpr int kButtonHeight = 21; // px
constexpr int kSmallButton = 23; // px
constexpr int kTextButton = 60; // px
const QColor kInvalidColor(255, 128, 128);

// The bar's glyphs "more", "prev", "next" and "close", 16 px.
QIcon glyph(const QString& name)
{
    // Each glyph is drawn in dark grey onto a transparent 16 px pixmap. An unknown name gives a
    // fully transparent icon.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.6));
    p.setBrush(QColor(60, 60, 60));
    // "more" is three dots at x 3, 8 and 13 on the middle row, and "prev" and "next" are filled
    // triangles pointing up and down.
    if (name == u"more") {
        for (int x : { 3, 8, 13 })
            p.drawEllipse(QPointF(x, 8), 1.2, 1.2);
    } else if (name == u"prev") {
        p.drawPolygon(QPolygonF({ QPointF(4, 10), QPointF(8, 5), QPointF(12, 10) }));
    } else if (name == u"next") {
        p.drawPolygon(QPolygonF({ QPointF(4, 6), QPointF(8, 11), QPointF(12, 6) }));
    } else if (name == u"close") {
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    }
    return QIcon(pixmap);
}

// NoFocus keeps the keyboard in the edit when a button is clicked, and also keeps the buttons out
// of the tab chain.
QToolButton* flatButton(QWidget* parent, const QString& glyphName, const QString& name, int width)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(glyph(glyphName));
    button->setFixedSize(width, kButtonHeight);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Adds a checkable menu item with the given object name and starting state.
QAction* option(QMenu* menu, const QString& name, const QString& text, bool checked)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

} // namespace

SearchGridBar::SearchGridBar(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlSearchGrid"));
    setFixedHeight(kHeight);
    setAutoFillBackground(true);
    setLayoutDirection(Qt::RightToLeft);
    setFrameShape(QFrame::NoFrame);

    btnMore = flatButton(this, QStringLiteral("more"), QStringLiteral("btnMore"), kSmallButton);
    // This width and the text-beside style are only a start: applyShowLabels at the end of the
    // constructor sets both from mnuShowLabels.
    btnPrevious = flatButton(this, QStringLiteral("prev"), QStringLiteral("btnPrevious"), kTextButton);
    btnNext = flatButton(this, QStringLiteral("next"), QStringLiteral("btnNext"), kTextButton);
    btnPrevious->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnNext->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnClose = flatButton(this, QStringLiteral("close"), QStringLiteral("btnClose"), kSmallButton);

    cbbFeilds = new QComboBox(this);
    cbbFeilds->setObjectName(QStringLiteral("cbbFeilds"));
    cbbFeilds->setFixedWidth(92);
    // The popup gets its own QListView so that the 13 px item height in the style sheet applies to
    // its rows.
    cbbFeilds->setView(new QListView(cbbFeilds));
    cbbFeilds->view()->setStyleSheet(QStringLiteral("QListView::item { height: 13px; }"));

    lblSearchIn = new QLabel(this);
    lblSearchIn->setObjectName(QStringLiteral("lblSearchIn"));
    lblSearchIn->setFixedWidth(35);
    lblSearchIn->setAlignment(Qt::AlignCenter);
    lblSearch = new QLabel(this);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    lblSearch->setFixedWidth(55);
    lblSearch->setAlignment(Qt::AlignCenter);

    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));

    // Visual order, left to right; the bar's direction mirrors the layout's.
    auto* layout = new QHBoxLayout(this);
    layout->setDirection(QBoxLayout::RightToLeft);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);
    for (QWidget* w : std::initializer_list<QWidget*> { btnMore, btnPrevious, btnNext, cbbFeilds,
                                                         lblSearchIn, edtSearch, lblSearch, btnClose })
        layout->addWidget(w);
    // Every other control has a fixed width, so a wider bar widens only the edit.
    layout->setStretchFactor(edtSearch, 1);
    // Tab goes from the edit to the field combo box.
    setTabOrder(edtSearch, cbbFeilds);

    popSearchOptions = new QMenu(this);
    popSearchOptions->setObjectName(QStringLiteral("popSearchOptions"));
    popSearchOptions->setLayoutDirection(Qt::RightToLeft);
    mnuSearchGrid = option(popSearchOptions, QStringLiteral("mnuSearchGrid"), Texts.SearchGrid, true);
    mnuFilter = option(popSearchOptions, QStringLiteral("mnuFilter"), Texts.Filter, false);
    // Filter stays in the mode group but is hidden, so only Search grid can be chosen from the
    // menu.
    mnuFilter->setVisible(false);
    // A QActionGroup is exclusive by default, so the two mode items rule each other out, and
    // Search grid starts checked.
    modeGroup = new QActionGroup(this);
    modeGroup->addAction(mnuSearchGrid);
    modeGroup->addAction(mnuFilter);
    popSearchOptions->addSeparator();
    mnuCaseSensitive = option(popSearchOptions, QStringLiteral("mnuCaseSensitive"), Texts.CaseSensitive, true);
    mnuSearchNumText = option(popSearchOptions, QStringLiteral("mnuSearchNumText"), Texts.SearchNumText, false);
    mnuAutoSearch = option(popSearchOptions, QStringLiteral("mnuAutoSearch"), Texts.AutoSearch, true);
    mnuAndOp = option(popSearchOptions, QStringLiteral("mnuAndOp"), Texts.AndOp, false);
    mnuSearchWarp = option(popSearchOptions, QStringLiteral("mnuSearchWarp"), Texts.SearchWarp, true);
    mnuShowLabels = option(popSearchOptions, QStringLiteral("mnuShowLabels"), Texts.ShowLabels, false);
    popSearchOptions->addSeparator();
    mnuHelp = popSearchOptions->addAction(Texts.Help);
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelp->setVisible(false);

    // Pops the menu at the button's bottom-left corner, mapped to screen coordinates.
    connect(btnMore, &QToolButton::clicked, this, [this] {
        popSearchOptions->popup(btnMore->mapToGlobal(btnMore->rect().bottomLeft()));
    });
    // mnuShowLabels is not connected to applyShowLabels here. A change of the option shows when
    // applyShowLabels is called or the bar is resized.
    applyShowLabels();
}

void SearchGridBar::applyShowLabels()
{
    const bool show = mnuShowLabels->isChecked();
    // For example, checked gives 60 px buttons with captions beside the icons, and unchecked gives
    // 23 px buttons with icons only.
    const int width = show ? kTextButton : kSmallButton;
    btnPrevious->setFixedWidth(width);
    btnNext->setFixedWidth(width);
    btnPrevious->setText(show ? Texts.Previous : QString());
    btnNext->setText(show ? Texts.Next : QString());
    btnPrevious->setToolButtonStyle(show ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    btnNext->setToolButtonStyle(show ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // Hidden labels keep their fixed widths and show a single space.
    lblSearchIn->setText(show ? Texts.SearchIn : QStringLiteral(" "));
    lblSearch->setText(show ? Texts.SearchWhat : QStringLiteral(" "));
}

void SearchGridBar::setInvalid(bool invalid)
{
    // A repeated call with the same state leaves the palette alone.
    if (invalid == m_invalid)
        return;
    m_invalid = invalid;
    QPalette p = edtSearch->palette();
    // When valid, the base colour goes back to the default palette's, not to a colour the edit may
    // have had before.
    p.setColor(QPalette::Base, invalid ? kInvalidColor : QPalette().color(QPalette::Base));
    edtSearch->setPalette(p);
}

void SearchGridBar::resizeEvent(QResizeEvent* event)
{
    applyShowLabels();
    QFrame::resizeEvent(event);
}
