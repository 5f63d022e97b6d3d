/*
 * Turns the command line into an Options value. ReadOptions splits the arguments into names and
 * values, finds the name in kValueOptions and calls the entry's function, which writes into
 * Options or returns a message that ReadOptions throws as UsageError. The two password options are
 * collected apart in PasswordSources, because ChoosePassword can settle between them and the
 * environment only after the last argument is read. A new option with a value needs an entry in
 * the table and a line in UsageText.
 */
#include "tools/sandbox/Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tools/sandbox/common/Numbers.h"
#include "tools/sandbox/rehearsal/Replies.h"

namespace korvane::sandbox {

// The port default and the variable's name are written out by hand here, so a change to
// DefaultPort or PasswordVariable in Options.h must be repeated in this text. The extern
// declaration in that header gives this const object external linkage; without it the name would
// be local to this file.
const std::string_view UsageText =
    "usage: korvane-sandbox [--port N] [--listen ADDRESS[:PORT]] [--host NAME]... "
    "[--api-token-file FILE]\n"
    "                       [--user NAME] [--password WORD | --password-file FILE]\n"
    "                       [--balance EUR] [--db FILE] [--keep N]\n"
    "                       [--latency MS[-MS]] [--fault-rate P] [--drop-rate P] [--status CODE]\n"
    "                       [--inbox-file FILE] [--reply-after MS]\n"
    "       korvane-sandbox --help | --version\n"
    "  A local stand-in for the SMS gateway, on 127.0.0.1 unless --listen says otherwise.\n"
    "  --port N               port to listen on (default 8088; 0 picks a free one)\n"
    "  --listen ADDRESS[:PORT]\n"
    "                         listen on this address (default 127.0.0.1; 0.0.0.0 or [::]\n"
    "                         for every interface); anywhere but 127.0.0.1 and ::1 the API,\n"
    "                         the page and the event stream need the access token\n"
    "  --host NAME            a name clients reach the sandbox by, taken in Host headers\n"
    "                         (again for more; default: the address listened on)\n"
    "  --api-token-file FILE  the access token, the first line of FILE (default: one made\n"
    "                         at start and printed once, when the address needs one)\n"
    "  --user NAME            the account's user name (default demo)\n"
    "  --password WORD        the account's password (default demo); visible to\n"
    "                         every user in ps, so for the demo only\n"
    "  --password-file FILE   read the password from the first line of FILE\n"
    "  --balance EUR          the account's balance (default 100.00 for a new store;\n"
    "                         given, it is set also in a store that holds one)\n"
    "  --db FILE              keep account, jobs and messages in this SQLite file\n"
    "                         (default: in memory, gone when the sandbox stops)\n"
    "  --keep N               keep the newest N messages and jobs (default 1000)\n"
    "  --latency MS[-MS]      wait this long (or between the two) before each SOAP answer\n"
    "  --fault-rate P         answer this share (0 to 1) of SOAP requests with a fault\n"
    "  --drop-rate P          close this share of SOAP connections without an answer\n"
    "  --status CODE          answer every SOAP request with this HTTP status\n"
    "  --inbox-file FILE      put the SMS in FILE (one JSON object a line, as POST\n"
    "                         /api/v1/inbox takes) into the account's inbox at start\n"
    "  --reply-after MS       each recipient answers a sent message MS milliseconds later\n"
    "  -h, --help             show this text\n"
    "  -V, --version          show the version\n"
    "  Without --password or --password-file the password comes from\n"
    "  KORVANE_SANDBOX_PASSWORD when that is set.\n"
    "  Endpoint http://127.0.0.1:PORT/send.asmx, service description ?WSDL,\n"
    "  messages received at http://127.0.0.1:PORT/, JSON API under /api/v1/.\n";

namespace {

// Where the password may come from, as the command line gave them.
struct PasswordSources {
    // Optional rather than a plain string, so that an empty value, as in --password=, still counts
    // as given.
    std::optional<std::string> given;  // --password
    std::optional<std::string> file;   // --password-file
};

// The first line of the file, without its line end.
std::string ReadFirstLine(const std::string& path, std::string_view option) {
    // Binary mode passes the line end through unchanged: of "demo\r\n" getline removes the \n and
    // the ends_with test below removes the \r.
    std::ifstream file(path, std::ios::binary);
    std::string line;
    // Reaching the end of the file is not an error: an empty file makes getline fail with eof set
    // and gives an empty line. A file that cannot be opened, or a read that fails before the end,
    // throws.
    if (!file || (!std::getline(file, line) && !file.eof())) {
        throw UsageError("cannot read " + std::string(option) + " '" + path +
                         "': " + std::strerror(errno));
    }
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

std::string ReadPasswordFile(const std::string& path) {
    return ReadFirstLine(path, "--password-file");
}

// An option that takes a value: it sets its part of the options, or says
// what is wrong with the value.
struct ValueOption {
    std::string_view name;
    // A plain function pointer, so that the table can be constexpr; a lambda used as an entry must
    // therefore not capture. An empty result means the value was taken, a string is the message
    // for the user.
    std::optional<std::string> (*apply)(std::string_view value, Options& options,
                                        PasswordSources& passwords);
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::optional<std::string> SetPort(std::string_view value, Options& options, PasswordSources&) {
    const auto port = ReadNumber<int>(value);
    // 0 passes, since the usage text offers it for picking a free port; -1 and 65536 are refused.
    if (!port || *port < 0 || *port > 65535) return "--port takes 0 to 65535, not " + Quoted(value);
    options.port = *port;
    return std::nullopt;
}

std::optional<std::string> SetBalance(std::string_view value, Options& options, PasswordSources&) {
    const auto balance = ParseEuro(value);
    if (!balance) {
        return "--balance takes an amount in euro such as 100.00, not " + Quoted(value);
    }
    options.account.startBalance = *balance;
    // Records that the balance came from the command line, which the amount alone cannot show:
    // 100.00 may be typed or be the default.
    options.account.setBalance = true;
    return std::nullopt;
}

std::optional<std::string> SetStore(std::string_view value, Options& options, PasswordSources&) {
    if (value.empty()) return "--db needs a file name";
    options.account.storePath = value;
    return std::nullopt;
}

std::optional<std::string> SetKeep(std::string_view value, Options& options, PasswordSources&) {
    const auto keep = ReadNumber<std::size_t>(value);
    if (!keep || *keep < 1 || *keep > 100'000'000) {
        return "--keep takes 1 to 100000000, not " + Quoted(value);
    }
    options.account.keep = *keep;
    return std::nullopt;
}

// The fault options' readers throw FaultInputError with the whole message.
template <class F>
std::optional<std::string> FaultOption(F&& set) {
    // Turns the readers' exception into the returned message that the table's functions use, so
    // both kinds of failure leave ReadOptions as UsageError. The call to set is over before this
    // returns, which is why the lambdas below may capture by reference.
    try {
        set();
    } catch (const FaultInputError& e) {
        return e.what();
    }
    return std::nullopt;
}

// Names are matched whole, so the order of the entries does not matter as long as no name appears
// twice. Lambdas that return both a message and nullopt spell out their return type, because one
// cannot be deduced from differing returns.
constexpr ValueOption kValueOptions[] = {
    {"--port", SetPort},
    {"--balance", SetBalance},
    {"--db", SetStore},
    {"--keep", SetKeep},
    {"--latency",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption([&] { ParseLatency(v, o.faults, "--latency"); });
     }},
    {"--fault-rate",
     [](std::string_view v, Options& o, PasswordSources&) {
         // The assignment happens after ParseRate has returned, so a refused value leaves
         // faultRate as it was.
         return FaultOption([&] { o.faults.faultRate = ParseRate(v, "--fault-rate"); });
     }},
    {"--drop-rate",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption([&] { o.faults.dropRate = ParseRate(v, "--drop-rate"); });
     }},
    {"--status",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption([&] { o.faults.status = ParseStatus(v, "--status"); });
     }},
    {"--inbox-file",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         if (v.empty()) return "--inbox-file needs a file name";
         o.inboxFile = v;
         return std::nullopt;
     }},
    {"--reply-after",
     [](std::string_view v, Options& o, PasswordSources&) {
         return FaultOption([&] { o.replyAfter = ParseReplyAfter(v, "--reply-after"); });
     }},
    {"--listen",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         const auto listen = ParseListenAddress(v);
         if (!listen) {
             return "--listen takes an IP address with an optional port (127.0.0.1, "
                    "0.0.0.0:8088, [::1]:8088), not " +
                    Quoted(v);
         }
         o.access.listen = listen->address;
         if (listen->port) o.port = *listen->port;
         return std::nullopt;
     }},
    {"--host",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         const bool plain =
             !v.empty() && v.size() <= 253 && std::all_of(v.begin(), v.end(), [](char c) {
                 // The cast matters because isalnum is undefined for a negative char other than
                 // EOF, and a byte above 127 can be one. The colon lets ::1 through, but the
                 // brackets of [::1] are refused here, unlike in --listen.
                 return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                        c == ':';
             });
         if (!plain) return "--host takes a host name or address, not " + Quoted(v);
         o.access.hosts.emplace_back(v);
         return std::nullopt;
     }},
    {"--api-token-file",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         // This can fail in two ways: ReadFirstLine throws UsageError itself when the file cannot
         // be read, while a token of fewer than 16 characters comes back as a message. That
         // message leaves out the token, so the secret is not printed.
         o.access.token = ReadFirstLine(std::string(v), "--api-token-file");
         if (o.access.token.size() < 16) {
             return "--api-token-file: the token (the file's first line) must have 16 characters "
                    "or more";
         }
         return std::nullopt;
     }},
    {"--user",
     [](std::string_view v, Options& o, PasswordSources&) -> std::optional<std::string> {
         o.account.user = v;
         return std::nullopt;
     }},
    {"--password",
     [](std::string_view v, Options&, PasswordSources& p) -> std::optional<std::string> {
         // Kept but not yet applied: a repeated --password replaces the earlier one, and the
         // choice waits until it is known whether --password-file was given too.
         p.given = v;
         return std::nullopt;
     }},
    {"--password-file",
     [](std::string_view v, Options&, PasswordSources& p) -> std::optional<std::string> {
         p.file = v;
         return std::nullopt;
     }},
};

// The password from --password, --password-file or the environment, in
// that order; nothing when none gives one.
std::optional<std::string> ChoosePassword(
    const PasswordSources& passwords, const std::function<const char*(const char*)>& environment) {
    // Tested before the file is opened, so the conflict is reported even when the file cannot be
    // read.
    if (passwords.given && passwords.file) {
        throw UsageError("--password and --password-file exclude each other");
    }
    if (passwords.file) return ReadPasswordFile(*passwords.file);
    if (passwords.given) return passwords.given;
    // Null means the variable is not set; one set to an empty string is taken as an empty
    // password.
    if (const char* fromEnvironment = environment(PasswordVariable)) return fromEnvironment;
    return std::nullopt;
}

}  // namespace

// The callable in `environment` must not be empty when neither password option is given, because
// calling an empty std::function throws.
Options ReadOptions(const std::vector<std::string_view>& args,
                    const std::function<const char*(const char*)>& environment) {
    Options options;
    PasswordSources passwords;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            // Reading goes on after --help and --version, so a bad option later in the line still
            // ends in UsageError.
            options.help = true;
            continue;
        }
        if (arg == "--version" || arg == "-V") {
            options.version = true;
            continue;
        }
        std::string_view value;
        // The split is at the first equals sign: --password=a=b gives the name --password and the
        // value a=b. With --user= the value is empty and the next argument is left alone.
        if (auto eq = arg.find('='); eq != std::string_view::npos && arg.starts_with("--")) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, and the loop then skips it: in
            // --user --help the word --help becomes the user name.
            value = args[++i];
        } else {
            throw UsageError(std::string(arg) + " needs a value");
        }
        const auto* option = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                          [&](const ValueOption& o) { return o.name == arg; });
        if (option == std::end(kValueOptions)) {
            throw UsageError("unknown option '" + std::string(arg) + "'");
        }
        if (const auto problem = option->apply(value, options, passwords))
            throw UsageError(*problem);
    }
    // When no source gives a password, the one AccountSettings starts with stays.
    if (auto password = ChoosePassword(passwords, environment))
        options.account.password = *password;
    return options;
}

}  // namespace korvane::sandbox
