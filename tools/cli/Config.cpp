/*
 * Settles the options of one call by filling only what is still open, so the order of the steps is
 * the order of priority: the parsed arguments, then the environment, then the config file.
 * LoadInvocation drives this. It takes the file's path from ConfigPath, checks owner, mode and
 * size, and hands the text to ApplyConfig, which looks up each line in a table of setters. Local
 * files named by the merged result are checked last, and commands other than a call return right
 * after parsing.
 */
#include "tools/cli/Config.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "service/soap/WSDLReader.h"
#include "service/text/Text.h"
#include "tools/cli/LocalFiles.h"
#include "tools/cli/NearMiss.h"

namespace korvane::cli {
namespace {

// One row of the settings table: the name as written in the config file and the function that
// stores its value. The plain function pointer fits the captureless lambdas and lets the table be
// constexpr. A new setting needs a row there and, if it names a file, a name that IsFileSetting
// recognises.
struct Setting {
    std::string_view name;
    void (*apply)(Invocation& inv, const std::string& value);
};

// A file named in the config, relative to its folder.
std::string FileNear(const std::string& configPath, const std::string& value) {
    const std::filesystem::path file(value);
    // With the config file /etc/k/a.conf, "pw" becomes /etc/k/pw, while /run/pw stays as it is.
    // Unresolved, a relative name would depend on the folder the program is started in.
    if (file.is_absolute()) return value;
    return (std::filesystem::path(configPath).parent_path() / file).string();
}

void SetIfEmpty(std::string& field, const std::string& value) {
    if (field.empty()) field = value;
}

// Each fills its field only where the command line left it open.
constexpr std::array kSettings{
    Setting{"endpoint",
            [](Invocation& inv, const std::string& v) {
                // --endpoint or --wsdl on the command line, or KORVANE_ENDPOINT, win.
                if (inv.address.empty() && !inv.useWSDL) inv.address = v;
            }},
    Setting{"cacert", [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.caFile, v); }},
    Setting{"user", [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.user, v); }},
    Setting{"password-file",
            [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.passwordFile, v); }},
    Setting{"http-user",
            [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.httpUser, v); }},
    Setting{"http-password-file",
            [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.httpPasswordFile, v); }},
    Setting{"proxy-user",
            [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.proxyUser, v); }},
    Setting{"proxy-password-file",
            [](Invocation& inv, const std::string& v) { SetIfEmpty(inv.proxyPasswordFile, v); }},
    Setting{"connect-timeout",
            [](Invocation& inv, const std::string& v) {
                // Parsed before the field is looked at, so a malformed number is refused even when
                // the command line already gave this timeout.
                const auto seconds = ParseSeconds("connect-timeout", v);
                if (!inv.connectTimeout) inv.connectTimeout = seconds;
            }},
    Setting{"max-time",
            [](Invocation& inv, const std::string& v) {
                const auto seconds = ParseSeconds("max-time", v);
                if (!inv.maxTime) inv.maxTime = seconds;
            }},
};

bool IsFileSetting(std::string_view name) { return name == "cacert" || name.ends_with("-file"); }

// The \r matters for files with Windows line ends: lines are split at \n alone, so it would
// otherwise stay on the end of the value.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// A setting given twice keeps its first value, because the setters leave a filled field alone.
// When a line is refused, the settings above it have already been stored in inv.
void ApplyConfig(Invocation& inv, std::string_view text, const std::string& path) {
    const std::string where = "config file '" + korvane::soap::EscapeControlChars(path) + "'";
    // A password file for --http-user or --proxy-user is used only where a
    // user for it is given, on the command line or here: a config file may
    // name one for the calls that need it without breaking the others.
    const bool httpFileGiven = !inv.httpPasswordFile.empty();
    // Both flags are taken before the loop because the setters write to the same fields;
    // afterwards a file from the command line could not be told from one named here.
    const bool proxyFileGiven = !inv.proxyPasswordFile.empty();
    long number = 0;
    for (std::size_t pos = 0; pos <= text.size();) {
        auto end = text.find('\n', pos);
        // A last line without a newline is still read; pos then steps past the text's size, which
        // ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        if (line.empty() || line.starts_with('#')) continue;
        // For "user = anna" the name ends at index 4, the rest " = anna" loses its blanks and one
        // "=", and trimming leaves "anna". Only one separator is dropped, so "user=a=b" gives the
        // value "a=b".
        const auto nameEnd = line.find_first_of(" \t=:");
        const std::string name = line.substr(0, nameEnd);
        std::string value;
        if (nameEnd != std::string::npos) {
            std::string_view rest = std::string_view(line).substr(nameEnd);
            rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
            if (rest.starts_with('=') || rest.starts_with(':')) rest.remove_prefix(1);
            value = Trimmed(rest);
        }
        const std::string at = where + ", line " + std::to_string(number) + ": ";
        const auto setting = std::find_if(kSettings.begin(), kSettings.end(),
                                          [&](const Setting& s) { return s.name == name; });
        if (setting == kSettings.end()) {
            std::vector<std::string_view> names;
            names.reserve(std::size(kSettings));
            for (const Setting& s : kSettings) names.push_back(s.name);
            throw UsageError(at + "unknown setting '" + korvane::soap::EscapeControlChars(name) +
                             "'" + DidYouMean(name, names));
        }
        // An empty string in a field means "not given", so storing one would silently do nothing.
        if (value.empty()) throw UsageError(at + name + " needs a value");
        try {
            setting->apply(inv, IsFileSetting(name) ? FileNear(path, value) : value);
        } catch (const UsageError& e) {
            throw UsageError(at + e.what());
        }
    }
    // Decided after the loop, so a user may stand below its password file in the config.
    if (!httpFileGiven && inv.httpUser.empty()) inv.httpPasswordFile.clear();
    if (!proxyFileGiven && inv.proxyUser.empty()) inv.proxyPasswordFile.clear();
}

std::string ConfigPath(const Environment& environment, bool& required) {
    required = false;
    if (const char* named = environment("KORVANE_CONFIG"); named && *named) {
        required = true;
        return named;
    }
    constexpr const char* kFile = "korvane/korvane-cli.conf";
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, as the XDG specification asks.
    if (const char* xdg = environment("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        return std::string(xdg) + "/" + kFile;
    }
    if (const char* home = environment("HOME"); home && *home) {
        return std::string(home) + "/.config/" + kFile;
    }
    return {};
}

Invocation LoadInvocation(std::span<const std::string> args, const Environment& environment) {
    Invocation inv = ParseCommandLine(args);
    if (inv.command != Command::Call) return inv;

    if (const char* user = environment("KORVANE_USER"); user && *user) SetIfEmpty(inv.user, user);
    // With --wsdl the address may be empty and then means the default description; the useWSDL
    // test keeps the endpoint from being taken for its location.
    if (const char* endpoint = environment("KORVANE_ENDPOINT");
        endpoint && *endpoint && inv.address.empty() && !inv.useWSDL) {
        inv.address = endpoint;
    }
    bool required = false;
    const std::string path = inv.noConfig ? std::string() : ConfigPath(environment, required);
    // A default path that does not exist is passed over, while one named by KORVANE_CONFIG goes on
    // to be opened regardless. Other errors, such as EACCES on a folder, are not mistaken for a
    // missing file.
    if (!path.empty() && (required || ::access(path.c_str(), F_OK) == 0 || errno != ENOENT)) {
        RegularFile file(path, "config file");
        if (file.Owner() != ::geteuid()) {
            throw UsageError("config file '" + korvane::soap::EscapeControlChars(path) +
                             "' is refused: it belongs to another user");
        }
        if (file.OthersMayWrite()) {
            throw UsageError("config file '" + korvane::soap::EscapeControlChars(path) +
                             "' is refused: others may change it (chmod go-w)");
        }
        // One byte more than the limit is asked for: 65537 bytes coming back show that the file is
        // too large, while one of exactly 65536 passes.
        std::string text = file.Read(MaxConfigFileSize.bytes + 1);
        if (text.size() > MaxConfigFileSize.bytes) {
            throw UsageError("config file '" + korvane::soap::EscapeControlChars(path) +
                             "' is larger than 64 KiB");
        }
        ApplyConfig(inv, text, path);
    }

    // The service library reads a local description itself, and libcurl
    // the CA file, after the command line is done with; a FIFO (whose
    // opening would wait for a writer) or a device is a usage error here.
    if (!inv.caFile.empty()) RequireRegularFile(inv.caFile, "--cacert");
    if (inv.useWSDL && !inv.address.empty()) {
        if (const auto file = korvane::soap::LocalWSDLPath(inv.address)) {
            RequireRegularFile(*file, "--wsdl");
        }
    }
    return inv;
}

}  // namespace korvane::cli
