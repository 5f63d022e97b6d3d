// A blocking call that leaves the window painted but deaf. The call runs on
// a worker thread of its own while the user-interface thread waits for it
// and handles events meanwhile: paint, resize, expose and timer events are
// delivered, so the window keeps drawing itself, but every user input event
// meant for the waiting window (mouse, keys, wheel, touch, close) is dropped
// for good, not deferred, so a click made during a send starts no second
// send once it returns. Windows opened meanwhile, such as a dialog the call
// asks for, get their input as usual. One thread at a time uses what the
// call uses: the worker, from its start until the join, which comes before
// the result is read.
//
// CallWithoutUserInput is for the user-interface thread; OnUserInterfaceThread
// is what the call uses, from its worker, to show something (the credentials
// prompt) on the user-interface thread.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace korvane {

// Drops user input meant for one window while it lives: an application-wide
// event filter. User-interface thread only.
class UserInputDropper : public QObject {
  public:
    explicit UserInputDropper(QWidget* window);
    ~UserInputDropper() override;
    UserInputDropper(const UserInputDropper&) = delete;
    UserInputDropper& operator=(const UserInputDropper&) = delete;

    bool eventFilter(QObject* receiver, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
};

// Runs `call` on a worker thread and waits for it, `window` painted but
// taking no input; returns its result or rethrows its exception here.
template <class Call>
std::invoke_result_t<Call&> CallWithoutUserInput(QWidget* window, Call&& call) {
    using Result = std::invoke_result_t<Call&>;
    static_assert(!std::is_void_v<Result>, "a call returns what it got");
    std::optional<Result> result;
    std::exception_ptr error;
    {
        // What was typed before the call is on the screen before it starts.
        window->repaint();
        const UserInputDropper dropper(window);
        QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
        std::atomic<bool> done{false};
        std::jthread worker([&] {
            try {
                result.emplace(call());
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
            dispatcher->wakeUp();  // thread-safe; ends the wait for events below
        });
        // Not a QEventLoop: once the application has been told to quit, a
        // new one returns at once, and the call still has to end (and may
        // still need this thread for its prompt) before anything it uses goes.
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        worker.join();
        // Input the window system delivered while the call ended is dropped, too.
        QCoreApplication::processEvents();
    }
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Runs `fn` on the thread of `context` (the user-interface thread) and waits
// for it; its result comes back, its exception is rethrown on the caller's
// thread. Called on that thread itself, it just runs `fn`.
template <class Fn>
std::invoke_result_t<Fn&> OnUserInterfaceThread(QObject* context, Fn&& fn) {
    if (QThread::currentThread() == context->thread()) return fn();
    using Result = std::invoke_result_t<Fn&>;
    std::optional<Result> result;
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        context,
        [&] {
            try {
                result.emplace(fn());
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace korvane
