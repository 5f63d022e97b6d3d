// The main() of a window test: the offscreen platform with one screen of
// 1280 x 1024 pixels at 96 dpi (where the form fits at its designed place),
// the program's own application object (so the error display and its guard
// are the real ones) and Qt Test's runner. QT_SCALE_FACTOR from the
// environment scales that screen as it would a real one;
// KORVANE_TEST_SCREEN=WIDTHxHEIGHT gives it another size in pixels. Proxy
// variables inherited from the environment are cleared once, before any
// test runs.
#pragma once

#include <QTemporaryFile>
#include <QtTest>

#include "app/Application.h"
#include "tests/support/ProxyEnvironment.h"

namespace korvane::test {

// Describes the test screen in `file`, which must live until the
// application object has been made, and selects the offscreen platform.
inline void UseOffscreenTestScreen(QTemporaryFile& file) {
    if (!file.open()) qFatal("cannot write the offscreen platform's screen description");
    QByteArray width = "1280";
    QByteArray height = "1024";
    if (const QByteArray size = qgetenv("KORVANE_TEST_SCREEN"); !size.isEmpty()) {
        const QList<QByteArray> sides = size.split('x');
        bool wide = false;
        bool high = false;
        if (sides.size() != 2 || sides[0].toInt(&wide) <= 0 || sides[1].toInt(&high) <= 0 ||
            !wide || !high) {
            qFatal("KORVANE_TEST_SCREEN is not WIDTHxHEIGHT: %s", size.constData());
        }
        width = sides[0];
        height = sides[1];
    }
    file.write(R"({"screens": [{"name": "Test screen", "x": 0, "y": 0, "width": )" + width +
               R"(, "height": )" + height +
               R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toLocal8Bit());
}

}  // namespace korvane::test

#define KORVANE_APP_TEST_MAIN(TestClass)                \
    int main(int argc, char** argv) {                   \
        korvane::test::UnsetProxyEnvironment();         \
        QTemporaryFile screens;                         \
        korvane::test::UseOffscreenTestScreen(screens); \
        korvane::TApplication application(argc, argv);  \
        TestClass test;                                 \
        return QTest::qExec(&test, argc, argv);         \
    }
