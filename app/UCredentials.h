// TdlgCredentials: the modal prompt for a user name and password that the
// transport asks for when the server (401) or an HTTP proxy (407) demands
// authentication. It names who asks (the server's URL, or the proxy's
// address), the realm the server gave and, when the last answer was
// refused, says so with the user name given then filled in. All its texts
// are German, whatever the locale. What the user types is handed back to
// the transport and kept nowhere else. User-interface thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "korvane/TransportOptions.h"

namespace Ui {
class TdlgCredentials;
}

namespace korvane {

// An address as the prompt shows it: user name and password in it masked
// (korvane::soap::MaskedURL), and a line break allowed after each "/" of its path
// but nowhere in "scheme://host:port".
QString PromptAddress(const std::string& address);

class TdlgCredentials : public QDialog {
    Q_OBJECT

  public:
    // `lastUser`: the user name given for the same challenge last time
    // (program text), filled in when `challenge.failedBefore`.
    TdlgCredentials(const korvane::AuthChallenge& challenge, const std::string& lastUser,
                    QWidget* parent);
    ~TdlgCredentials() override;

    // Shows the dialog and waits: the credentials on OK (program text),
    // std::nullopt on Cancel.
    static std::optional<korvane::Credentials> Ask(const korvane::AuthChallenge& challenge,
                                                   const std::string& lastUser, QWidget* parent);

  private:
    std::unique_ptr<Ui::TdlgCredentials> ui_;
};

}  // namespace korvane
