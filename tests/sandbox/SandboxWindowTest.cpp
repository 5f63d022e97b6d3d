// The whole road of one SMS, as run.sh sets it up: the real window,
// unchanged, talks to the build's gateway address; http_proxy (for this
// process alone) sends that to a real korvane-sandbox, which answers as the
// gateway. Controls are filled by object name and Button1 is clicked.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/UKorvane.h"
#include "tests/app/AppTestMain.h"
#include "tests/app/ModalWatcher.h"
#include "tests/sandbox/RawHttp.h"
#include "tests/sandbox/SandboxProcess.h"

using korvane::test::SandboxProcess;

class SandboxWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        sandbox_ = std::make_unique<SandboxProcess>();  // user demo, password demo
        QVERIFY2(sandbox_->Port() != 0, sandbox_->FirstLine().c_str());
        const std::string proxy = "http://127.0.0.1:" + std::to_string(sandbox_->Port());
        setenv("http_proxy", proxy.c_str(), 1);
    }

    void init() {
        form_ = std::make_unique<korvane::TfrmKorvane>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void sendingShowsTheSandboxsAnswerAndTheSandboxShowsTheMessage() {
        Fill("demo", "demo", "+49 170 1234567", "Hallo aus dem Fenster\nzweite Zeile & <mehr>");
        korvane::test::ModalWatcher watcher;
        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);

        QVERIFY2(watcher.MessageBoxes().empty(),
                 qPrintable(watcher.MessageBoxes().empty() ? QString()
                                                           : watcher.MessageBoxes()[0].text));
        const QString answer = Find<QPlainTextEdit>("mAntwort")->toPlainText();
        QVERIFY2(answer.startsWith("OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91"),
                 qPrintable(answer));

        // The form's memo sends its lines joined by CR LF.
        QVERIFY(sandbox_->WaitForOutput(
            "SendText to=\"+49 170 1234567\" text=\"Hallo aus dem Fenster\\r\\nzweite Zeile & "
            "<mehr>\" -> OK JobId=1001"));
        const auto api = korvane::test::Get(sandbox_->Port(), "/api/v1/messages");
        QCOMPARE(api.status, 200);
        const auto messages = nlohmann::json::parse(api.body).at("messages");
        QCOMPARE(messages.size(), std::size_t{1});
        QCOMPARE(messages[0].at("text").get<std::string>(),
                 std::string("Hallo aus dem Fenster\r\nzweite Zeile & <mehr>"));
    }

    // After an SMS that went out, a refused one leaves the answer field
    // empty: the earlier answer must not look like this send's.
    void aWrongPasswordShowsTheFaultAndClearsTheAnswer() {
        auto* answer = Find<QPlainTextEdit>("mAntwort");
        Fill("demo", "demo", "+49 170 1234567", "geht");
        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);
        QVERIFY2(answer->toPlainText().startsWith("OK JobId="), qPrintable(answer->toPlainText()));

        Fill("demo", "falsch", "+49 170 1234567", "geht nicht");
        // A press of its own, not the second half of a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
        korvane::test::ModalWatcher watcher;
        QTest::mouseClick(Find<QPushButton>("Button1"), Qt::LeftButton);

        QCOMPARE(watcher.MessageBoxes().size(), std::size_t{1});
        QVERIFY2(watcher.MessageBoxes()[0].text.startsWith("Wrong user name or password."),
                 qPrintable(watcher.MessageBoxes()[0].text));
        QCOMPARE(answer->toPlainText(), QString());
        QVERIFY(
            sandbox_->WaitForOutput("text=\"geht nicht\" -> fault: Wrong user name or password."));
    }

    void cleanup() { form_.reset(); }

    void cleanupTestCase() {
        unsetenv("http_proxy");
        QCOMPARE(sandbox_->Stop(SIGTERM), 0);
    }

  private:
    template <class Widget>
    Widget* Find(const char* name) {
        auto* widget = form_->findChild<Widget*>(name);
        if (!widget) qFatal("no control %s", name);
        return widget;
    }

    void Fill(const char* user, const char* password, const char* recipient, const char* text) {
        Find<QLineEdit>("edUser")->setText(user);
        Find<QLineEdit>("edPassword")->setText(password);
        Find<QLineEdit>("edCaption")->setText("Test");
        Find<QLineEdit>("edSender")->setText("Korvane");
        Find<QLineEdit>("edRecipient")->setText(recipient);
        Find<QLineEdit>("edSendDate")->clear();
        Find<QComboBox>("cbSmsTyp")->setCurrentIndex(1);
        Find<QPlainTextEdit>("mSMSText")->setPlainText(QString::fromUtf8(text));
    }

    std::unique_ptr<SandboxProcess> sandbox_;
    std::unique_ptr<korvane::TfrmKorvane> form_;
};

KORVANE_APP_TEST_MAIN(SandboxWindowTest)
#include "SandboxWindowTest.moc"
