// The window's command line. Only --help (-h) and --version (-V) are read,
// by QCommandLineParser's rules ("--" ends the options, short options may be
// bundled); either one is answered on standard output and the program ends
// with status 0 without opening the window. Every other argument is ignored
// and the window opens as usual. Meant to run before the application object
// exists, so that both answers work without a display.
#pragma once

#include <QStringList>

#include <optional>
#include <string>

namespace korvane {

// The text to print instead of opening the window ("korvane 1.0.0\n" for
// --version, the usage for --help), or nullopt to open the window.
// `arguments` includes the program's name first.
std::optional<std::string> StartInformation(const QStringList& arguments);
// The same for main()'s arguments, which are in the locale's character set.
std::optional<std::string> StartInformation(int argc, char** argv);

}  // namespace korvane
