// The window in an ISO-8859-1 locale: a character typed into a field that
// the locale cannot hold stops the send before anything goes out, with the
// text-conversion error, instead of reaching the gateway as "?"; what the
// locale holds goes out as UTF-8.
#include <langinfo.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "app/UKorvane.h"
#include "korvane/SOAP_Velmora.h"
#include "tests/app/AppTestMain.h"
#include "tests/app/ModalWatcher.h"
#include "tests/support/LoopbackServer.h"

using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;

// Each row types into a new form and clicks Button1 against a loopback server of its own. The
// error column picks the outcome: empty means one request and no box, otherwise one box and no
// request.
class Latin1WindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY2(QByteArray(nl_langinfo(CODESET)) == "ISO-8859-1",
                 "the test's locale is missing (LOCPATH, LC_ALL)");
    }

    void typedText_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");  // empty: sent
        // "5" and the space are bytes 1 and 2; the euro sign takes bytes 3 to 5 in UTF-8, hence
        // byte 3 of 5.
        QTest::newRow("euro sign in the text")
            << "mSMSText" << QString::fromUtf8("5 €")
            << "Text kann nicht in UTF-8 umgewandelt werden: Byte 3 von 5.";
        // The letters take 2 + 2 + 1 + 2 = 7 bytes, and the first one already fails.
        QTest::newRow("L with stroke in the sender")
            << "edSender" << QString::fromUtf8("Łódź")
            << "Text kann nicht in UTF-8 umgewandelt werden: Byte 1 von 7.";
        QTest::newRow("Latin-1 letters go through")
            << "mSMSText" << QString::fromUtf8("Grüße") << "";
    }

    void typedText() {
        QFETCH(QString, control);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        LoopbackServer server([](const RecordedRequest&) {
            return Reply{LoopbackServer::HttpReply(
                200, "OK",
                LoopbackServer::ResultEnvelope("SendText", "OK", NS_send::ServiceNamespace))};
        });
        // As the proxy, the loopback server receives the request whatever host it is addressed to.
        qputenv("http_proxy", QByteArray::fromStdString(server.URL("")));
        korvane::TfrmKorvane form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (auto* edit = form.findChild<QLineEdit*>(control)) {
            edit->setText(typed);
        } else {
            form.findChild<QPlainTextEdit*>(control)->setPlainText(typed);
        }

        // Must exist before the click, which returns only after a message box has been closed.
        korvane::test::ModalWatcher watcher;
        QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        // Done before the checks, since a failing one returns at once and would leave the proxy
        // set for the next row.
        korvane::test::UnsetProxyEnvironment();

        if (error.isEmpty()) {
            QVERIFY(watcher.MessageBoxes().empty());
            QCOMPARE(server.Requests().size(), std::size_t{1});
            // toStdString() gives UTF-8, so a body carrying Latin-1 bytes would not match.
            QVERIFY(server.Requests()[0].body.find(typed.toStdString()) != std::string::npos);
        } else {
            QCOMPARE(watcher.MessageBoxes().size(), std::size_t{1});
            QCOMPARE(watcher.MessageBoxes().front().text, error);
            QVERIFY(server.Requests().empty());
        }
    }
};

KORVANE_APP_TEST_MAIN(Latin1WindowTest)
#include "Latin1WindowTest.moc"
