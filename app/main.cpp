// The program's entry: brings up the application object and the send form
// and runs the message loop until the window is closed. The command line is
// not read, not even Qt's own options; the exit code is always 0.
#include <exception>

#include "Application.h"
#include "UKorvane.h"

int main(int /*argc*/, char* argv[]) {
    int qtArgc = 1;  // only the program's name reaches Qt
    korvane::TApplication application(qtArgc, argv);
    try {
        korvane::TfrmKorvane frmKorvane;
        frmKorvane.show();
        application.exec();
    } catch (...) {
        korvane::TApplication::HandleCurrentException();
    }
    return 0;
}
