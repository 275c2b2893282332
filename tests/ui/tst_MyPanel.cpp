// The suite's panel: its frame and caption show, its web front-end properties only record.

#include "ui/DBEditBtn.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>

// Checks TMyPanel by grabbing it to images and comparing pixels, size hints and margins.
class TestMyPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newPanelValues();
    void vuePropertiesChangeNothingVisible();
    void captionAndFrameShow();
    void buttonBarKeepsChildrenInsideItsBorder();
};

namespace {

// Renders the panel to an image, even when it is not shown, for pixel comparisons.
QImage shot(TMyPanel& panel)
{
    return panel.grab().toImage();
}

} // namespace

// A default panel has every web front-end property off, zero or empty.
void TestMyPanel::newPanelValues()
{
    const TMyPanel panel;
    QVERIFY(!panel.VueConvert);
    QCOMPARE(panel.VueBoxType, VueBoxNone);
    QCOMPARE(panel.VueBoxDir, VueBoxDirNone);
    QCOMPARE(panel.VueBoxRatio, 0);
    QVERIFY(panel.VueBoxHeight.isEmpty() && panel.VueBoxWidth.isEmpty() && panel.VueBoxClass.isEmpty());
    QVERIFY(panel.VueBaseSize.isEmpty() && panel.VueDivClass.isEmpty() && panel.VueBoxVisible.isEmpty());
    QVERIFY(!panel.VueDivAdd);
}

// Every such property gets a non-default value, including a negative ratio. The image, size hint
// and margins must stay exactly as before, and the values must read back as set.
void TestMyPanel::vuePropertiesChangeNothingVisible()
{
    TMyPanel panel;
    panel.SetCaption(QStringLiteral("Current Printing Tasks"));
    panel.SetBevelKind(bkFlat);
    panel.SetBevelOuter(bvNone);
    panel.resize(300, 25);
    const QImage before = shot(panel);
    const QSize hint = panel.sizeHint();
    const QMargins margins = panel.contentsMargins();
    panel.VueConvert = true;
    panel.VueBoxType = VueBoxToolBar;
    panel.VueBoxDir = VueBoxDirCol;
    panel.VueBoxRatio = -7;
    panel.VueBoxHeight = QStringLiteral("40px");
    panel.VueBoxWidth = QStringLiteral("100%");
    panel.VueBoxClass = QStringLiteral("bar");
    panel.VueBaseSize = QStringLiteral("12");
    panel.VueDivAdd = true;
    panel.VueDivClass = QStringLiteral("row");
    panel.VueBoxVisible = QStringLiteral("false");
    QCOMPARE(shot(panel), before);
    QCOMPARE(panel.sizeHint(), hint);
    QCOMPARE(panel.contentsMargins(), margins);
    QCOMPARE(panel.VueBoxRatio, -7);
    QCOMPARE(panel.VueBoxClass, QStringLiteral("bar"));
}

void TestMyPanel::captionAndFrameShow()
{
    TMyPanel panel;
    panel.SetBevelOuter(bvNone);
    panel.resize(300, 25);
    const QImage plain = shot(panel);
    panel.SetCaption(QStringLiteral("Executed Printing Tasks"));
    const QImage captioned = shot(panel);
    QVERIFY(captioned != plain);
    // The caption is centred: its ink lies around the middle, with empty margins on both sides.
    int left = panel.width(), right = -1;
    const QRgb background = plain.pixel(150, 12);
    for (int x = 0; x < captioned.width(); ++x)
        for (int y = 0; y < captioned.height(); ++y)
            if (captioned.pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    // Example: on a 300-pixel panel the caption centres near x 150. Its ink midpoint may differ by
    // at most 3 pixels, and columns 0 to 20 must hold no ink.
    QVERIFY(left > 20);
    QVERIFY(std::abs((left + right) / 2 - 150) <= 3);
    // A flat bevel draws a line at the edge.
    panel.SetCaption(QString());
    panel.SetBevelKind(bkFlat);
    // With the caption cleared, only the flat bevel can mark the left edge. Its one-pixel line
    // also shrinks the contents rect to 298 by 23.
    QVERIFY(shot(panel).pixel(0, 12) != background);
    QCOMPARE(panel.contentsRect(), QRect(1, 1, 298, 23));
}

// A border width of 4 with zero layout margins puts the button at (4, 4), and ParentColor lets the
// parent's green fill the panel.
void TestMyPanel::buttonBarKeepsChildrenInsideItsBorder()
{
    QWidget parent;
    QPalette p = parent.palette();
    p.setColor(QPalette::Window, QColor(10, 200, 30));
    parent.setPalette(p);
    auto* panel = new TMyPanel(&parent);
    panel->SetBevelOuter(bvNone);
    panel->SetBorderWidth(4);
    panel->SetParentColor(true);
    panel->setGeometry(0, 0, 400, 40);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0); // the panel's border makes the margin
    auto* button = new QPushButton(QStringLiteral("Refresh"), panel);
    button->setFixedSize(80, 32);
    layout->addWidget(button, 0, Qt::AlignLeft);
    parent.resize(400, 40);
    parent.show();
    QApplication::processEvents();
    QCOMPARE(button->geometry().topLeft(), QPoint(4, 4));
    // The parent's colour shows through the panel.
    QCOMPARE(QColor(parent.grab().toImage().pixel(300, 2)), QColor(10, 200, 30));
}

QTEST_MAIN(TestMyPanel)
#include "tst_MyPanel.moc"
