#include "CommandLine.h"

#include <optional>

namespace korvane::cli {
namespace {

// "--name=value" gives {"--name", "value"}; anything else {arg, nullopt}.
std::pair<std::string_view, std::optional<std::string_view>> SplitOption(std::string_view arg) {
    const auto eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string_view::npos) return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

bool LooksLikeURL(std::string_view arg) { return arg.find("://") != std::string_view::npos; }

}  // namespace

Invocation ParseCommandLine(std::span<const std::string> args) {
    Invocation inv;
    bool haveEndpoint = false;
    bool list = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (!arg.starts_with('-') || arg == "-") break;

        const auto [name, inlineValue] = SplitOption(arg);
        const bool takesValue = name == "--endpoint" || name == "--wsdl";
        if (inlineValue && !takesValue) {
            throw UsageError("option " + std::string(name) + " takes no value");
        }
        if (name == "--help" || name == "-h") {
            inv.command = Command::Help;
            return inv;
        }
        if (name == "--version") {
            inv.command = Command::Version;
            return inv;
        }
        if (name == "--trace") {
            inv.trace = true;
        } else if (name == "--list") {
            list = true;
        } else if (takesValue) {
            if (haveEndpoint) throw UsageError("give --endpoint or --wsdl once, not both or twice");
            haveEndpoint = true;
            if (name == "--endpoint") {
                if (inlineValue) {
                    inv.address = *inlineValue;
                } else if (i + 1 < args.size()) {
                    inv.address = args[++i];
                } else {
                    throw UsageError("--endpoint needs a URL");
                }
                if (inv.address.empty()) throw UsageError("--endpoint needs a URL");
            } else {
                inv.useWSDL = true;
                // The location is optional, so only a following argument that
                // is a URL is taken as one; an operation name never is.
                if (inlineValue) {
                    inv.address = *inlineValue;
                } else if (i + 1 < args.size() && LooksLikeURL(args[i + 1])) {
                    inv.address = args[++i];
                }
            }
        } else {
            throw UsageError("unknown option " + std::string(arg));
        }
    }

    const std::span<const std::string> rest = args.subspan(i);
    if (list) {
        if (rest.size() > 1) throw UsageError("--list takes at most one operation name");
        inv.command = Command::List;
        if (!rest.empty()) inv.operation = rest.front();
        return inv;
    }
    if (rest.empty()) throw UsageError("no operation given");
    inv.operation = rest.front();
    inv.assignments.assign(rest.begin() + 1, rest.end());
    return inv;
}

}  // namespace korvane::cli
