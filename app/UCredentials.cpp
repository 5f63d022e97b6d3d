#include "UCredentials.h"

#include "ProgramText.h"
#include "ui_UCredentials.h"

namespace korvane {

TdlgCredentials::TdlgCredentials(const soap::AuthChallenge& challenge, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TdlgCredentials>()) {
    ui_->setupUi(this);
    const QString url = FromProgramText(challenge.url);
    ui_->lbPrompt->setText(challenge.status == 407
                               ? tr("Der Proxy für %1 verlangt eine Anmeldung.").arg(url)
                               : tr("Der Server %1 verlangt eine Anmeldung.").arg(url));
}

TdlgCredentials::~TdlgCredentials() = default;

std::optional<soap::Credentials> TdlgCredentials::Ask(const soap::AuthChallenge& challenge,
                                                      QWidget* parent) {
    TdlgCredentials dialog(challenge, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return soap::Credentials{ToProgramText(dialog.ui_->edUser->text()),
                             ToProgramText(dialog.ui_->edPassword->text())};
}

}  // namespace korvane
