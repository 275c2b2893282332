#pragma once

#include <QFrame>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

// Texts of the search bar that the suite's language support fills; empty unless set before a
// grid is made.
struct TOrvelSearchTexts
{
    QString Previous; // caption of btnPrevious
    QString Next; // caption of btnNext
    QString SearchIn; // lblSearchIn
    QString SearchWhat; // lblSearch
    QString SearchGrid, Filter, CaseSensitive, SearchNumText, AutoSearch, AndOp, SearchWarp,
        ShowLabels, Help; // menu items
};

// The grid's search bar pnlSearchGrid: 29 px high, 3 px padding, right to left, with the
// controls and the options menu popSearchOptions. It only lays itself out; the grid acts.
class SearchGridBar : public QFrame
{
public:
    static constexpr int kHeight = 29; // px
    static TOrvelSearchTexts Texts;

    explicit SearchGridBar(QWidget* parent);

    QToolButton* btnMore;
    QToolButton* btnPrevious;
    QToolButton* btnNext;
    QComboBox* cbbFeilds;
    QLabel* lblSearchIn;
    QLineEdit* edtSearch;
    QLabel* lblSearch;
    QToolButton* btnClose;

    QMenu* popSearchOptions;
    QActionGroup* modeGroup;
    QAction* mnuSearchGrid;
    QAction* mnuFilter;
    QAction* mnuCaseSensitive;
    QAction* mnuSearchNumText;
    QAction* mnuAutoSearch;
    QAction* mnuAndOp;
    QAction* mnuSearchWarp;
    QAction* mnuShowLabels;
    QAction* mnuHelp;

    // Button widths and captions after mnuShowLabels.
    void applyShowLabels();
    // Colours the edit: RGB 255, 128, 128 for an expression or search that failed.
    void setInvalid(bool invalid);
    bool invalid() const { return m_invalid; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool m_invalid = false;
};
