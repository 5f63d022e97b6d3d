// TApplication: the application object. Besides running the message loop it
// owns the program's one error display: every exception that leaves an event
// handler or the start-up routine ends here and is shown in a modal message
// box, and nowhere else is an error caught. Exceptions must never unwind
// through Qt's own frames, so each place where Qt calls into our code (the
// form's slots, notify) runs that code inside Guard. User-interface thread
// only; one instance per process, created first and destroyed last.
#pragma once

#include <QApplication>
#include <QString>

#include <string>
#include <utility>

namespace korvane {

// The text the error display shows for an error message: the message with
// a "." appended when it is not empty and its last byte sorts after '.'
// (so "... gefunden" gains a full stop, "... 'http://x/'." or "(404)" don't).
std::string ErrorDisplayText(const std::string& message);

class TApplication : public QApplication {
    Q_OBJECT

  public:
    TApplication(int& argc, char** argv);

    // The running application object, or nullptr when it is not a TApplication.
    static TApplication* Instance();

    // The error display's title: by default the executable's file name
    // without its extension ("korvane").
    QString Title() const { return title_; }

    // Runs `fn`; any exception leaving it goes to the error display.
    template <class Fn>
    static void Guard(Fn&& fn) noexcept {
        try {
            std::forward<Fn>(fn)();
        } catch (...) {
            HandleCurrentException();
        }
    }

    // Only inside a catch block: shows the exception being handled.
    // korvane::EAbort (a cancelled credentials prompt) shows nothing; a
    // std::exception shows what(); anything else shows an empty message.
    static void HandleCurrentException() noexcept;

    // A modal message box with the error icon, one OK button, the title and
    // ErrorDisplayText(message) with its control characters escaped
    // (korvane::soap::EscapeControlChars). `message` is program text; a non-empty
    // `detail` (what an unusable answer held instead of the one expected)
    // is shown below it, escaped the same way.
    void ShowException(const std::string& message, const std::string& detail = {});

    // Delivers every event inside Guard: the last line of defence for an
    // event handler that lets an exception out.
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    const QString title_;
};

}  // namespace korvane
