// The window's start: which command lines it answers instead of opening
// the window, and the icon and desktop-file name that tie the window to its
// desktop entry.
#include <QGuiApplication>
#include <QIcon>
#include <QtTest>

#include <optional>
#include <string>

#include "app/DesktopIdentity.h"
#include "app/StartOptions.h"
#include "app/UKorvane.h"
#include "service/ServiceConfig.h"
#include "tests/app/AppTestMain.h"

// Two independent checks. The command-line rows go straight to StartInformation, which takes the
// full argument list and returns the text to print, or nothing when the window should open. The
// identity test works on application-wide settings, so it sets them first and makes a form
// afterwards to see what the form picks up.
class StartOptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("answer");  // "window": opens the window
        QTest::newRow("none") << QStringList{} << "window";
        QTest::newRow("--version") << QStringList{"--version"} << "version";
        QTest::newRow("-V") << QStringList{"-V"} << "version";
        QTest::newRow("--help") << QStringList{"--help"} << "help";
        QTest::newRow("-h") << QStringList{"-h"} << "help";
        // Both letters are recognised in one argument, and version wins although h stands first.
        QTest::newRow("bundled -hV") << QStringList{"-hV"} << "version";
        // An unknown option does not end the search, so what follows it still counts.
        QTest::newRow("unknown option before --version")
            << QStringList{"--no-such-option", "--version"} << "version";
        QTest::newRow("among arguments") << QStringList{"a.txt", "--help", "b"} << "help";
        QTest::newRow("unknown option") << QStringList{"--no-such-option"} << "window";
        QTest::newRow("Qt's own option") << QStringList{"-platform", "xcb"} << "window";
        // Not taken as --help: a longer name that merely begins with it opens the window.
        QTest::newRow("--help-all") << QStringList{"--help-all"} << "window";
        QTest::newRow("plain arguments") << QStringList{"version", "help"} << "window";
        // Everything after a bare -- is a plain argument, even if it looks like an option.
        QTest::newRow("after --") << QStringList{"--", "--version"} << "window";
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, answer);
        // The program's name goes in front, as in a real argument list.
        const std::optional<std::string> text =
            korvane::StartInformation(QStringList{"korvane"} + arguments);
        if (answer == "window") {
            // The conditional keeps an empty optional from being dereferenced for the failure
            // message.
            QVERIFY2(!text, text ? text->c_str() : "");
        } else if (answer == "version") {
            // Checked first, because a failure returns before *text is read.
            QVERIFY(text);
            // Compared whole, so the line end is part of the contract.
            QCOMPARE(*text, std::string("korvane ") + KORVANE_VERSION + "\n");
        } else {
            QVERIFY(text);
            // Its first line names the running program: the test here.
            QVERIFY2(text->starts_with("Usage: "), text->c_str());
            QVERIFY(text->find("-h, --help") != std::string::npos);
            QVERIFY(text->find("-V, --version") != std::string::npos);
        }
    }

    void desktopIdentity() {
        korvane::SetDesktopIdentity();
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(KORVANE_DESKTOP_ID));
        // The built-in icon, from the smallest size a task bar shows to the largest.
        const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
        // Each size has to be present exactly; an icon that would only be scaled to it does not
        // pass.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        korvane::TfrmKorvane form;
        // A widget without an icon of its own reports the application's, so equal keys show that
        // the form sets no other.
        QCOMPARE(form.windowIcon().cacheKey(), QGuiApplication::windowIcon().cacheKey());
    }
};

KORVANE_APP_TEST_MAIN(StartOptionsTest)
#include "StartOptionsTest.moc"
