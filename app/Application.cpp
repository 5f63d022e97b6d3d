#include "app/Application.h"

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QtDebug>

#include <exception>

#include "app/ProgramText.h"
#include "korvane/Errors.h"
#include "service/text/Text.h"

namespace korvane {

std::string ErrorDisplayText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + '.';
    }
    return message;
}

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()) {}

TApplication* TApplication::Instance() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::HandleCurrentException() noexcept {
    std::string message, detail;
    try {
        throw;
    } catch (const korvane::EAbort&) {
        return;
    } catch (const korvane::EInvalidAnswer& e) {
        message = e.what();
        detail = e.Detail();
    } catch (const korvane::EHTTPStatusError& e) {
        message = e.what();
        detail = e.Detail();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    try {
        if (TApplication* app = Instance()) {
            app->ShowException(message, detail);
        } else {
            qCritical("%s", ErrorDisplayText(message).c_str());
        }
    } catch (...) {
        // The display itself failed (out of memory, most likely); there is
        // nobody left to tell, and letting it out would unwind through Qt.
    }
}

namespace {

// Much of a message can be a server's text: a line break or terminal
// control in it is shown as an escape, not acted on.
QString Shown(const std::string& programText) {
    const std::string shown = korvane::soap::EscapeControlChars(programText);
    try {
        return FromProgramText(shown);
    } catch (const korvane::ETextConversion&) {
        // Not text in the locale's set: show what can be shown rather than nothing.
        return QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
    }
}

}  // namespace

void TApplication::ShowException(const std::string& message, const std::string& detail) {
    QMessageBox box(QMessageBox::Critical, title_, Shown(ErrorDisplayText(message)),
                    QMessageBox::Ok, activeWindow());
    // A fault string is the server's text; markup in it is shown, not rendered.
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty()) {
        box.setInformativeText(Shown(ErrorDisplayText(detail)));
        // The detail may quote a server's page title; its label would take
        // markup for rich text.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    box.exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    Guard([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace korvane
