/*
 * Stops the input events of one top-level window before they reach it and lets other events pass.
 * An object filters application-wide from construction to destruction, and eventFilter sorts each
 * event by its type first and its receiver second. Returning true ends an event's delivery, false
 * lets it go on.
 */
#include "app/CallWithoutUserInput.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

namespace korvane {
namespace {

// What a person does to a window: pointing, typing, scrolling, touching,
// dragging something onto it and asking it to close.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        // One key stroke can arrive as an override query, a shortcut or a plain press, so each
        // needs its own entry.
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            return true;
        default:
            return false;
    }
}

}  // namespace

UserInputDropper::UserInputDropper(QWidget* window) : window_(window->window()) {
    QCoreApplication::instance()->installEventFilter(this);
}

UserInputDropper::~UserInputDropper() { QCoreApplication::instance()->removeEventFilter(this); }

bool UserInputDropper::eventFilter(QObject* receiver, QEvent* event) {
    // Once the window is destroyed the QPointer is null and everything passes. A dialog is its own
    // window(), even as a child of window_, so its input gets through.
    if (window_ == nullptr || !IsUserInput(event->type())) return false;
    // Input reaches a window's QWindow first and its widgets after that.
    if (receiver->isWidgetType()) return static_cast<QWidget*>(receiver)->window() == window_;
    // Before the native window exists windowHandle() is null, which matches no receiver.
    if (receiver->isWindowType()) return receiver == window_->windowHandle();
    return false;
}

}  // namespace korvane
