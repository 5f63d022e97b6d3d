// The main() of a window test: the offscreen platform, the program's own
// application object (so the error display and its guard are the real ones)
// and Qt Test's runner.
#pragma once

#include <QtTest>

#include "Application.h"

#define KORVANE_APP_TEST_MAIN(TestClass)               \
    int main(int argc, char** argv) {                  \
        qputenv("QT_QPA_PLATFORM", "offscreen");       \
        korvane::TApplication application(argc, argv); \
        TestClass test;                                \
        return QTest::qExec(&test, argc, argv);        \
    }
