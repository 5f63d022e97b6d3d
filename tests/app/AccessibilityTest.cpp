// The send form as a screen reader and a keyboard user meet it: walked
// through Qt's accessibility interfaces (what the AT-SPI bridge hands on),
// every focusable control has a name equal to its visible caption and the
// caption label is related to it; the window is a window named by its
// title; and a focused memo looks focused.
#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <map>

#include "app/UKorvane.h"
#include "tests/app/AppTestMain.h"
#include "tests/app/ShownForm.h"

namespace {

// A widget's picture with everything but its outer two pixels painted
// over: its frame, without the text cursor inside.
QImage Frame(QWidget* widget) {
    QImage image = widget->grab().toImage();
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, 0), widget->size()).adjusted(2, 2, -2, -2), Qt::magenta);
    return image;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { QVERIFY(korvane::test::ShowNewForm(form_)); }
    void cleanup() { form_.reset(); }

    void windowIsAWindowNamedByItsTitle() {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form_.get());
        QVERIFY(window != nullptr);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Korvane mit SOAP"));
    }

    void everyFocusableControlIsNamedAndLabelled() {
        struct Expected {
            QString name;
            QString label;  // the caption label's object name; empty: none on the form
        };
        const std::map<QString, Expected> expected{
            {"edUser", {"User", "Label1"}},
            {"edPassword", {"Password", "Label2"}},
            {"edCaption", {"Caption", "Label3"}},
            {"edSender", {"Sender", "Label4"}},
            {"edRecipient", {"Recipient", "Label5"}},
            {"mSMSText", {"SMSText", "Label6"}},
            {"edSendDate", {"SendDate", "Label7"}},
            {"cbSmsTyp", {"SmsTyp", "Label8"}},
            {"Button1", {"Senden", ""}},   // its caption is its own text
            {"mAntwort", {"Antwort", ""}}  // the answer field has no caption label
        };

        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form_.get());
        QStringList seen;
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* control = window->child(i);
            if (!control->state().focusable) continue;
            const QString object = control->object()->objectName();
            seen << object;
            const auto found = expected.find(object);
            QVERIFY2(found != expected.end(), qPrintable(object + " takes focus"));
            QCOMPARE(control->text(QAccessible::Name), found->second.name);

            const auto labels = control->relations(QAccessible::Label);
            if (found->second.label.isEmpty()) {
                QVERIFY2(labels.isEmpty(), qPrintable(object));
                continue;
            }
            QCOMPARE(labels.size(), 1);
            QAccessibleInterface* label = labels.front().first;
            QCOMPARE(label->object()->objectName(), found->second.label);
            QCOMPARE(label->text(QAccessible::Name), found->second.name);
            // The way back, from the label to what it labels.
            const auto labelled = label->relations(QAccessible::Labelled);
            QCOMPARE(labelled.size(), 1);
            QCOMPARE(labelled.front().first->object(), control->object());
        }
        seen.sort();
        QStringList all;
        for (const auto& [object, unused] : expected) all << object;
        QCOMPARE(seen, all);
    }

    void focusIsVisible_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("answer memo") << "mAntwort";
        QTest::newRow("message text memo") << "mSMSText";
        QTest::newRow("single-line edit") << "edUser";
    }

    void focusIsVisible() {
        QFETCH(QString, control);
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        auto* widget = form_->findChild<QWidget*>(control);
        form_->findChild<QPushButton*>("Button1")->setFocus(Qt::TabFocusReason);
        const QImage unfocused = Frame(widget);
        widget->setFocus(Qt::TabFocusReason);
        QVERIFY(widget->hasFocus());
        QVERIFY2(Frame(widget) != unfocused, "the frame looks the same with focus");
    }

  private:
    std::unique_ptr<korvane::TfrmKorvane> form_;
};

KORVANE_APP_TEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
