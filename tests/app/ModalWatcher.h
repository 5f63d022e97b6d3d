// Watches the application's modal windows while a test clicks. The real
// message box and the real credentials dialog are shown, and the click that
// opened one returns only once it is closed, so the watcher polls for the
// active modal widget from the nested event loop: a message box is recorded
// and closed with its button; each credentials dialog is recorded and
// answered from the script (typed credentials and OK, or Cancel). Any other modal
// window is rejected so that a test cannot hang on it. User-interface
// thread; lives for one test.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

namespace korvane::test {

struct SeenMessageBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat textFormat;
    bool overrideCursor;  // an override cursor was set while the box was up
    QString informativeText;
    Qt::TextFormat informativeFormat;  // that of the label showing it
};

struct SeenCredentialsDialog {
    QString prompt;  // without the marks that place its line breaks
    QString realm;   // the realm line, empty when hidden
    bool failedShown;
    QString user;  // what the user field held when it came up
    std::optional<Qt::CursorShape> overrideCursor;
};

struct TypedCredentials {
    std::optional<QString> user;  // nullopt: keep what the field shows
    QString password;
};

class ModalWatcher : public QObject {
  public:
    // `answer`: what to type into every credentials dialog; nullopt cancels it.
    explicit ModalWatcher(std::optional<TypedCredentials> answer = std::nullopt)
        : ModalWatcher(answer ? std::vector{*answer} : std::vector<TypedCredentials>{}, true) {}

    // One answer per credentials dialog, in turn; a dialog beyond them is cancelled.
    explicit ModalWatcher(std::vector<TypedCredentials> answers, bool repeatLast = false)
        : answers_(std::move(answers)), repeatLast_(repeatLast) {
        connect(&timer_, &QTimer::timeout, this, &ModalWatcher::Poll);
        timer_.start(10);
    }

    const std::vector<SeenMessageBox>& MessageBoxes() const { return boxes_; }
    const std::vector<SeenCredentialsDialog>& CredentialsDialogs() const { return dialogs_; }
    int OtherModals() const { return others_; }

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                              box->textFormat(), QApplication::overrideCursor() != nullptr,
                              box->informativeText(),
                              informative ? informative->textFormat() : Qt::AutoText});
            box->buttons().value(0)->click();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal);
                   dialog != nullptr && dialog->objectName() == QLatin1String("dlgCredentials")) {
            const QCursor* cursor = QApplication::overrideCursor();
            const auto* realm = dialog->findChild<QLabel*>("lbRealm");
            const auto* failed = dialog->findChild<QLabel*>("lbFailed");
            auto* user = dialog->findChild<QLineEdit*>("edUser");
            dialogs_.push_back({dialog->findChild<QLabel*>("lbPrompt")
                                    ->text()
                                    .remove(QChar(0x2060))
                                    .remove(QChar(0x200B)),
                                realm && realm->isVisible() ? realm->text() : QString(),
                                failed && failed->isVisible(), user->text(),
                                cursor ? std::optional(cursor->shape()) : std::nullopt});
            const std::size_t turn =
                repeatLast_ && !answers_.empty() ? std::min(next_, answers_.size() - 1) : next_;
            ++next_;
            const bool confirm = turn < answers_.size();
            if (confirm) {
                if (answers_[turn].user) user->setText(*answers_[turn].user);
                dialog->findChild<QLineEdit*>("edPassword")->setText(answers_[turn].password);
            }
            auto* buttons = dialog->findChild<QDialogButtonBox*>("buttons");
            buttons->button(confirm ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            ++others_;
            other->reject();
        }
    }

    std::vector<TypedCredentials> answers_;
    bool repeatLast_;
    std::size_t next_ = 0;
    QTimer timer_;
    std::vector<SeenMessageBox> boxes_;
    std::vector<SeenCredentialsDialog> dialogs_;
    int others_ = 0;
};

}  // namespace korvane::test
