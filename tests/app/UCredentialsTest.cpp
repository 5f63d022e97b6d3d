// The credentials prompt itself: its German texts, who it says asks, the
// realm, the line after a refusal, and where a long address breaks.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QtTest>

#include "app/UCredentials.h"
#include "tests/app/AppTestMain.h"

namespace {

QString Plain(QString text) { return text.remove(QChar(0x2060)).remove(QChar(0x200B)); }

// The lines `label` shows its text in at `width`, wrapped as a word-wrapping
// label wraps.
QStringList Lines(const QLabel& label, int width) {
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << Plain(label.text().mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

}  // namespace

class UCredentialsTest : public QObject {
    Q_OBJECT

  private slots:
    void texts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("proxy");
        QTest::addColumn<QString>("realm");
        QTest::addColumn<bool>("failedBefore");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("realmLine");  // empty: hidden
        QTest::addColumn<QString>("user");

        const QString url = "http://gw.example/send.asmx";
        QTest::newRow("server, first time")
            << 401 << ""
            << "Korvane" << false << "Der Server " + url + " verlangt eine Anmeldung."
            << "Bereich: Korvane"
            << "";
        QTest::newRow("server, no realm, refused before")
            << 401 << ""
            << "" << true << "Der Server " + url + " verlangt eine Anmeldung."
            << ""
            << "anna";
        QTest::newRow("proxy: its own address")
            << 407 << "http://proxy.example:3128"
            << "Squid" << false << "Der Proxy http://proxy.example:3128 verlangt eine Anmeldung."
            << "Bereich: Squid"
            << "";
        QTest::newRow("proxy: its credentials are not shown")
            << 407 << "http://u:Geheim@proxy.example:3128/"
            << "" << true << "Der Proxy http://***@proxy.example:3128/ verlangt eine Anmeldung."
            << ""
            << "anna";
        QTest::newRow("server's realm with a line break and markup")
            << 401 << ""
            << "a\r\n<b>b</b>" << false << "Der Server " + url + " verlangt eine Anmeldung."
            << "Bereich: a\\r\\n<b>b</b>"
            << "";
    }

    void texts() {
        QFETCH(int, status);
        QFETCH(QString, proxy);
        QFETCH(QString, realm);
        QFETCH(bool, failedBefore);
        QFETCH(QString, prompt);
        QFETCH(QString, realmLine);
        QFETCH(QString, user);

        const korvane::AuthChallenge challenge{status, "http://gw.example/send.asmx",
                                               proxy.toStdString(), realm.toStdString(),
                                               failedBefore};
        korvane::TdlgCredentials dialog(challenge, "anna", nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Anmeldung"));
        auto* buttons = dialog.findChild<QDialogButtonBox*>("buttons");
        QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));

        const auto* promptLabel = dialog.findChild<QLabel*>("lbPrompt");
        QCOMPARE(Plain(promptLabel->text()), prompt);
        QCOMPARE(promptLabel->accessibleName(), prompt);
        const auto* realmLabel = dialog.findChild<QLabel*>("lbRealm");
        QCOMPARE(realmLabel->isVisible(), !realmLine.isEmpty());
        if (!realmLine.isEmpty()) QCOMPARE(realmLabel->text(), realmLine);
        QCOMPARE(realmLabel->textFormat(), Qt::PlainText);
        const auto* failed = dialog.findChild<QLabel*>("lbFailed");
        QCOMPARE(failed->isVisible(), failedBefore);
        QCOMPARE(failed->text(), QStringLiteral("Die letzte Anmeldung ist fehlgeschlagen."));
        QCOMPARE(dialog.findChild<QLineEdit*>("edUser")->text(), user);
    }

    // Each break inside the address follows a "/" of its path, never one
    // of "http://", and nothing of the address is lost.
    void longAddressBreaksAtPathSeparators() {
        const std::string url =
            "http://gateway.velmora.example/dienste/sms/versand/2026/aktuell/send.asmx";
        const korvane::AuthChallenge challenge{401, url, "", "", false};
        korvane::TdlgCredentials dialog(challenge, "", nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto* label = dialog.findChild<QLabel*>("lbPrompt");

        const QFontMetrics metrics(label->font());
        for (const int width : {metrics.horizontalAdvance("Der Server http://gatew"),
                                metrics.horizontalAdvance("http://gateway.velmora.example/dien"),
                                label->contentsRect().width()}) {
            const QStringList lines = Lines(*label, width);
            QCOMPARE(lines.join(QString()),
                     "Der Server " + QString::fromStdString(url) + " verlangt eine Anmeldung.");
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                const QString& line = lines[i];
                if (line.endsWith(' ')) continue;  // between words
                QVERIFY2(line.endsWith('/') && !line.endsWith("//"), qPrintable(lines.join(" | ")));
            }
        }
    }

    // Not a check: the picture is for a person to look at.
    void picture() {
        const korvane::AuthChallenge challenge{
            401, "http://gateway.velmora.example/dienste/sms/versand/2026/aktuell/send.asmx", "",
            "Korvane", true};
        korvane::TdlgCredentials dialog(challenge, "anna", nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString path = QStringLiteral(KORVANE_TEST_OUTPUT_DIR "/dlgCredentials.png");
        QVERIFY(dialog.grab().save(path));
        qInfo("dialog picture: %s", qPrintable(path));
    }
};

KORVANE_APP_TEST_MAIN(UCredentialsTest)
#include "UCredentialsTest.moc"
