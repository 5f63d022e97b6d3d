#include "tools/cli/CommandLine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "tools/cli/Help.h"
#include "tools/cli/NearMiss.h"

namespace korvane::cli {
namespace {

// What the options seen so far have decided.
struct Parse {
    Invocation inv;
    bool haveEndpoint = false;
    bool list = false;
    bool done = false;  // --help or --version: the rest is not looked at
};

enum class Takes {
    Nothing,      // --flag
    Value,        // --name VALUE or --name=VALUE, VALUE not empty
    InlineValue,  // --name, or --name=VALUE
    OptionalURL,  // --name [URL]: only a following word that is a URL is taken
};

// One row of kOptions. apply is a plain function pointer, so the lambdas there cannot capture and
// get everything through Parse and value.
struct Option {
    std::string_view name;
    std::string_view alias;  // a short spelling, or ""
    Takes takes;
    std::string_view needs;  // Takes::Value: what the value is, for the message
    void (*apply)(Parse&, std::string_view value);
};

// Shared by --endpoint and --wsdl because both fill Invocation::address.
void TakeEndpointOnce(Parse& p) {
    if (p.haveEndpoint) throw UsageError("give --endpoint or --wsdl once, not both or twice");
    p.haveEndpoint = true;
}

int ParseCount(std::string_view option, std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports empty, non-numeric and overflowing text through error; end shows
    // leftovers, as in "3x". A "+3" is refused too, while "-1" parses and fails the range test.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > 1000) {
        throw UsageError(std::string(option) + " needs a whole number from 0 to 1000, got '" +
                         std::string(text) + "'");
    }
    return value;
}

int ParseParallel(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > MaxParallel) {
        throw UsageError("--parallel needs a whole number from 1 to " +
                         std::to_string(MaxParallel) + ", got '" + std::string(text) + "'");
    }
    return value;
}

// "3,7,12" as line numbers; "" as none (all unknown lines).
std::vector<long> ParseLineList(std::string_view option, std::string_view text) {
    std::vector<long> lines;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        long line = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), line);
        if (error != std::errc() || end != item.data() + item.size() || line < 1) {
            throw UsageError(std::string(option) + "= needs line numbers such as 3,7, got '" +
                             std::string(item) + "'");
        }
        lines.push_back(line);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) {
            throw UsageError(std::string(option) + "= ends in a comma");
        }
    }
    return lines;
}

// The batch's options that need a batch, and their combinations.
void CheckBatchOptions(const Invocation& inv) {
    const char* batchOnly = inv.keepGoing          ? "--keep-going"
                            : !inv.journal.empty() ? "--journal"
                            : inv.parallel != 1    ? "--parallel"
                            : inv.resendUnknown    ? "--resend-unknown"
                            : inv.skipUnknown      ? "--skip-unknown"
                                                   : nullptr;
    if (!inv.batch) {
        if (batchOnly) throw UsageError(std::string(batchOnly) + " goes with --batch only");
        return;
    }
    if ((inv.resendUnknown || inv.skipUnknown) && inv.journal.empty()) {
        throw UsageError(std::string(inv.resendUnknown ? "--resend-unknown" : "--skip-unknown") +
                         " goes with --journal");
    }
    if ((inv.resendUnknown && inv.resendUnknown->empty() && inv.skipUnknown) ||
        (inv.skipUnknown && inv.skipUnknown->empty() && inv.resendUnknown)) {
        throw UsageError(
            "--resend-unknown and --skip-unknown without line numbers stand for every unknown "
            "line; with the other, name the lines (--skip-unknown=3,7)");
    }
    if (!inv.journal.empty() && *inv.batch == "-") {
        throw UsageError("--journal needs a batch file, which a later run can read again");
    }
}

// Every option, in the order --help lists them.
constexpr std::array kOptions{
    Option{"--endpoint", "", Takes::Value, "a URL",
           [](Parse& p, std::string_view url) {
               TakeEndpointOnce(p);
               p.inv.address = url;
           }},
    Option{"--wsdl", "", Takes::OptionalURL, "",
           [](Parse& p, std::string_view url) {
               TakeEndpointOnce(p);
               p.inv.useWSDL = true;
               // Empty when --wsdl stands alone, which means the default description.
               p.inv.address = url;
           }},
    Option{"--service", "", Takes::Value, "a service name",
           [](Parse& p, std::string_view name) { p.inv.service = name; }},
    Option{"--port", "", Takes::Value, "a port name",
           [](Parse& p, std::string_view name) { p.inv.port = name; }},
    Option{"--cacert", "", Takes::Value, "a file of CA certificates",
           [](Parse& p, std::string_view file) { p.inv.caFile = file; }},
    Option{"--trace", "-v", Takes::Nothing, "",
           [](Parse& p, std::string_view) { p.inv.trace = true; }},
    Option{"--json", "", Takes::Nothing, "", [](Parse& p, std::string_view) { p.inv.json = true; }},
    Option{"--connect-timeout", "", Takes::Value, "SECONDS",
           [](Parse& p, std::string_view v) {
               p.inv.connectTimeout = ParseSeconds("--connect-timeout", v);
           }},
    Option{"--max-time", "", Takes::Value, "SECONDS",
           [](Parse& p, std::string_view v) { p.inv.maxTime = ParseSeconds("--max-time", v); }},
    Option{"--retry", "", Takes::Value, "a number of retries",
           [](Parse& p, std::string_view v) { p.inv.retries = ParseCount("--retry", v); }},
    Option{"--http-user", "", Takes::Value, "a user name",
           [](Parse& p, std::string_view v) { p.inv.httpUser = v; }},
    Option{"--http-password-file", "", Takes::Value, "a file",
           [](Parse& p, std::string_view v) { p.inv.httpPasswordFile = v; }},
    Option{"--proxy-user", "", Takes::Value, "a user name",
           [](Parse& p, std::string_view v) { p.inv.proxyUser = v; }},
    Option{"--proxy-password-file", "", Takes::Value, "a file",
           [](Parse& p, std::string_view v) { p.inv.proxyPasswordFile = v; }},
    Option{"--password-file", "", Takes::Value, "a file",
           [](Parse& p, std::string_view v) { p.inv.passwordFile = v; }},
    Option{"--batch", "", Takes::Value, "a file, or - for standard input",
           [](Parse& p, std::string_view v) { p.inv.batch = std::string(v); }},
    Option{"--keep-going", "", Takes::Nothing, "",
           [](Parse& p, std::string_view) { p.inv.keepGoing = true; }},
    Option{"--journal", "", Takes::Value, "a file",
           [](Parse& p, std::string_view v) { p.inv.journal = v; }},
    Option{"--resend-unknown", "", Takes::InlineValue, "line numbers",
           [](Parse& p, std::string_view v) {
               p.inv.resendUnknown = ParseLineList("--resend-unknown", v);
           }},
    Option{"--skip-unknown", "", Takes::InlineValue, "line numbers",
           [](Parse& p, std::string_view v) {
               p.inv.skipUnknown = ParseLineList("--skip-unknown", v);
           }},
    Option{"--parallel", "", Takes::Value, "a number of connections",
           [](Parse& p, std::string_view v) { p.inv.parallel = ParseParallel(v); }},
    Option{"--list", "", Takes::Nothing, "", [](Parse& p, std::string_view) { p.list = true; }},
    Option{"--no-config", "", Takes::Nothing, "",
           [](Parse& p, std::string_view) { p.inv.noConfig = true; }},
    Option{"--help", "-h", Takes::Nothing, "",
           [](Parse& p, std::string_view) {
               p.inv.command = Command::Help;
               p.done = true;
           }},
    Option{"--version", "-V", Takes::Nothing, "",
           [](Parse& p, std::string_view) {
               p.inv.command = Command::Version;
               p.done = true;
           }},
};

// Exact spellings only, with no abbreviations; the pointer returned stays valid for the whole run.
const Option* FindOption(std::string_view name) {
    const auto it = std::find_if(kOptions.begin(), kOptions.end(), [&](const Option& o) {
        return o.name == name || (!o.alias.empty() && o.alias == name);
    });
    return it == kOptions.end() ? nullptr : &*it;
}

// "--name=value" gives {"--name", "value"}; anything else {arg, nullopt}.
std::pair<std::string_view, std::optional<std::string_view>> SplitOption(std::string_view arg) {
    const auto eq = arg.find('=');
    // The first "=" splits, so the value may hold more of them: "--service=a=b" gives "--service"
    // and "a=b". A short "-h=x" stays whole and is then an unknown option.
    if (!arg.starts_with("--") || eq == std::string_view::npos) return {arg, std::nullopt};
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// A URL, or a file's name: an operation name holds neither "/" nor ".",
// and a NAME=VALUE word starts with a name and "=" (a URL's scheme ends in
// ":", a path's name of a folder in "/").
bool LooksLikeURL(std::string_view arg) {
    const auto eq = arg.find('=');
    if (eq != std::string_view::npos && eq > 0 &&
        std::all_of(arg.begin(), arg.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        })) {
        return false;
    }
    return arg.find_first_of("/.") != std::string_view::npos;
}

std::string UnknownOption(std::string_view arg, std::string_view name) {
    std::vector<std::string_view> names;
    names.reserve(std::size(kOptions));
    for (const Option& o : kOptions) names.push_back(o.name);
    return "unknown option " + std::string(arg) + DidYouMean(name, names);
}

// Reads the option at args[i] and any value it takes, advancing i past them.
void ApplyOption(Parse& p, std::span<const std::string> args, std::size_t& i) {
    const std::string_view arg = args[i];
    const auto [name, inlineValue] = SplitOption(arg);
    const Option* option = FindOption(name);
    if (!option) throw UsageError(UnknownOption(arg, name));
    std::string_view value;
    switch (option->takes) {
        case Takes::Nothing:
            if (inlineValue) throw UsageError("option " + std::string(name) + " takes no value");
            break;
        case Takes::Value:
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            }
            if (value.empty()) {
                throw UsageError(std::string(option->name) + " needs " +
                                 std::string(option->needs));
            }
            break;
        case Takes::InlineValue:
            if (inlineValue) {
                value = *inlineValue;
                if (value.empty()) {
                    throw UsageError(std::string(option->name) + "= needs " +
                                     std::string(option->needs));
                }
            }
            break;
        case Takes::OptionalURL:
            // An operation name never looks like a URL or a file, so it is not taken.
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size() && LooksLikeURL(args[i + 1])) {
                value = args[++i];
            }
            break;
    }
    option->apply(p, value);
}

}  // namespace

// SECONDS as curl takes them: a positive decimal number, a fraction allowed.
std::chrono::milliseconds ParseSeconds(std::string_view option, std::string_view text) {
    // Only digits and dots reach strtod, which by itself would also take "1e3", "inf" or a sign.
    // Any other character zeroes the digit count; like "." or "1.2.3", the text then yields 0 and
    // is refused below.
    std::size_t digits = 0, dots = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++dots;
        } else {
            digits = 0;
            break;
        }
    }
    const double seconds =
        digits > 0 && dots <= 1 ? std::strtod(std::string(text).c_str(), nullptr) : 0;
    if (!(seconds > 0) || seconds > 86400.0 * 365) {
        throw UsageError(std::string(option) + " needs a number of seconds above 0, got '" +
                         std::string(text) + "'");
    }
    // Rounded up so that a tiny limit never becomes zero: 0.0001 s gives 1 ms, .5 gives 500 ms.
    // The upper bound above keeps the product within long long.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

Invocation ParseCommandLine(std::span<const std::string> args) {
    Parse p;
    // Options stand anywhere, before, among or after the operation and its
    // NAME=VALUE words, as with curl; after "--" every word is a word.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size() && !p.done; ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
            break;
        }
        if (!arg.starts_with('-') || arg == "-") {
            words.emplace_back(arg);
            continue;
        }
        ApplyOption(p, args, i);
    }
    if (p.done) return p.inv;

    Invocation& inv = p.inv;
    if ((!inv.service.empty() || !inv.port.empty()) && !inv.useWSDL) {
        throw UsageError("--service and --port choose a port of the --wsdl description");
    }
    const std::span<const std::string> rest(words);
    if (p.list) {
        if (rest.size() > 1) throw UsageError("--list takes at most one operation name");
        inv.command = Command::List;
        if (!rest.empty()) inv.operation = rest.front();
        return inv;
    }
    CheckBatchOptions(inv);
    if (inv.batch) {
        if (!rest.empty()) {
            throw UsageError("--batch takes its operations from the file; " + rest.front() +
                             " cannot follow it");
        }
        return inv;
    }
    if (rest.empty()) {
        throw UsageError("no operation given; " + std::string(ProgramName) +
                         " --help tells how to call one, --list lists them");
    }
    inv.operation = rest.front();
    inv.assignments.assign(rest.begin() + 1, rest.end());
    return inv;
}

}  // namespace korvane::cli
