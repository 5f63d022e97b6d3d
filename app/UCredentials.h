// TdlgCredentials: the modal prompt for a user name and password that the
// transport asks for when the server (401) or an HTTP proxy (407) demands
// authentication. What the user types is handed back to the transport and
// kept nowhere else. User-interface thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <optional>

#include "HTTPReqResp.h"

namespace Ui {
class TdlgCredentials;
}

namespace korvane {

class TdlgCredentials : public QDialog {
    Q_OBJECT

  public:
    TdlgCredentials(const soap::AuthChallenge& challenge, QWidget* parent);
    ~TdlgCredentials() override;

    // Shows the dialog and waits: the credentials on OK (program text),
    // std::nullopt on Cancel.
    static std::optional<soap::Credentials> Ask(const soap::AuthChallenge& challenge,
                                                QWidget* parent);

  private:
    std::unique_ptr<Ui::TdlgCredentials> ui_;
};

}  // namespace korvane
