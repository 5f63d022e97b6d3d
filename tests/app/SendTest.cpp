// Sending from the window: the form's eight values as the gateway receives
// them, the answer in mAntwort, every kind of failure in the error display
// with the form left usable, one proxy per click, and the credentials prompt.
//
// The window always talks to the default endpoint, which is not on this
// machine; libcurl's http_proxy variable sends that request, in absolute
// form, to a loopback server of the test's own, so nothing leaves 127.0.0.1.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/UKorvane.h"
#include "korvane/SOAP_Velmora.h"
#include "tests/app/AppTestMain.h"
#include "tests/app/ModalWatcher.h"
#include "tests/app/ShownForm.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SoapMessages.h"

using korvane::test::LoopbackServer;
using korvane::test::RecordedRequest;
using korvane::test::Reply;

namespace {

using Parameters = QList<QPair<QString, QString>>;

// The order the service takes its parameters in. ExpectedParameters builds its list by walking
// this one and list comparison is ordered, so a change here changes what each test demands.
// SMSText sits at index 5, which inputDuringACallIsDropped relies on.
const QStringList ParameterNames{"User",      "Password", "Caption", "Sender",
                                 "Recipient", "SMSText",  "SmsTyp",  "SendDate"};

// A request sent through an HTTP proxy carries the full URL as its target, so this string can be
// compared directly with what the loopback server recorded.
QString Endpoint() { return QString::fromUtf8(NS_send::DefaultEndpointURL); }

std::string AnswerBytes(std::string_view answer) {
    return LoopbackServer::HttpReply(
        200, "OK", LoopbackServer::ResultEnvelope("SendText", answer, NS_send::ServiceNamespace));
}

// Sends every request for the default endpoint to 127.0.0.1:port.
void RouteDefaultEndpointTo(std::uint16_t port) {
    // libcurl reads the proxy variable from the environment when it sets up a transfer, so this
    // must run before the click. The lower-case spelling matters, since libcurl ignores HTTP_PROXY
    // for plain http URLs.
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(port));
}

// The SendText element's children in document order: local name and text.
Parameters SentParameters(const std::string& body) {
    // Walks down from the root: Envelope and Body are entered, any other element, such as a
    // Header, is skipped whole. The result is an empty list when no SendText in the service's
    // namespace turns up, so a wrong namespace fails the comparison just as a missing call does.
    Parameters out;
    QXmlStreamReader xml(QByteArray::fromStdString(body));
    while (xml.readNextStartElement()) {
        // The name is compared without its prefix and the namespace separately, so the prefix the
        // request happens to use does not matter.
        if (xml.name() == QLatin1String("SendText") &&
            xml.namespaceUri() == QLatin1String(NS_send::ServiceNamespace)) {
            while (xml.readNextStartElement()) {
                const QString name = xml.name().toString();
                // readElementText also consumes the end tag, which puts the reader in place for
                // the next sibling. The loop then ends at SendText's own end tag.
                out.append({name, xml.readElementText()});
            }
            return out;
        }
        // Entering means doing nothing here: the next readNextStartElement goes to the first
        // child. After a skip it goes to the next sibling instead.
        if (xml.name() != QLatin1String("Envelope") && xml.name() != QLatin1String("Body")) {
            xml.skipCurrentElement();
        }
    }
    return out;
}

// What was sent for each parameter, the defaults of an untouched form
// replaced by `changed`.
Parameters ExpectedParameters(const QString& changedName = {}, const QString& changedValue = {},
                              const QString& smsTyp = "6") {
    // One entry for each name in ParameterNames, empty except for SmsTyp. For example ("User",
    // "anna") gives User=anna, SmsTyp=6 and six empty values, so a test of one field also proves
    // that the others stayed as they were.
    Parameters out;
    for (const QString& name : ParameterNames) {
        QString value = name == "SmsTyp" ? smsTyp : QString();
        // Comes after the default, so a changed value given for SmsTyp would win over smsTyp. The
        // empty changedName matches no parameter.
        if (name == changedName) value = changedValue;
        out.append({name, value});
    }
    return out;
}

// The gateway's side of a call in progress: the request has arrived, and
// the answer waits until `release` is set.
struct HeldAnswer {
    // Written by the server's thread and polled by the window's. Its store also publishes
    // typedPaintsOnArrival, a plain int that may be read only once this has been seen true.
    std::atomic<bool> arrived{false};
    int typedPaintsOnArrival = 0;  // set before `arrived`
    // Can be set only once; a second set_value throws.
    std::promise<void> release;
    // Must stay below `release`, because members are initialised in order of declaration and this
    // one takes its future from it.
    std::shared_future<void> released = release.get_future().share();
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    // Sees events sent to this widget itself, not those of its children. Qt drops the filter by
    // itself when the counter is destroyed.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    std::atomic<int> count{0};  // read by the server's thread, too
    // Returning false passes the event on, so the widget still paints as usual.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

}  // namespace

class SendTest : public QObject {
    Q_OBJECT

  private slots:
    // Presses in these tests follow each other as fast as the calls end;
    // each is meant as a press of its own, so no double click is seen
    // unless a test sets the interval itself.
    void initTestCase() { platformInterval_ = StyleHints()->mouseDoubleClickInterval(); }

    void init() {
        StyleHints()->setMouseDoubleClickInterval(0);
        QVERIFY(korvane::test::ShowNewForm(form_));
    }

    void cleanup() {
        StyleHints()->setMouseDoubleClickInterval(platformInterval_);
        form_.reset();
        server_.reset();
        korvane::test::UnsetProxyEnvironment();
        QVERIFY2(QApplication::overrideCursor() == nullptr, "the busy cursor was left on");
    }

    // The only test that compares the entire envelope; the others look just at the parameters. It
    // therefore also pins that unset values are sent as empty elements and not left out.
    void untouchedFormSendsEmptyValuesAndType6() {
        ServeAnswers("Auftrag angenommen");
        korvane::test::ModalWatcher watcher;
        ClickSenden();

        QVERIFY(watcher.MessageBoxes().empty());
        const std::vector<RecordedRequest> requests = server_->Requests();
        QCOMPARE(requests.size(), std::size_t{1});
        QCOMPARE(requests[0].method, std::string("POST"));
        // The absolute form shows that the window aimed at the default endpoint, although the
        // connection went to the test's port.
        QCOMPARE(QString::fromStdString(requests[0].target), Endpoint());
        const std::string expected = korvane::test::RequestEnvelope(
            "SendText",
            "<User/><Password/><Caption/><Sender/><Recipient/><SMSText/>"
            "<SmsTyp>6</SmsTyp><SendDate/>");
        QCOMPARE(QString::fromStdString(korvane::test::CanonicalXml(requests[0].body)),
                 QString::fromStdString(korvane::test::CanonicalXml(expected)));
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("Auftrag angenommen"));
    }

    void messageType_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("sent");
        // The value sent follows the index, not the caption: 0 sends 18 and 1 sends 6. With no
        // selection 6 is sent, the same as for the second entry.
        QTest::newRow("nothing selected") << -1 << "6";
        QTest::newRow("first entry, captioned Typ:6") << 0 << "18";
        QTest::newRow("second entry, captioned Typ:18") << 1 << "6";
    }

    void messageType() {
        QFETCH(int, index);
        QFETCH(QString, sent);
        ServeAnswers("OK");
        auto* combo = form_->findChild<QComboBox*>("cbSmsTyp");
        // For index -1 and 0 this selects 1, for index 1 it selects 0. The next line is then a
        // real change in every row, where setting the current index again would emit no signal.
        combo->setCurrentIndex(1 - std::max(index, 0));  // start from the other state
        combo->setCurrentIndex(index);
        ClickSenden();
        QCOMPARE(LastParameters(), ExpectedParameters({}, {}, sent));
    }

    void valueSentAsHeld_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("sent");

        // A const char* streamed into a test row is stored as a QString, which is what the columns
        // are declared as.
        const auto row = [](const char* name, const char* control, const char* parameter,
                            const QString& held, const QString& sent) {
            QTest::newRow(name) << control << parameter << held << sent;
        };
        row("user, spaces kept", "edUser", "User", "  anna ", "  anna ");
        row("password, masked edit", "edPassword", "Password", " geheim&1 ", " geheim&1 ");
        row("caption", "edCaption", "Caption", " Hinweis", " Hinweis");
        row("sender", "edSender", "Sender", "Korvane ", "Korvane ");
        row("recipient", "edRecipient", "Recipient", " +49 170 1234567 ", " +49 170 1234567 ");
        row("send date is free text", "edSendDate", "SendDate", " morgen 12:00 ", " morgen 12:00 ");
        // Each line end becomes its own CR LF, so the empty line yields two in a row. An XML
        // parser turns a literal CR LF into LF, so the CR survives to this comparison only when
        // the request writes it as a character reference.
        row("message text, lines joined by CR LF", "mSMSText", "SMSText",
            "Zeile 1\nZeile 2\n\nEnde ", "Zeile 1\r\nZeile 2\r\n\r\nEnde ");
        // Covers the characters XML reserves, both kinds of quote and the sequence ]]>, which may
        // not stand unescaped in element text.
        row("markup and umlauts", "mSMSText", "SMSText", "Grüße & <Küsse> \"ß\" 'x' ]]>",
            "Grüße & <Küsse> \"ß\" 'x' ]]>");
        // QPlainTextEdit::toPlainText would turn U+00A0 into an ordinary space, so this row fails
        // if the window takes the text from there.
        row("non-breaking space kept", "mSMSText", "SMSText", QString::fromUtf8("a\u00a0b"),
            QString::fromUtf8("a\u00a0b"));
        row("leading and trailing spaces in the text", "mSMSText", "SMSText", "  hallo  ",
            "  hallo  ");
    }

    void valueSentAsHeld() {
        QFETCH(QString, control);
        QFETCH(QString, parameter);
        QFETCH(QString, held);
        QFETCH(QString, sent);
        ServeAnswers("OK");
        // The rows name line edits and memos alike. findChild with QLineEdit yields null for a
        // memo, which sends those rows to the other branch.
        if (auto* edit = form_->findChild<QLineEdit*>(control)) {
            edit->setText(held);
        } else {
            Memo(control)->setPlainText(held);
        }
        ClickSenden();
        QCOMPARE(LastParameters(), ExpectedParameters(parameter, sent));
    }

    // Return starts a paragraph and Shift+Return a line break; both are a
    // line end, CR LF, in the text sent.
    void messageTextTypedOverLines() {
        ServeAnswers("OK");
        QPlainTextEdit* memo = Memo("mSMSText");
        QTest::keyClicks(memo, "Hallo");
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::keyClicks(memo, "Welt");
        // Puts U+2028 into the document, where a plain Return starts a new block. Code that
        // converts only one of the two would lose a line end here.
        QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(memo, "!");
        ClickSenden();
        QCOMPARE(LastParameters(), ExpectedParameters("SMSText", "Hallo\r\nWelt\r\n!"));
    }

    void answerReplacesMemo_data() {
        QTest::addColumn<QByteArray>("answer");  // UTF-8, as the gateway sends it
        QTest::addColumn<QString>("shown");
        QTest::newRow("one line") << QByteArray("OK: 4711") << "OK: 4711";
        // The closing CR LF is kept as a line end, so the memo finishes with an empty line.
        QTest::newRow("lines ending in CR LF")
            << QByteArray("Zeile 1\r\nZeile 2\r\n") << "Zeile 1\nZeile 2\n";
        QTest::newRow("umlauts and markup") << QByteArray("Grüße & <ok>") << "Grüße & <ok>";
        // An empty result counts as success: the memo is emptied and no message box appears.
        QTest::newRow("empty") << QByteArray() << "";
    }

    void answerReplacesMemo() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        ServeAnswers(answer.toStdString());
        // Two lines of old text, so that an answer appended to them or replacing just one line
        // would be noticed.
        Memo("mAntwort")->setPlainText("vorige Antwort\nzweite Zeile");
        korvane::test::ModalWatcher watcher;
        ClickSenden();
        QVERIFY(watcher.MessageBoxes().empty());
        QCOMPARE(Memo("mAntwort")->toPlainText(), shown);
    }

    void failureIsShownAndFormStaysUsable_data() {
        QTest::addColumn<QByteArray>("reply");  // empty: nobody listens
        QTest::addColumn<QString>("pattern");

        // Both strings go into patterns, where an unescaped dot would match any character.
        const QString ns = QRegularExpression::escape(NS_send::ServiceNamespace);
        const QString url = QRegularExpression::escape(Endpoint());
        // The pattern leaves the wording of the connection error open and fixes just the parts
        // added to it: the URL, the SOAPAction and the closing full stop.
        QTest::newRow("unreachable server")
            << QByteArray() << "^\\S.* - URL:" + url + " - SOAPAction:" + ns + "/SendText\\.$";
        QTest::newRow("SOAP fault")
            << QByteArray::fromStdString(LoopbackServer::HttpReply(
                   500, "Internal Server Error",
                   LoopbackServer::FaultEnvelope("soap:Server", "Benutzer unbekannt")))
            << "^Benutzer unbekannt\\.$";
        // The message ends in a quote, which sorts before '.': no full stop.
        QTest::newRow("HTTP 404") << QByteArray::fromStdString(
                                         LoopbackServer::HttpReply(404, "Not Here", "Fehlt"))
                                  << "^Not Here \\(404\\) - '" + url + "'$";
        // Element names are given as namespace:local name. The html element has no namespace,
        // which leaves the bare colon in front of it.
        QTest::newRow("not a SOAP envelope")
            << QByteArray::fromStdString(LoopbackServer::HttpReply(
                   200, "OK", "<html><body>Wartungsarbeiten</body></html>"))
            << "^Dokumentelement http://schemas\\.xmlsoap\\.org/soap/envelope/:Envelope "
               "erwartet, :html gefunden\\.$";
        // The document breaks off inside an attribute. The exact words are left open; the message
        // only has to begin with something other than white space.
        QTest::newRow("body not well-formed")
            << QByteArray::fromStdString(
                   LoopbackServer::HttpReply(200, "OK", "<soap:Envelope xmlns:soap="))
            << "^\\S";
    }

    void failureIsShownAndFormStaysUsable() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, pattern);
        // A send that went out first: its answer must not stay in the field
        // as if the failing one had gone out too.
        auto calls = std::make_shared<std::atomic<int>>(0);
        // Call 1 answers "vorher", call 2 the failing bytes, call 3 "danach". A window that
        // repeated a failed request by itself would receive "danach" within the second click and
        // show no message box, which the count below catches. In the unreachable row only call 1
        // arrives here.
        Serve([calls, bytes = reply.toStdString()](const RecordedRequest&) {
            const int call = ++*calls;
            return Reply{call == 2 ? bytes : AnswerBytes(call == 1 ? "vorher" : "danach")};
        });
        ClickSenden();
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("vorher"));
        // The first server keeps running, but the next request no longer goes to it.
        if (reply.isEmpty()) RouteDefaultEndpointTo(ClosedPort());
        {
            // The block ends this watcher before the next one is made, so the last click is judged
            // by boxes of its own.
            korvane::test::ModalWatcher watcher;
            ClickSenden();
            // Returns from the test on a mismatch, which keeps front() from being called on an
            // empty list.
            QCOMPARE(watcher.MessageBoxes().size(), std::size_t{1});
            const korvane::test::SeenMessageBox& box = watcher.MessageBoxes().front();
            QVERIFY2(QRegularExpression(pattern).match(box.text).hasMatch(), qPrintable(box.text));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.title, QStringLiteral("korvane_send_test"));
            QVERIFY2(!box.overrideCursor, "busy cursor over the message box");
        }
        // "vorher" must be gone and nothing put in its place.
        QCOMPARE(Memo("mAntwort")->toPlainText(), QString());

        // Replaces the server and sets the proxy variable again. The other rows go on with the
        // counting handler, whose third answer is the same text.
        if (reply.isEmpty()) ServeAnswers("danach");
        korvane::test::ModalWatcher watcher;
        ClickSenden();
        QVERIFY(watcher.MessageBoxes().empty());
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("danach"));
    }

    // The focused button sends on Space, Return and keypad Enter, once per key.
    void keysOnTheFocusedButtonSend_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers();
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
        // Carries the keypad modifier, as a real keypad key does.
        QTest::newRow("keypad Enter")
            << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }

    void keysOnTheFocusedButtonSend() {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        ServeAnswers("per Taste");
        auto* button = form_->findChild<QPushButton*>("Button1");
        // A widget gets the focus only while its window is active, so the wait has to come before
        // setFocus.
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, static_cast<Qt::Key>(key), modifiers);
        // keyClick sends a press and a release, which together may cause one call and no more.
        QCOMPARE(server_->Requests().size(), std::size_t{1});
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("per Taste"));
    }

    // Two presses a second apart, past the platform's double-click
    // interval, are two calls. Each click makes its own proxy, whose
    // connection goes with it, even though the server would keep the first
    // connection open.
    void twoClicksMakeTwoCalls() {
        StyleHints()->setMouseDoubleClickInterval(platformInterval_);
        QVERIFY2(platformInterval_ < 1000, "the platform's double-click interval is a second");
        auto calls = std::make_shared<std::atomic<int>>(0);
        Serve([calls](const RecordedRequest&) {
            return Reply{AnswerBytes(++*calls == 1 ? "erste" : "zweite"), Reply::Then::KeepAlive};
        });
        form_->findChild<QLineEdit*>("edUser")->setText("anna");
        ClickSenden();
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("erste"));
        QTest::qWait(1000);
        ClickSenden();
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("zweite"));

        const std::vector<RecordedRequest> requests = server_->Requests();
        QCOMPARE(requests.size(), std::size_t{2});
        QCOMPARE(server_->Connections(), 2);
        QCOMPARE(requests[1].body, requests[0].body);
    }

    // An error page in place of an answer: the box names the failure, and
    // its informative text what came, markup in the page's title as text.
    void pageInPlaceOfAnAnswerIsNamed() {
        const std::string page =
            "<html><head><title>&lt;b&gt;Wartung&lt;/b&gt;</title></head></html>";
        Serve([page](const RecordedRequest&) {
            return Reply{"HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page};
        });
        korvane::test::ModalWatcher watcher;
        ClickSenden();
        QCOMPARE(watcher.MessageBoxes().size(), std::size_t{1});
        const korvane::test::SeenMessageBox& box = watcher.MessageBoxes().front();
        QCOMPARE(box.text, "Bad Gateway (502) - '" + Endpoint() + "'");
        QCOMPARE(box.informativeText,
                 QStringLiteral("HTTP 502 Bad Gateway, text/html, %1 bytes, title '<b>Wartung</b>'")
                     .arg(page.size()));
        QCOMPARE(box.informativeFormat, Qt::PlainText);
    }

    // A double click against a fast gateway: the first press's call has
    // ended when the second comes, 100 ms later, within the interval (set
    // long here, so that a slow machine cannot stretch the 100 ms past it).
    void doubleClickSendsOnce() {
        StyleHints()->setMouseDoubleClickInterval(60 * 1000);
        auto calls = std::make_shared<std::atomic<int>>(0);
        Serve([calls](const RecordedRequest&) {
            return Reply{AnswerBytes(++*calls == 1 ? "erste" : "zweite")};
        });
        ClickSenden();
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("erste"));
        QTest::qWait(100);
        ClickSenden();
        QTest::keyClick(form_->findChild<QPushButton*>("Button1"), Qt::Key_Space);
        QCOMPARE(server_->Requests().size(), std::size_t{1});
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("erste"));
    }

    // A call in progress: the gateway holds its answer until the test has
    // sent input at the window and seen it paint. Clicks, Space and Enter on
    // the button, typing into the fields and closing the window are all
    // dropped, not replayed afterwards; what was typed before the click is
    // what was sent, and on the screen before the request went out.
    void inputDuringACallIsDropped() {
        auto* user = form_->findChild<QLineEdit*>("edUser");
        // Shared with the handler, which server_ keeps until cleanup, after this function's locals
        // are gone.
        auto typedPaints = std::make_shared<PaintCounter>(user);
        auto held = std::make_shared<HeldAnswer>();
        Serve([held, typedPaints](const RecordedRequest&) {
            // Stored before `arrived`, since the window's thread reads it once it has seen that
            // flag.
            held->typedPaintsOnArrival = typedPaints->count;
            held->arrived = true;
            // A safety net only: the test releases the answer once it is done.
            held->released.wait_for(std::chrono::seconds(10));
            return Reply{AnswerBytes("angenommen")};
        });
        auto* button = form_->findChild<QPushButton*>("Button1");
        // Works off the paints still pending from showing the form, so that they are not counted
        // as paints of the typed text.
        QCoreApplication::processEvents();
        QTest::keyClicks(user, "anna");
        QTest::keyClicks(Memo("mSMSText"), "Hallo");
        // The baseline: a higher count when the request arrives means that the field was painted
        // between the click and the sending.
        const int typedPaintsBeforeClick = typedPaints->count;

        PaintCounter paints(Memo("mAntwort"));
        bool injected = false;
        int paintsAtInjection = 0;
        bool paintedDuringCall = false;
        QTimer during;
        // Runs from the event loop inside the click, in three stages: wait for the request to
        // arrive, inject all the input once, then wait for a paint and release the answer. It
        // captures locals by reference, which holds because the timer dies with them.
        connect(&during, &QTimer::timeout, this, [&] {
            if (!held->arrived) return;
            if (!injected) {
                QTest::mouseClick(button, Qt::LeftButton);
                for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
                    QTest::keyClick(button, key);
                }
                QTest::keyClicks(user, "xyz");
                QTest::keyClick(user, Qt::Key_Backspace);
                QTest::keyClicks(Memo("mSMSText"), " Welt");
                QTest::keyClicks(Memo("mAntwort"), "getippt");
                form_->close();
                // Only schedules a paint. The count taken next is therefore the one before it, and
                // any increase comes from events handled while the call is still held.
                Memo("mAntwort")->update();
                paintsAtInjection = paints.count;
                injected = true;
            } else if (paints.count > paintsAtInjection) {
                paintedDuringCall = true;
                // Stopped before the release, because another tick would take this branch again
                // and set the promise twice.
                during.stop();
                held->release.set_value();
            }
        });
        // Has to run before the click, which does not return until the answer is in.
        during.start(1);
        ClickSenden();
        // For the case where the last stage was never reached and the handler's wait ran out; the
        // checks below then report what was missing.
        during.stop();
        // Gives input that was merely put off a chance to arrive now, so a replay would show up in
        // the checks that follow.
        QCoreApplication::processEvents();

        QVERIFY2(held->typedPaintsOnArrival > typedPaintsBeforeClick,
                 "what was typed was not painted before the request went out");
        QVERIFY2(injected, "no event was delivered during the call");
        QVERIFY2(paintedDuringCall, "the window did not paint during the call");
        QCOMPARE(server_->Requests().size(), std::size_t{1});
        Parameters expected = ExpectedParameters("User", "anna");
        // ExpectedParameters changes just one value, so the second is set by position.
        expected[5].second = "Hallo";
        QCOMPARE(LastParameters(), expected);
        // Neither "xyz" nor the Backspace took effect; the latter alone would have left "ann".
        QCOMPARE(user->text(), QStringLiteral("anna"));
        QCOMPARE(Memo("mSMSText")->toPlainText(), QStringLiteral("Hallo"));
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("angenommen"));
        QVERIFY2(form_->isVisible(), "closed during the call");
    }

    void credentialsPrompt_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("server asks, OK") << 401 << true;
        QTest::newRow("server asks, Cancel") << 401 << false;
        QTest::newRow("proxy asks, OK") << 407 << true;
        QTest::newRow("proxy asks, Cancel") << 407 << false;
    }

    void credentialsPrompt() {
        QFETCH(int, status);
        QFETCH(bool, confirm);
        const std::string header = status == 401 ? "authorization" : "proxy-authorization";
        // Keeps no count: a request without the header is challenged, one with it gets the answer,
        // whatever the credentials are.
        Serve([status, header](const RecordedRequest& request) {
            if (!request.Header(header).empty()) return Reply{AnswerBytes("angemeldet")};
            const std::string challenge = status == 401
                                              ? "WWW-Authenticate: Basic realm=\"Korvane\"\r\n"
                                              : "Proxy-Authenticate: Basic realm=\"Korvane\"\r\n";
            return Reply{LoopbackServer::HttpReply(
                status, status == 401 ? "Unauthorized" : "Proxy Authentication Required",
                "Anmeldung erforderlich", challenge)};
        });
        // Makes the empty memo after Cancel a result of the click and not merely its starting
        // state.
        Memo("mAntwort")->setPlainText("vorher");

        // Left without a value, the watcher has nothing to type, which is the Cancel case.
        std::optional<korvane::test::TypedCredentials> typed;
        if (confirm) typed = korvane::test::TypedCredentials{"anna", "geheim"};
        korvane::test::ModalWatcher watcher(typed);
        ClickSenden();

        QCOMPARE(watcher.CredentialsDialogs().size(), std::size_t{1});
        const korvane::test::SeenCredentialsDialog& dialog = watcher.CredentialsDialogs().front();
        // A proxy's prompt names the proxy, which here is the test's server.
        const QString asking =
            status == 401
                ? Endpoint()
                : QString::fromStdString("http://127.0.0.1:" + std::to_string(server_->Port()));
        QVERIFY2(dialog.prompt.contains(asking), qPrintable(dialog.prompt));
        QCOMPARE(dialog.realm, QStringLiteral("Bereich: Korvane"));
        QVERIFY(!dialog.failedShown);
        QVERIFY(dialog.user.isEmpty());
        // Here an arrow is set as the override cursor, whereas the error box is expected to find
        // no override at all.
        QCOMPARE(dialog.overrideCursor, std::optional(Qt::ArrowCursor));
        QVERIFY(watcher.MessageBoxes().empty());  // a cancel is silent, too

        const std::vector<RecordedRequest> requests = server_->Requests();
        // With OK the last request counts, and the header must be Base64 of "anna:geheim". With
        // Cancel exactly one request may have gone out, the one that was challenged.
        if (confirm) {
            QCOMPARE(QString::fromStdString(requests.back().Header(header)),
                     "Basic " + QByteArray("anna:geheim").toBase64());
            QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("angemeldet"));
        } else {
            QCOMPARE(requests.size(), std::size_t{1});
            QCOMPARE(Memo("mAntwort")->toPlainText(), QString());
        }
    }

    // Refused credentials bring the prompt back with the user name given
    // and a line that says so; the corrected password then gets through.
    void refusedCredentialsAreAskedForAgain() {
        // Accepts one pair only, so the answer arrives just when both the name and the corrected
        // password are right.
        Serve([](const RecordedRequest& request) {
            if (request.Header("authorization") ==
                "Basic " + QByteArray("anna:richtig").toBase64().toStdString()) {
                return Reply{AnswerBytes("angemeldet")};
            }
            return Reply{LoopbackServer::HttpReply(401, "Unauthorized", "",
                                                   "WWW-Authenticate: Basic realm=\"Konto\"\r\n")};
        });
        // One entry for each prompt. The second gives no user name, so the accepted "anna:richtig"
        // can come only from the name the dialog had filled in.
        korvane::test::ModalWatcher watcher(std::vector<korvane::test::TypedCredentials>{
            {"anna", "falsch"}, {std::nullopt, "richtig"}});
        ClickSenden();

        const auto& dialogs = watcher.CredentialsDialogs();
        // Also guards the two index accesses below.
        QCOMPARE(dialogs.size(), std::size_t{2});
        QVERIFY(!dialogs[0].failedShown);
        QVERIFY(dialogs[0].user.isEmpty());
        QVERIFY(dialogs[1].failedShown);
        QCOMPARE(dialogs[1].user, QStringLiteral("anna"));
        QCOMPARE(dialogs[1].realm, QStringLiteral("Bereich: Konto"));
        QCOMPARE(Memo("mAntwort")->toPlainText(), QStringLiteral("angemeldet"));
    }

    // The authorised request after a 401, on the kept-alive connection,
    // is read by the server and the connection ends without an answer: the
    // window shows the failure, and the request went out once.
    void droppedAuthorisedSendIsShownNotResent_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("closed") << false;
        QTest::newRow("reset") << true;
    }

    void droppedAuthorisedSendIsShownNotResent() {
        QFETCH(bool, reset);
        auto authorised = std::make_shared<std::atomic<int>>(0);
        Serve([authorised, reset](const RecordedRequest& request) {
            if (request.Header("authorization").empty()) {
                return Reply{
                    LoopbackServer::HttpReply(401, "Unauthorized", "",
                                              "WWW-Authenticate: Basic realm=\"Korvane\"\r\n"),
                    Reply::Then::KeepAlive};
            }
            ++*authorised;
            return Reply{"", reset ? Reply::Then::Reset : Reply::Then::Close};
        });
        Memo("mAntwort")->setPlainText("vorher");
        korvane::test::ModalWatcher watcher(korvane::test::TypedCredentials{"anna", "geheim"});
        ClickSenden();

        QCOMPARE(watcher.CredentialsDialogs().size(), std::size_t{1});
        QCOMPARE(watcher.MessageBoxes().size(), std::size_t{1});
        const korvane::test::SeenMessageBox& box = watcher.MessageBoxes().front();
        QCOMPARE(box.icon, QMessageBox::Critical);
        const QString tail = " - URL:" + Endpoint() +
                             " - SOAPAction:" + QString::fromUtf8(NS_send::ServiceNamespace) +
                             "/SendText.";
        QVERIFY2(box.text.endsWith(tail), qPrintable(box.text));
        QCOMPARE(authorised->load(), 1);
        QCOMPARE(server_->Requests().size(), std::size_t{2});
        QCOMPARE(Memo("mAntwort")->toPlainText(), QString());
    }

  private:
    // The new server is started before the assignment destroys the old one, so the two have
    // different ports and the variable must be set anew each time.
    void Serve(LoopbackServer::Handler handler) {
        server_ = std::make_unique<LoopbackServer>(std::move(handler));
        RouteDefaultEndpointTo(server_->Port());
    }

    void ServeAnswers(const std::string& answer) {
        Serve([answer](const RecordedRequest&) { return Reply{AnswerBytes(answer)}; });
    }

    // A port on 127.0.0.1 where nothing listens any more.
    static std::uint16_t ClosedPort() {
        // The port is read while the server still listens; its destructor then runs on return and
        // frees it.
        LoopbackServer gone([](const RecordedRequest&) { return Reply{}; });
        return gone.Port();
    }

    void ClickSenden() {
        QTest::mouseClick(form_->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    }

    QPlainTextEdit* Memo(const QString& name) const {
        return form_->findChild<QPlainTextEdit*>(name);
    }

    // Looks at the latest request only and needs a server set by Serve. Without any request it
    // returns an empty list, which fails a comparison instead of reading past the end.
    Parameters LastParameters() const {
        const std::vector<RecordedRequest> requests = server_->Requests();
        return requests.empty() ? Parameters{} : SentParameters(requests.back().body);
    }

    static QStyleHints* StyleHints() { return QGuiApplication::styleHints(); }

    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<korvane::TfrmKorvane> form_;
    int platformInterval_ = 0;
};

KORVANE_APP_TEST_MAIN(SendTest)
#include "SendTest.moc"
