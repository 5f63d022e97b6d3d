// The form as the window tests start from: made anew, shown and on the screen.
#pragma once

#include <QtTest>

#include <memory>

#include "app/UKorvane.h"

namespace korvane::test {

// Makes `form` anew and shows it; false when it never came on the screen.
[[nodiscard]] inline bool ShowNewForm(std::unique_ptr<korvane::TfrmKorvane>& form) {
    form = std::make_unique<korvane::TfrmKorvane>();
    form->show();
    return QTest::qWaitForWindowExposed(form.get());
}

}  // namespace korvane::test
