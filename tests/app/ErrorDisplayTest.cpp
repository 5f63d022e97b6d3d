// The application's error display: what reaches it through the guard at the
// event boundary and what the real message box then shows, or that nothing
// is shown for a cancelled prompt.
#include <QtTest>

#include <stdexcept>

#include "korvane/Errors.h"
#include "tests/app/AppTestMain.h"
#include "tests/app/ModalWatcher.h"

namespace {

enum class Thrown { RuntimeError, TransportError, Fault, Abort, NotAnException };

[[noreturn]] void Throw(Thrown kind, const std::string& message) {
    switch (kind) {
        case Thrown::RuntimeError:
            throw std::runtime_error(message);
        case Thrown::TransportError:
            throw korvane::ETransportError(message);
        case Thrown::Fault:
            throw korvane::ERemotableException(message, "soap:Server", "", "");
        case Thrown::Abort:
            throw korvane::EAbort();
        case Thrown::NotAnException:
            throw 42;
    }
    throw std::logic_error("unknown kind");
}

// Throws from its event handler, as a careless handler of a Qt event would.
class ThrowingObject : public QObject {
  public:
    int events = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++events;
        throw std::runtime_error("Ereignis fehlgeschlagen");
    }
};

}  // namespace

Q_DECLARE_METATYPE(Thrown)

class ErrorDisplayTest : public QObject {
    Q_OBJECT

  private slots:
    void display_data() {
        QTest::addColumn<Thrown>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");

        const auto row = [](const char* name, Thrown kind, const QString& message,
                            const QString& text) {
            QTest::newRow(name) << kind << message << true << text;
        };
        // A full stop is added after a last character that sorts after '.'.
        row("ends in a letter", Thrown::TransportError, "Verbindung abgebrochen",
            "Verbindung abgebrochen.");
        row("ends in a digit", Thrown::RuntimeError, "Fehler 42", "Fehler 42.");
        row("ends in a full stop", Thrown::Fault, "Unbekannter Benutzer.", "Unbekannter Benutzer.");
        row("ends in !", Thrown::Fault, "Falsches Kennwort!", "Falsches Kennwort!");
        row("ends in )", Thrown::RuntimeError, "Nicht gefunden (404)", "Nicht gefunden (404)");
        row("ends in a quote", Thrown::RuntimeError, "Not Here (404) - 'http://x/send.asmx'",
            "Not Here (404) - 'http://x/send.asmx'");
        row("ends in a non-ASCII letter", Thrown::Fault, "Kein Guthaben für Müß",
            "Kein Guthaben für Müß.");
        row("markup is text", Thrown::Fault, "<b>fett</b> &amp;", "<b>fett</b> &amp;.");
        // The full stop follows the message as it came; then what would act
        // on the screen rather than be read is escaped.
        row("terminal control in a reason phrase", Thrown::RuntimeError, "404 \x1b]0;pwned\aGone",
            "404 \\x1b]0;pwned\\x07Gone.");
        row("line breaks and a tab", Thrown::Fault, "Zeile 1\nZeile 2\r\n\tEnde\r",
            "Zeile 1\\nZeile 2\\r\\n\\tEnde\\r");
        row("empty message", Thrown::RuntimeError, "", "");
        row("not an exception object", Thrown::NotAnException, "", "");
        QTest::newRow("cancelled prompt") << Thrown::Abort << "" << false << "";
    }

    void display() {
        QFETCH(Thrown, kind);
        QFETCH(QString, message);
        QFETCH(bool, shown);
        QFETCH(QString, text);

        korvane::test::ModalWatcher watcher;
        korvane::TApplication::Guard([&] { Throw(kind, message.toStdString()); });

        if (!shown) {
            QVERIFY(watcher.MessageBoxes().empty());
            return;
        }
        QCOMPARE(watcher.MessageBoxes().size(), std::size_t{1});
        const korvane::test::SeenMessageBox& box = watcher.MessageBoxes().front();
        QCOMPARE(box.text, text);
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The executable's file name without its extension.
        QCOMPARE(box.title, QStringLiteral("korvane_error_display_test"));
    }

    // An exception out of any event handler stops in notify and is shown;
    // the application goes on delivering events.
    void eventHandlerErrorsAreShown() {
        ThrowingObject object;
        korvane::test::ModalWatcher watcher;
        for (int i = 0; i < 2; ++i) {
            QEvent event(QEvent::User);
            QCoreApplication::sendEvent(&object, &event);
        }
        QCOMPARE(object.events, 2);
        QCOMPARE(watcher.MessageBoxes().size(), std::size_t{2});
        QCOMPARE(watcher.MessageBoxes().back().text, QStringLiteral("Ereignis fehlgeschlagen."));
    }
};

KORVANE_APP_TEST_MAIN(ErrorDisplayTest)
#include "ErrorDisplayTest.moc"
