#include "app/StartOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include "service/ServiceConfig.h"

namespace korvane {
namespace {

constexpr char ProgramName[] = "korvane";

}  // namespace

std::optional<std::string> StartInformation(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends one SMS at a time through the SMS gateway's SOAP web service.\n"
                       "Any other argument is ignored and the window opens."));
    // Set by hand rather than with addHelpOption(), whose --help-all would
    // promise Qt's own options, which this program never reads.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays the version and exits."));
    parser.addOption(help);
    parser.addOption(version);
    // Unknown options make parse() report an error; they are ignored here,
    // and the two known ones still count.
    parser.parse(arguments);

    if (parser.isSet(version)) return std::string(ProgramName) + " " + KORVANE_VERSION + "\n";
    if (!parser.isSet(help)) return std::nullopt;
    // helpText() names the program after the application object's first
    // argument; a core application needs no display.
    if (QCoreApplication::instance() != nullptr) return parser.helpText().toStdString();
    int argc = 1;
    char name[] = "korvane";
    char* argv[] = {name, nullptr};
    const QCoreApplication core(argc, argv);
    return parser.helpText().toStdString();
}

std::optional<std::string> StartInformation(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return StartInformation(arguments);
}

}  // namespace korvane
