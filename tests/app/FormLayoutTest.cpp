// The send form as it comes up: every control of the layout table with its
// kind, place, size, caption, items, font and accessible name; the tab order
// walked with the Tab key; and a picture of the form for a person to look at.
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cmath>

#include "app/UKorvane.h"
#include "service/ServiceConfig.h"
#include "tests/app/AppTestMain.h"
#include "tests/app/ShownForm.h"

namespace {

// What a row of the control table says about a font. The family is left out because control()
// expects Arial of every control.
struct ExpectedFont {
    int pixelSize;
    bool bold;
    bool italic;
};

}  // namespace

// Lets the struct travel as a QVariant through a test data column and back out with QFETCH. It
// stands at global scope because the macro specialises a Qt template, which cannot be done from
// inside another namespace.
Q_DECLARE_METATYPE(ExpectedFont)

class FormLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    // The table's label sizes are Arial's; another font's captions would not
    // fit them and the labels would grow.
    void initTestCase() {
        // QFontInfo names the font that is really drawn, while QFont::family() only repeats the
        // family asked for. The family checks further down would therefore pass with any
        // substitute. Liberation Sans is accepted because its character widths equal Arial's.
        QFont arial(QStringLiteral("Arial"));
        arial.setPixelSize(13);
        const QString used = QFontInfo(arial).family();
        QVERIFY2(used == "Arial" || used == "Liberation Sans",
                 qPrintable("Arial is drawn as " + used + "; install fonts-liberation"));
    }

    // Runs before each test function and before each data row, so every row of control() gets a
    // new form and no test sees a choice, text or focus left by another. If it fails, the test
    // body is not run.
    void init() { QVERIFY(korvane::test::ShowNewForm(form_)); }
    void cleanup() { form_.reset(); }

    void formProperties() {
        QCOMPARE(form_->objectName(), QStringLiteral("frmKorvane"));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Korvane mit SOAP"));
        // pos() counts from the window's frame while size() leaves the frame out. The designed
        // place holds only where the whole frame fits: PlacementTest's frame of 370 x 543 needs an
        // area reaching to 436 + 370 = 806 and 181 + 543 = 724.
        QCOMPARE(form_->pos(), QPoint(436, 181));
        QCOMPARE(form_->size(), QSize(354, 504));
        QCOMPARE(form_->font().family(), QStringLiteral("Arial"));
        QCOMPARE(form_->font().pixelSize(), 13);
        QVERIFY(!form_->font().bold() && !form_->font().italic());
    }

    void control_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");  // text of a label, button or edit
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<ExpectedFont>("font");

        const ExpectedFont regular{13, false, false};
        const QString title = QString::fromUtf8(KORVANE_TITLE_ADDRESS) + " Sample";
        struct Row {
            const char* name;
            const char* className;
            QRect geometry;
            QString caption;
            QString accessibleName;
            ExpectedFont font;
        };
        // Positions are relative to the form. A width of 0 is a mark for control(), not a size to
        // compare.
        const Row rows[] = {
            {"Label1", "QLabel", {16, 88, 27, 16}, "User", "", regular},
            {"Label2", "QLabel", {16, 120, 57, 16}, "Password", "", regular},
            {"Label3", "QLabel", {16, 152, 44, 16}, "Caption", "", regular},
            {"Label4", "QLabel", {16, 184, 41, 16}, "Sender", "", regular},
            {"Label5", "QLabel", {16, 216, 54, 16}, "Recipient", "", regular},
            {"Label6", "QLabel", {16, 248, 54, 16}, "SMSText", "", regular},
            {"Label7", "QLabel", {16, 352, 57, 16}, "SendDate", "", regular},
            {"Label8", "QLabel", {16, 320, 48, 16}, "SmsTyp", "", regular},
            // Width 0: the title grows to fit its build-time caption (checked below).
            {"Label9", "QLabel", {72, 16, 0, 18}, title, "", {16, true, true}},
            {"Label10",
             "QLabel",
             {60, 40, 225, 16},
             "über SOAP mit der Funktion SendText",
             "",
             {13, false, true}},
            {"edUser", "QLineEdit", {88, 88, 200, 24}, "", "User", regular},
            {"edPassword", "QLineEdit", {88, 120, 200, 24}, "", "Password", regular},
            {"edCaption", "QLineEdit", {88, 152, 200, 24}, "", "Caption", regular},
            {"edSender", "QLineEdit", {88, 184, 200, 24}, "", "Sender", regular},
            {"edRecipient", "QLineEdit", {88, 216, 200, 24}, "", "Recipient", regular},
            {"edSendDate", "QLineEdit", {88, 352, 200, 24}, "", "SendDate", regular},
            {"cbSmsTyp", "QComboBox", {88, 320, 201, 24}, "", "SmsTyp", regular},
            {"Button1", "QPushButton", {88, 392, 75, 25}, "Senden", "", regular},
            {"mAntwort", "QPlainTextEdit", {88, 424, 201, 65}, "", "Antwort", regular},
            {"mSMSText", "QPlainTextEdit", {88, 248, 201, 65}, "", "SMSText", regular},
        };
        for (const Row& row : rows) {
            // The control's name is also the row's tag, so a failure report names the control.
            QTest::newRow(row.name) << row.name << row.className << row.geometry << row.caption
                                    << row.accessibleName << row.font;
        }
    }

    // Checks one control in three steps: what all kinds share, then what belongs to its kind, then
    // the font.
    void control() {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(QString, accessibleName);
        QFETCH(ExpectedFont, font);

        // The table's coordinates are relative to the form, and geometry() is relative to the
        // parent, so the two compare only for a direct child. A control moved into a container
        // fails here.
        auto* widget = form_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
        QVERIFY2(widget != nullptr, "not a direct child of the form");
        // Compares the exact class; the casts below would also accept a subclass.
        QCOMPARE(widget->metaObject()->className(), className);
        QCOMPARE(widget->accessibleName(), accessibleName);

        if (geometry.width() == 0) {
            const QLabel* label = qobject_cast<QLabel*>(widget);
            const qreal needed = QFontMetricsF(label->font()).horizontalAdvance(caption);
            QCOMPARE(widget->pos(), geometry.topLeft());
            QCOMPARE(widget->height(), geometry.height());
            // The label must be at least 175 wide and hold the caption's advance rounded down to
            // whole pixels: an advance of 160.4 asks for 175, one of 201.7 asks for 201.
            QVERIFY2(widget->width() >= std::max(175, static_cast<int>(std::floor(needed))),
                     "the title label does not fit its caption");
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }

        // The combo box matches no branch here; its list has its own tests. For edits and memos
        // the caption column is not read, as they must come up empty.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), caption);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
            QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), caption);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QVERIFY(edit->text().isEmpty());
            QCOMPARE(edit->echoMode(),
                     name == "edPassword" ? QLineEdit::Password : QLineEdit::Normal);
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
            QVERIFY(memo->toPlainText().isEmpty());
            QVERIFY(!memo->isReadOnly());
            // Lines wrap at the memo's width, so no text runs out to the side where, without a
            // horizontal bar, it would be hard to reach.
            QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        }

        // This is the family asked for, so it reads Arial even when Liberation Sans is drawn.
        QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
        // pixelSize() is -1 for a font set in points, so this also shows that the size was given
        // in pixels.
        QCOMPARE(widget->font().pixelSize(), font.pixelSize);
        QCOMPARE(widget->font().bold(), font.bold);
        QCOMPARE(widget->font().italic(), font.italic);
    }

    void messageTypeList() {
        auto* combo = form_->findChild<QComboBox*>("cbSmsTyp");
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("Normal (ohne Absender Typ:6 )"));
        QCOMPARE(combo->itemText(1), QStringLiteral("mit Absendererkennung ( Typ:18 )"));
        // Nothing is chosen at first. Qt selects the first item itself when items are added to an
        // empty list that is not editable, so the form has to clear the choice after filling it.
        QCOMPARE(combo->currentIndex(), -1);
        // The list that drops down: the form's font, rows 16 pixels high.
        combo->showPopup();
        // The drop-down list is a widget of its own and is measured while open, when its rows have
        // been laid out.
        QCOMPARE(combo->view()->font().family(), QStringLiteral("Arial"));
        QCOMPARE(combo->view()->font().pixelSize(), 13);
        QCOMPARE(combo->view()->visualRect(combo->model()->index(0, 0)).height(), 16);
        combo->hidePopup();
    }

    // The closed list is too narrow for its captions; the caption of the
    // choice is shown whole as its tooltip and accessible description.
    void messageTypeCaptionIsShownWhole() {
        auto* combo = form_->findChild<QComboBox*>("cbSmsTyp");
        // The new form starts at -1, so 0 and 1 are both real changes; setting the index already
        // current would emit no change signal.
        for (const int index : {0, 1}) {
            combo->setCurrentIndex(index);
            QCOMPARE(combo->toolTip(), combo->itemText(index));
            QCOMPARE(combo->accessibleDescription(), combo->itemText(index));
        }
        // The longer captions must not have widened the box beyond its size in the table.
        QCOMPARE(combo->size(), QSize(201, 24));
    }

    // Tab from each control moves to the next in the order of the table,
    // through both memos (Tab must not be typed into them) and back round.
    void tabOrder() {
        // The first name is repeated at the end, so the tenth Tab checks the step back round.
        // Labels are missing because they take no focus.
        const QStringList order{"edUser",      "edPassword", "edCaption", "edSender",
                                "edRecipient", "edSendDate", "cbSmsTyp",  "Button1",
                                "mAntwort",    "mSMSText",   "edUser"};
        form_->activateWindow();
        // Until the window is active the application has no focus widget, and the first step below
        // would find null.
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->findChild<QWidget*>(order.first())->setFocus(Qt::OtherFocusReason);
        for (qsizetype i = 1; i < order.size(); ++i) {
            // Read anew each time, so the key goes to the control that really has the focus.
            QWidget* from = QApplication::focusWidget();
            QVERIFY(from != nullptr);
            QCOMPARE(from->objectName(), order[i - 1]);
            QTest::keyClick(from, Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
        }
        // A memo that took Tab as text would now hold a tab character.
        QVERIFY(form_->findChild<QPlainTextEdit*>("mAntwort")->toPlainText().isEmpty());
        QVERIFY(form_->findChild<QPlainTextEdit*>("mSMSText")->toPlainText().isEmpty());
    }

    // Not a check: the picture is for a person to compare with the table.
    void picture() {
        const QString path = QStringLiteral(KORVANE_TEST_OUTPUT_DIR "/frmKorvane.png");
        // Fails if the picture cannot be written, for instance when the output directory does not
        // exist.
        QVERIFY(form_->grab().save(path));
        qInfo("form picture: %s", qPrintable(path));
    }

  private:
    // Set by init and destroyed by cleanup; pointers from findChild are valid only within one
    // test.
    std::unique_ptr<korvane::TfrmKorvane> form_;
};

KORVANE_APP_TEST_MAIN(FormLayoutTest)
#include "FormLayoutTest.moc"
