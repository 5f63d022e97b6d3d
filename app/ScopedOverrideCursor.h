// Sets the application's override cursor for the lifetime of one object and
// restores the previous one when it goes, however the scope is left. Qt keeps
// override cursors on a stack, so an arrow pushed over a busy cursor (while a
// dialog waits for the user) gives the busy cursor back when it is popped.
// User-interface thread only.
#pragma once

#include <QApplication>
#include <QCursor>

namespace korvane {

class ScopedOverrideCursor {
  public:
    explicit ScopedOverrideCursor(Qt::CursorShape shape) {
        QApplication::setOverrideCursor(QCursor(shape));
    }
    ~ScopedOverrideCursor() { QApplication::restoreOverrideCursor(); }
    ScopedOverrideCursor(const ScopedOverrideCursor&) = delete;
    ScopedOverrideCursor& operator=(const ScopedOverrideCursor&) = delete;
};

}  // namespace korvane
