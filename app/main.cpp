// The program's entry: brings up the application object and the send form
// and runs the message loop until the window is closed. The command line is
// not read, not even Qt's own options, except for --help and --version
// (StartOptions.h); the exit code is always 0.
#include <cstdio>
#include <exception>

#include "app/Application.h"
#include "app/DesktopIdentity.h"
#include "app/StartOptions.h"
#include "app/UKorvane.h"

int main(int argc, char* argv[]) {
    if (const auto text = korvane::StartInformation(argc, argv)) {
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    int qtArgc = 1;  // only the program's name reaches Qt
    korvane::TApplication application(qtArgc, argv);
    korvane::SetDesktopIdentity();
    try {
        korvane::TfrmKorvane frmKorvane;
        frmKorvane.show();
        application.exec();
    } catch (...) {
        korvane::TApplication::HandleCurrentException();
    }
    return 0;
}
