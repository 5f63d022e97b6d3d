// Where the send form opens: at its designed place when its whole frame
// fits the screen, otherwise moved, not shrunk, so that all of it is seen;
// and where the designed frame is larger than the screen's available area,
// the form keeps its size and scrolls inside a window that fits, every
// control reachable by Tab and by the scroll bars, the focused one in view.
// CTest runs this at scale 1 and at QT_SCALE_FACTOR=1.5 on the 1280 x 1024
// test screen (853 x 683 device-independent pixels, where the designed
// place would cut off the window's bottom), and scrolling at 2 on 1024 x 768
// (512 x 384) and at 1.5 on 1280 x 720 (853 x 480).
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "app/UKorvane.h"
#include "app/WindowPlacement.h"
#include "tests/app/AppTestMain.h"

namespace {

constexpr QPoint DesignedPosition{436, 181};
constexpr QSize DesignedFrameSize{370, 543};
constexpr QSize DesignedFormSize{354, 504};

const QStringList TabOrder{"edUser",     "edPassword", "edCaption", "edSender", "edRecipient",
                           "edSendDate", "cbSmsTyp",   "Button1",   "mAntwort", "mSMSText"};

// Whether all of `control` lies inside what the scroll area shows.
bool Shown(const QScrollArea& scrollArea, const QWidget& control) {
    const QWidget& viewport = *scrollArea.viewport();
    const QRect rect(control.mapTo(&viewport, QPoint(0, 0)), control.size());
    return viewport.rect().contains(rect);
}

}  // namespace

class WindowPlacementTest : public QObject {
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

        auto* scrollArea = form.findChild<QScrollArea*>("sbForm");
        if (available.contains(QRect(DesignedPosition, DesignedFrameSize))) {
            QCOMPARE(form.size(), DesignedFormSize);
            QCOMPARE(form.pos(), DesignedPosition);
            QVERIFY2(scrollArea == nullptr, "a scroll area where the form fits");
        } else if (available.width() >= DesignedFrameSize.width() &&
                   available.height() >= DesignedFrameSize.height()) {
            QCOMPARE(form.size(), DesignedFormSize);
            QVERIFY(form.pos() != DesignedPosition);
            QVERIFY(available.contains(QRect(form.pos(), DesignedFrameSize)));
            QVERIFY2(scrollArea == nullptr, "a scroll area where the form fits");
        } else {
            QVERIFY2(scrollArea != nullptr,
                     "the form is larger than the screen but does not scroll");
            QCOMPARE(scrollArea->widget()->objectName(), QStringLiteral("frmKorvane"));
            QCOMPARE(scrollArea->widget()->size(), DesignedFormSize);
            QCOMPARE(form.windowTitle(), QStringLiteral("Korvane mit SOAP"));
            // The form's style sheet still reaches its controls.
            QCOMPARE(form.findChild<QWidget*>("Button1")->font().pixelSize(), 13);
            QCOMPARE(form.findChild<QWidget*>("Label9")->font().pixelSize(), 16);
            QVERIFY(available.contains(QRect(form.pos(), form.size() + QSize(16, 39))));
        }
        QVERIFY(available.contains(form.frameGeometry()));
    }

    // Tab reaches every control in turn and each one it reaches is wholly
    // in view; so is one focused by other means (a click); and the scroll
    // bars, inside the window, reach every part of the form.
    void everyControlCanBeReached() {
        korvane::TfrmKorvane form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* scrollArea = form.findChild<QScrollArea*>("sbForm");
        const auto inView = [&](const QWidget& control) {
            if (scrollArea != nullptr) return Shown(*scrollArea, control);
            return form.rect().contains(QRect(control.mapTo(&form, QPoint(0, 0)), control.size()));
        };

        form.findChild<QWidget*>(TabOrder.first())->setFocus(Qt::OtherFocusReason);
        for (const QString& name : TabOrder) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused != nullptr);
            QCOMPARE(focused->objectName(), name);
            QVERIFY2(inView(*focused), qPrintable(name + " has the focus but is not in view"));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget()->objectName(), TabOrder.first());
        if (scrollArea == nullptr) return;

        // At the top, a click into the answer field brings it into view.
        auto* answer = form.findChild<QPlainTextEdit*>("mAntwort");
        scrollArea->verticalScrollBar()->setValue(0);
        QVERIFY(!Shown(*scrollArea, *answer));
        answer->setFocus(Qt::MouseFocusReason);
        QVERIFY2(Shown(*scrollArea, *answer), "the clicked answer field is not in view");

        // The scroll bars lie inside the window and go as far as the form.
        const QWidget& viewport = *scrollArea->viewport();
        const QWidget& body = *scrollArea->widget();
        for (QScrollBar* bar :
             {scrollArea->verticalScrollBar(), scrollArea->horizontalScrollBar()}) {
            const bool vertical = bar->orientation() == Qt::Vertical;
            const int hidden =
                vertical ? body.height() - viewport.height() : body.width() - viewport.width();
            QCOMPARE(bar->isVisible(), hidden > 0);
            if (hidden <= 0) continue;
            QCOMPARE(bar->maximum(), hidden);
            QVERIFY(form.rect().contains(QRect(bar->mapTo(&form, QPoint(0, 0)), bar->size())));
        }
        // Every control is smaller than the view, so some scroll shows it whole.
        for (const QString& name : TabOrder) {
            const QWidget* control = form.findChild<QWidget*>(name);
            QVERIFY2(control->width() <= viewport.width() && control->height() <= viewport.height(),
                     qPrintable(name));
        }
        auto* button = form.findChild<QPushButton*>("Button1");
        scrollArea->verticalScrollBar()->setValue(scrollArea->verticalScrollBar()->maximum());
        scrollArea->horizontalScrollBar()->setValue(0);
        QVERIFY2(Shown(*scrollArea, *button) && Shown(*scrollArea, *answer),
                 "Senden and the answer field are not in view at the bottom");
    }
};

KORVANE_APP_TEST_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
