/*
 * Checks stretchBand row by row. Each row builds StretchObjects and gives a designed band height.
 * The places returned, in the order the objects were given, are compared with the expected tops
 * and heights, and the band's new height is compared too. In every row that height is the larger
 * of the designed height and the lowest bottom of any place.
 */
#include "report/engine/layout/BandStretch.h"

#include <QtTest>

using namespace ReportEngine;

// How a stretched band moves and sizes its objects: what shifts below an object that grew,
// what stays, and how tall the band becomes.
class TestBandStretch : public QObject
{
    Q_OBJECT

private slots:
    void stretch_data();
    void stretch();
};

namespace {

using Objects = std::vector<StretchObject>;
using Numbers = QList<double>;

// An object 40 px wide at a left edge and designed top and height, wanting a height.
StretchObject object(double left, double top, double height, double wanted,
                     ShiftMode shift = ShiftMode::Always, StretchMode stretch = StretchMode::None)
{
    // Width is always 40, so an object at left 40 starts exactly where one at left 0 ends.
    StretchObject o;
    o.left = left;
    o.width = 40;
    o.top = top;
    o.height = height;
    o.wantedHeight = wanted;
    o.shiftMode = shift;
    o.stretchMode = stretch;
    return o;
}

StretchObject growing(double left, double top, double height, double wanted)
{
    // ActualHeight takes the wanted height, larger or smaller: 20 becomes 50, and in the shrinking
    // row 30 becomes 10.
    return object(left, top, height, wanted, ShiftMode::Always, StretchMode::ActualHeight);
}

} // namespace

// Registers the vector type so it can serve as a data column.
Q_DECLARE_METATYPE(Objects)

void TestBandStretch::stretch_data()
{
    QTest::addColumn<Objects>("objects");
    QTest::addColumn<double>("bandHeight");
    QTest::addColumn<Numbers>("tops");
    QTest::addColumn<Numbers>("heights");
    QTest::addColumn<double>("stretchedHeight");

    QTest::newRow("nothing grows: all stays")
        << Objects {object(0, 0, 20, 20), object(0, 20, 10, 10)} << 40.0 << Numbers {0, 20}
        << Numbers {20, 10} << 40.0;
    // The first grows by 50 − 20 = 30, so the one at 20 moves to 50 and the band grows from 30 to
    // 60.
    QTest::newRow("two stacked: the lower moves by the growth")
        << Objects {growing(0, 0, 20, 50), object(0, 20, 10, 10)} << 30.0 << Numbers {0, 50}
        << Numbers {50, 10} << 60.0;
    QTest::newRow("given bottom first: taken from the top down")
        << Objects {object(0, 20, 10, 10), growing(0, 0, 20, 50)} << 30.0 << Numbers {50, 0}
        << Numbers {10, 50} << 60.0;
    QTest::newRow("shift when overlapped, side by side: stays")
        << Objects {growing(0, 0, 20, 50), object(60, 25, 10, 10, ShiftMode::WhenOverlapped)}
        << 40.0 << Numbers {0, 25} << Numbers {50, 10} << 50.0;
    // At left 30 it spans 30 to 70 and overlaps the 0 to 40 of the grown one, so it moves by 30,
    // from 25 to 55.
    QTest::newRow("shift when overlapped, under part of it: moves")
        << Objects {growing(0, 0, 20, 50), object(30, 25, 10, 10, ShiftMode::WhenOverlapped)}
        << 40.0 << Numbers {0, 55} << Numbers {50, 10} << 65.0;
    QTest::newRow("edges touching is no overlap")
        << Objects {growing(0, 0, 20, 50), object(40, 25, 10, 10, ShiftMode::WhenOverlapped)}
        << 40.0 << Numbers {0, 25} << Numbers {50, 10} << 50.0;
    QTest::newRow("shift always, side by side: moves")
        << Objects {growing(0, 0, 20, 50), object(60, 25, 10, 10, ShiftMode::Always)} << 40.0
        << Numbers {0, 55} << Numbers {50, 10} << 65.0;
    QTest::newRow("never shifts: stays under the grown text")
        << Objects {growing(0, 0, 20, 50), object(0, 25, 10, 10, ShiftMode::Never)} << 40.0
        << Numbers {0, 25} << Numbers {50, 10} << 50.0;
    QTest::newRow("an object that shrinks pulls nothing up")
        << Objects {growing(0, 0, 30, 10), object(0, 30, 10, 10)} << 40.0 << Numbers {0, 30}
        << Numbers {10, 10} << 40.0;
    // Its top 10 lies inside 0 to 20, above the grown one's bottom, so it is not moved.
    QTest::newRow("starting inside the one above: not below it, stays")
        << Objects {growing(0, 0, 20, 50), object(0, 10, 20, 20)} << 40.0 << Numbers {0, 10}
        << Numbers {50, 20} << 50.0;
    // 19.75 is a quarter pixel short of the bottom at 20, so it moves by the growth of 30, to
    // 49.75.
    QTest::newRow("within half a pixel of its bottom counts as below")
        << Objects {growing(0, 0, 20, 50), object(0, 19.75, 10, 10)} << 40.0
        << Numbers {0, 49.75} << Numbers {50, 10} << 59.75;
    // The middle one moves by 30 and then grows by 20; the last moves by both, 30 + 20 = 50, from
    // 30 to 80.
    QTest::newRow("chain of three: the growths add up")
        << Objects {growing(0, 0, 20, 50), growing(0, 20, 10, 30), object(0, 30, 10, 10)}
        << 40.0 << Numbers {0, 50, 80} << Numbers {50, 30, 10} << 90.0;
    QTest::newRow("chain of three, the middle one beside the first stays: the last still moves")
        << Objects {growing(0, 0, 20, 50), object(60, 20, 10, 10, ShiftMode::WhenOverlapped),
                    object(0, 30, 10, 10)}
        << 40.0 << Numbers {0, 20, 60} << Numbers {50, 10, 10} << 70.0;

    StretchObject text = object(0, 0, 20, 20, ShiftMode::Always, StretchMode::MaxHeight);
    text.neededBottom = 70;
    // neededBottom 70 sets the band to 70. The text gets height 70, the MaxHeight object at top 5
    // gets 70 − 5 = 65, and the plain object at 20 keeps its place.
    QTest::newRow("max height: the band holds its text, max-height objects reach its bottom")
        << Objects {text, object(60, 5, 10, 10, ShiftMode::Always, StretchMode::MaxHeight),
                    object(0, 20, 10, 10)}
        << 30.0 << Numbers {0, 5, 20} << Numbers {70, 65, 10} << 70.0;
    // Its text was measured at its designed top (20, ending at 60): moved down by 30, the band
    // holds it down to 90, not to where it would have ended unmoved.
    StretchObject shifted = object(0, 20, 10, 10, ShiftMode::Always, StretchMode::MaxHeight);
    shifted.neededBottom = 60;
    QTest::newRow("max height moved down: the band holds its text where it now ends")
        << Objects {growing(0, 0, 20, 50), shifted}
        << 30.0 << Numbers {0, 50} << Numbers {50, 40} << 90.0;
}

void TestBandStretch::stretch()
{
    QFETCH(Objects, objects);
    QFETCH(double, bandHeight);
    QFETCH(Numbers, tops);
    QFETCH(Numbers, heights);
    QFETCH(double, stretchedHeight);

    const StretchedBand band = stretchBand(objects, bandHeight);
    Numbers gotTops, gotHeights;
    for (const StretchedBand::Place& place : band.objects) {
        gotTops << place.top;
        gotHeights << place.height;
    }
    // Lists of doubles compare element by element with ==, so expected values must come out
    // exactly; those used here, such as 49.75, are exact in binary.
    QCOMPARE(gotTops, tops);
    QCOMPARE(gotHeights, heights);
    QCOMPARE(band.height, stretchedHeight);
}

// No QCoreApplication is created; stretchBand is called with plain values.
QTEST_APPLESS_MAIN(TestBandStretch)
#include "tst_band_stretch.moc"
