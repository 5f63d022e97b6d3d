#include "app/Application.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QtDebug>

#include <exception>

#include "app/ProgramText.h"
#include "service/Errors.h"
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
    std::string message;
    try {
        throw;
    } catch (const soap::EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    try {
        if (TApplication* app = Instance()) {
            app->ShowException(message);
        } else {
            qCritical("%s", ErrorDisplayText(message).c_str());
        }
    } catch (...) {
        // The display itself failed (out of memory, most likely); there is
        // nobody left to tell, and letting it out would unwind through Qt.
    }
}

void TApplication::ShowException(const std::string& message) {
    // Much of a message can be a server's text: a line break or terminal
    // control in it is shown as an escape, not acted on.
    const std::string shown = soap::EscapeControlChars(ErrorDisplayText(message));
    QString text;
    try {
        text = FromProgramText(shown);
    } catch (const soap::ETextConversion&) {
        // Not text in the locale's set: show what can be shown rather than nothing.
        text = QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
    }
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, activeWindow());
    // A fault string is the server's text; markup in it is shown, not rendered.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    Guard([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace korvane
