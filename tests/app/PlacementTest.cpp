// Where the send form opens: at its designed place when its whole frame
// fits the screen, otherwise moved, not shrunk, so that all of it is seen.
// CTest runs this at scale 1 and at QT_SCALE_FACTOR=1.5, where the 1280 x
// 1024 test screen is 853 x 683 device-independent pixels and the designed
// place would cut off the window's bottom.
#include <QScreen>
#include <QtTest>

#include "app/UKorvane.h"
#include "app/WindowPlacement.h"
#include "tests/app/AppTestMain.h"

namespace {

constexpr QPoint DesignedPosition{436, 181};
constexpr QSize DesignedFrameSize{370, 543};

}  // namespace

class PlacementTest : public QObject {
    Q_OBJECT

  private slots:
    void framePosition_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("fits: designed place") << QRect(0, 0, 1280, 1024) << DesignedPosition;
        QTest::newRow("fits exactly") << QRect(0, 0, 806, 724) << DesignedPosition;
        QTest::newRow("bottom cut off: moved up") << QRect(0, 0, 853, 683) << QPoint(436, 140);
        QTest::newRow("right cut off: moved left") << QRect(0, 0, 800, 1024) << QPoint(430, 181);
        QTest::newRow("panel at the top, screen to the right")
            << QRect(1280, 30, 1024, 738) << QPoint(1280, 181);
        QTest::newRow("larger than the area: its top-left corner")
            << QRect(0, 24, 320, 400) << QPoint(0, 24);
    }

    void framePosition() {
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        QCOMPARE(korvane::FramePosition(DesignedPosition, DesignedFrameSize, available), expected);
    }

    void formOpensWhollyVisible() {
        korvane::TfrmKorvane form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QRect available = form.screen()->availableGeometry();
        qInfo("available area %dx%d at %d,%d", available.width(), available.height(), available.x(),
              available.y());

        QCOMPARE(form.size(), QSize(354, 504));
        if (available.contains(QRect(DesignedPosition, DesignedFrameSize))) {
            QCOMPARE(form.pos(), DesignedPosition);
        } else {
            QVERIFY(form.pos() != DesignedPosition);
            QVERIFY(available.contains(QRect(form.pos(), DesignedFrameSize)));
        }
        QVERIFY(available.contains(form.frameGeometry()));
    }
};

KORVANE_APP_TEST_MAIN(PlacementTest)
#include "PlacementTest.moc"
