/*
 * Turns an authentication challenge into a modal login prompt and what is typed there into
 * credentials. Ask builds the dialog, whose constructor sets the prompt texts before exec() shows
 * it, and reads the two fields only once it was accepted. Text from the challenge reaches a label
 * through ServerText, addresses by way of PromptAddress.
 */
#include "app/UCredentials.h"

#include <QPushButton>

#include "app/ProgramText.h"
#include "korvane/Errors.h"
#include "service/http/MaskedURL.h"
#include "service/text/Text.h"
#include "ui_UCredentials.h"

namespace korvane {
namespace {

constexpr QChar WordJoiner{0x2060};      // no line break here
constexpr QChar ZeroWidthSpace{0x200B};  // a line break may come here

// Text from the server (a realm) for a label: control characters escaped,
// bytes that are no text in the locale's set shown as Latin-1 rather than
// refused.
QString ServerText(const std::string& text) {
    // Escaped before the conversion, so the Latin-1 fallback shows the escaped text too; Latin-1
    // has a character for each byte and cannot fail.
    const std::string escaped = korvane::soap::EscapeControlChars(text);
    try {
        return FromProgramText(escaped);
    } catch (const korvane::ETextConversion&) {
        return QString::fromLatin1(escaped.data(), static_cast<qsizetype>(escaped.size()));
    }
}

}  // namespace

QString PromptAddress(const std::string& address) {
    // The transport masks them already; a prompt never shows credentials.
    const QString text = ServerText(korvane::soap::MaskedURL(address));
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    const qsizetype authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype pathStart = text.indexOf(QLatin1Char('/'), authorityStart);
    if (pathStart < 0) pathStart = text.size();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        shown += text[i];
        if (i + 1 == text.size()) break;
        if (i < pathStart) {
            shown += WordJoiner;
        } else if (text[i] == QLatin1Char('/')) {
            shown += ZeroWidthSpace;
        }
    }
    return shown;
}

TdlgCredentials::TdlgCredentials(const korvane::AuthChallenge& challenge,
                                 const std::string& lastUser, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TdlgCredentials>()) {
    ui_->setupUi(this);
    ui_->buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    ui_->buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));

    QString prompt;
    // Any status but 407 counts as the server asking. A 407 without a proxy address names the
    // requested URL instead.
    if (challenge.status != 407) {
        prompt = QStringLiteral("Der Server %1 verlangt eine Anmeldung.")
                     .arg(PromptAddress(challenge.url));
    } else if (!challenge.proxy.empty()) {
        prompt = QStringLiteral("Der Proxy %1 verlangt eine Anmeldung.")
                     .arg(PromptAddress(challenge.proxy));
    } else {
        prompt = QStringLiteral("Der Proxy für %1 verlangt eine Anmeldung.")
                     .arg(PromptAddress(challenge.url));
    }
    ui_->lbPrompt->setText(prompt);
    // A screen reader reads the text without the line-break marks.
    ui_->lbPrompt->setAccessibleName(QString(prompt).remove(WordJoiner).remove(ZeroWidthSpace));

    if (!challenge.realm.empty()) {
        ui_->lbRealm->setText(QStringLiteral("Bereich: %1").arg(ServerText(challenge.realm)));
        ui_->lbRealm->setVisible(true);
    }
    if (challenge.failedBefore) {
        ui_->lbFailed->setVisible(true);
        ui_->edUser->setText(FromProgramText(lastUser));
        // The user name is already filled in, so typing starts at the password.
        ui_->edPassword->setFocus(Qt::OtherFocusReason);
    }
}

// Defaulted here, where the Ui class is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
TdlgCredentials::~TdlgCredentials() = default;

std::optional<korvane::Credentials> TdlgCredentials::Ask(const korvane::AuthChallenge& challenge,
                                                         const std::string& lastUser,
                                                         QWidget* parent) {
    TdlgCredentials dialog(challenge, lastUser, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    // A character the locale cannot hold makes ToProgramText throw, so Ask can also end in
    // ETextConversion; empty fields give empty strings, not nullopt.
    return korvane::Credentials{ToProgramText(dialog.ui_->edUser->text()),
                                ToProgramText(dialog.ui_->edPassword->text())};
}

}  // namespace korvane
