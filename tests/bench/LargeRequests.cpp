/*
 * Compares what large SOAP requests cost in CPU time, peak memory and, if asked, instructions. For
 * each of three operations RunLargeRequests builds a big argument, starts a server with a canned
 * reply and hands one Side per client to RunScenario. That has InChild fork a child for each
 * measurement, which sends its figures back as one line through a pipe. Instruction counts come
 * first, from a second run of the program under callgrind; its dumps are labelled "scenario/side",
 * the key RunScenario looks them up by.
 */
#include "LargeRequests.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "Callgrind.h"
#include "korvane/SOAP_Velmora.h"
#include "service/xml/XmlWriter.h"

#if KORVANE_BENCH_GSOAP
#include "GsoapSendText.h"
#endif

namespace bench {
namespace {

// calls is the number of timed calls in one child, rounds the number of children per side. With
// the defaults a side makes 3 x (1 warm-up + 1 for memory + 5 timed) = 21 calls in a scenario.
struct Options {
    std::size_t size = 10'000'000;
    std::size_t items = 100'000;
    int calls = 5;
    int rounds = 3;
    bool korvane = true, gsoap = true;
    bool instructions = false;              // count them under callgrind first
    std::map<std::string, double> counted;  // per call, by "scenario/side"
};

Options Parse(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Moves i onto the value it returns, so the loop's own ++i goes on to the next option. An
        // option at the end of the list without its value throws.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
            return args[++i];
        };
        if (args[i] == "--size") {
            o.size = std::stoul(value());
        } else if (args[i] == "--items") {
            o.items = std::stoul(value());
        } else if (args[i] == "--calls") {
            // Zero or negative counts are raised to 1, because Median needs at least one figure.
            o.calls = std::max(1, std::stoi(value()));
        } else if (args[i] == "--rounds") {
            o.rounds = std::max(1, std::stoi(value()));
        } else if (args[i] == "--instructions") {
            o.instructions = true;
        } else if (args[i] == "--side") {
            const std::string& side = value();
            if (side != "all" && side != "korvane" && side != "gsoap")
                throw std::invalid_argument("--side all|korvane|gsoap");
            // Naming one side switches the other off; "all" leaves both on.
            o.korvane = side != "gsoap";
            o.gsoap = side != "korvane";
        } else {
            throw std::invalid_argument("unknown option " + args[i]);
        }
    }
#if !KORVANE_BENCH_GSOAP
    // Without gSOAP, "--side gsoap" has nothing to run and fails, while "all" goes on with the
    // korvane side alone.
    if (!o.korvane) throw std::runtime_error("built without gSOAP");
    o.gsoap = false;
#endif
    return o;
}

// Used at both ends: AnswerOf puts it in the reply and InChild compares each checked result with
// it.
constexpr std::string_view kResult = "OK JobId=1001 Recipients=1";

// The HTTP reply to a call of `operation`, its result kResult.
std::string AnswerOf(std::string_view operation) {
    const std::string op(operation);
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
        op + "Response xmlns=\"" + korvane::soap::EscapeXml(NS_send::ServiceNamespace) + "\"><" +
        op + "Result>" + std::string(kResult) + "</" + op + "Result></" + op +
        "Response></soap:Body></soap:Envelope>";
    // The length is counted in bytes and tells a client on a kept-alive connection where the body
    // ends.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An SMS text of exactly `size` bytes: German sentences (umlauts, a dash,
// an "&" to escape), cut at a sentence and filled up with spaces.
std::string LargeText(std::size_t size) {
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the next letter, "e", is one.
    constexpr std::string_view sentence =
        "Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln \xE2\x80\x93 bis morgen, Anna & Tom! ";
    std::string text;
    text.reserve(size);
    while (text.size() + sentence.size() <= size) text.append(sentence);
    // Only whole sentences are appended, so no multi-byte character is cut. A sentence has 46
    // bytes: a size of 100 gives two of them, 92 bytes, and 8 spaces.
    text.append(size - text.size(), ' ');
    return text;
}

std::vector<std::uint8_t> LargeData(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    // A fixed seed makes every run send the same bytes. The arithmetic wraps at 32 bits, and the
    // top byte is taken because the low bits of such a generator repeat after few steps. The first
    // step gives 1015568748, whose top byte is 60.
    std::uint32_t seed = 1;
    for (auto& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return data;
}

std::vector<std::string> LargeList(std::size_t items) {
    std::vector<std::string> list;
    list.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
        // Starting at 1,000,000 keeps the number at seven digits for up to 9,000,000 items, so the
        // entries are distinct and equally long: the first is "+491701000000", 13 characters.
        const std::string digits = std::to_string(1'000'000 + i);
        list.push_back("+49170" + digits);
    }
    return list;
}

// CPU time of the calling thread only, so waiting for the server's reply is not charged to the
// client.
double ThreadCpuMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 without it.
long StatusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow directly, so a longer field name with the same beginning does not
        // match. strtol skips the blanks before the number and stops at the unit.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

// Takes a copy because it sorts. The list must not be empty; an even count averages the middle
// two, so {4, 1, 3, 2} gives 2.5.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Figures {
    double cpuMs = 0;    // median CPU per large call
    double peakKiB = 0;  // what one large call adds to the resident high-water mark
};

// One side's calls in a child process; the figures come back through a pipe.
// `warmUp` makes a small call, `call` the large one; both check the result.
// Under callgrind, the instructions of the C calls are dumped under `label`.
Figures InChild(const std::string& label, const std::function<std::string()>& warmUp,
                const std::function<std::string()>& call, int calls) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::close(fds[0]);
        // Large enough for either reply: the error text is cut at 200 characters, which makes 207
        // with its prefix and newline.
        char line[256];
        try {
            auto check = [](const std::string& result) {
                if (result != kResult) throw std::runtime_error("result \"" + result + "\"");
            };
            // One-time setup happens on this small request, before the memory baseline is read.
            check(warmUp());
            // Free memory back to the system, so the call's allocations show
            // as new resident pages; the high-water mark from here is what
            // the call adds to what is resident.
            ::malloc_trim(0);
            { std::ofstream("/proc/self/clear_refs") << "5"; }
            // Read after the trim and the reset, so that VmHWM starts out from about this value.
            const long before = StatusKiB("VmRSS");
            // Memory is measured on this one call, ahead of the timed loop, whose repeated calls
            // could reuse memory already resident.
            check(call());
            const long peak = StatusKiB("VmHWM");
            std::vector<double> cpu;
            const bool counting = RUNNING_ON_VALGRIND != 0;
            if (counting) {
                // Collection is off from the start of the run, so the toggle switches it on, and
                // zeroing first drops anything counted earlier. The second toggle, after the loop,
                // keeps the median and the reply out of the dump.
                CALLGRIND_ZERO_STATS;
                CALLGRIND_TOGGLE_COLLECT;
            }
            for (int i = 0; i < calls; ++i) {
                const double t0 = ThreadCpuMillis();
                call();
                cpu.push_back(ThreadCpuMillis() - t0);
            }
            if (counting) {
                CALLGRIND_TOGGLE_COLLECT;
                // The label ends up in the dump's trigger line, where CountUnderCallgrind finds
                // it. The total covers the whole loop, so it is a per-call figure only when calls
                // is 1, as CountInstructions arranges.
                CALLGRIND_DUMP_STATS_AT(label.c_str());
            }
            // A resident size of 8000 KiB before and a high-water mark of 17800 KiB after report
            // 9800; -1 means that one of them could not be read.
            std::snprintf(line, sizeof line, "ok %.3f %ld\n", Median(cpu),
                          before < 0 || peak < 0 ? -1L : peak - before);
        } catch (const std::exception& e) {
            std::snprintf(line, sizeof line, "error %.200s\n", e.what());
        }
        const ssize_t written = ::write(fds[1], line, std::strlen(line));
        ::_exit(written > 0 ? 0 : 1);  // no destructors: the server is the parent's
    }
    ::close(fds[1]);
    std::string reply;
    char buf[256];
    // Reads to end of file, which comes only when no write end is left open: the parent has closed
    // its own above, and the child's goes when it exits. Reading before waitpid also means the
    // child cannot block on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Figures f;
    long peak = 0;
    // "ok 12.345 9800" fills both numbers. An "error" line or an empty reply converts fewer than
    // two, and its text goes into the exception.
    if (std::sscanf(reply.c_str(), "ok %lf %ld", &f.cpuMs, &peak) != 2)
        throw std::runtime_error("the measuring child failed: " +
                                 (reply.empty() ? std::string("no answer") : reply));
    f.peakKiB = static_cast<double>(peak);
    return f;
}

// cpu and peak gain one figure per round. The callables run only in forked children, so what they
// change never reaches the parent.
struct Side {
    const char* name;
    std::function<std::string()> warmUp, call;
    std::vector<double> cpu = {}, peak = {};
};

// One scenario: rounds of each side's child, alternating who goes first.
void RunScenario(const std::string& key, const std::string& title, std::size_t argumentBytes,
                 const Options& o, std::vector<Side>& sides) {
    for (int round = 0; round < o.rounds; ++round) {
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            // With two sides, round 0 runs them in the order 0, 1 and round 1 in the order 1, 0,
            // so neither always profits from going second.
            Side& side = sides[(static_cast<std::size_t>(round) + turn) % sides.size()];
            const Figures f = InChild(key + "/" + side.name, side.warmUp, side.call, o.calls);
            side.cpu.push_back(f.cpuMs);
            side.peak.push_back(f.peakKiB);
        }
    }
    std::printf("%s: %d calls x %d rounds, argument %.1f MiB\n", title.c_str(), o.calls, o.rounds,
                static_cast<double>(argumentBytes) / (1024 * 1024));
    // Empty when nothing was counted for this side, in which case the instruction figures are left
    // out of the report.
    auto instructions = [&](const Side& s) -> std::optional<double> {
        const auto it = o.counted.find(key + "/" + s.name);
        if (it == o.counted.end()) return std::nullopt;
        return it->second;
    };
    // Each figure is the median over the rounds, with the lowest and highest in brackets. Peaks
    // are held in KiB: a median of 19532 for an argument of 10,000,000 bytes prints as 19.07 MiB
    // and 2.00x.
    for (const Side& s : sides) {
        if (const auto n = instructions(s))
            std::printf("  %-8s %.1f M instructions/call\n", s.name, *n / 1e6);
        std::printf(
            "  %-8s CPU %8.2f ms/call (%.2f..%.2f)   peak +%7.2f MiB (%.2f..%.2f) = %.2fx the "
            "argument\n",
            s.name, Median(s.cpu), *std::min_element(s.cpu.begin(), s.cpu.end()),
            *std::max_element(s.cpu.begin(), s.cpu.end()), Median(s.peak) / 1024,
            *std::min_element(s.peak.begin(), s.peak.end()) / 1024,
            *std::max_element(s.peak.begin(), s.peak.end()) / 1024,
            Median(s.peak) * 1024 / static_cast<double>(argumentBytes));
    }
    // Relies on RunLargeRequests adding the korvane side first. A ratio below 1 means that korvane
    // needed less.
    if (sides.size() == 2) {
        const Side& k = sides[0];
        const Side& g = sides[1];
        // The gSOAP peak is taken as at least 1 KiB, so a zero or unreadable one cannot be a
        // divisor.
        std::printf("  korvane  CPU %.2fx gSOAP   peak %.2fx gSOAP's",
                    Median(k.cpu) / Median(g.cpu), Median(k.peak) / std::max(1.0, Median(g.peak)));
        if (instructions(k) && instructions(g))
            std::printf("   instructions %.2fx gSOAP's", *instructions(k) / *instructions(g));
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Runs these scenarios once under callgrind (one call per side) and reads
// the instructions per call from the dumps.
std::map<std::string, double> CountInstructions(const Options& o) {
    const char* side = o.korvane && o.gsoap ? "all" : o.korvane ? "korvane" : "gsoap";
    std::printf("counting instructions under callgrind (one call per side) ...\n");
    // One call and one round give one dump per label, holding exactly one large call.
    // "--instructions" is not passed on, so the inner run does not count again.
    return CountUnderCallgrind({"large", "--size", std::to_string(o.size), "--items",
                                std::to_string(o.items), "--calls", "1", "--rounds", "1", "--side",
                                side});
}

}  // namespace

int RunLargeRequests(const std::vector<std::string>& args, const StartServer& startServer) {
    Options o = Parse(args);
    // Done before any server or proxy exists here. Under valgrind the step is skipped, which keeps
    // a counting run from starting another.
    if (o.instructions && RUNNING_ON_VALGRIND == 0) o.counted = CountInstructions(o);
#if !KORVANE_BENCH_GSOAP
    std::printf("gSOAP absent: korvane-bench was built without it, so no gSOAP side\n");
#endif
    const std::string user = "demo", password = "demo", recipient = "+491701234567";

    {
        std::string text = LargeText(o.size);
        // Must stay up for the whole scenario: the children forked by RunScenario send their
        // requests to this server in the parent.
        const StartedServer server = startServer(AnswerOf("SendText"));
        // Never called in the parent, so each child starts with its own copy of a proxy that has
        // not sent anything yet.
        auto proxy = NS_send::CreateSendSoapProxy(false, server.url);
        std::vector<Side> sides;
        if (o.korvane)
            sides.push_back({"korvane",
                             [&] {
                                 return proxy->SendText(user, password, "Bench", "Korvane",
                                                        recipient, "Hallo", "18", "");
                             },
                             [&] {
                                 return proxy->SendText(user, password, "Bench", "Korvane",
                                                        recipient, text, "18", "");
                             }});
#if KORVANE_BENCH_GSOAP
        // Declared outside the if because the callables hold it by reference until RunScenario is
        // done.
        std::optional<GsoapSendText> gsoap;
        // A named string, since SendTextSwapped swaps its text argument and cannot take a
        // temporary.
        std::string hallo = "Hallo";
        if (o.gsoap) {
            gsoap.emplace(server.url);
            sides.push_back({"gsoap",
                             [&] {
                                 return gsoap->SendTextSwapped(user, password, "Bench", "Korvane",
                                                               recipient, hallo, "18");
                             },
                             [&] {
                                 return gsoap->SendTextSwapped(user, password, "Bench", "Korvane",
                                                               recipient, text, "18");
                             }});
        }
#endif
        RunScenario("SendText",
                    "SendText, SMSText of " + std::to_string(o.size) + " bytes, no date",
                    text.size(), o, sides);
    }
    {
        std::vector<std::uint8_t> data = LargeData(o.size);
        // Ten bytes for the warm-up call; only the large call gets the full data.
        std::vector<std::uint8_t> small(10, 0x42);
        const StartedServer server = startServer(AnswerOf("SendBinData"));
        auto proxy = NS_send::CreateSendSoapProxy(false, server.url);
        std::vector<Side> sides;
        if (o.korvane)
            sides.push_back({"korvane",
                             [&] {
                                 return proxy->SendBinData(user, password, recipient, "Bild", 1, 2,
                                                           small, nullptr);
                             },
                             [&] {
                                 return proxy->SendBinData(user, password, recipient, "Bild", 1, 2,
                                                           data, nullptr);
                             }});
#if KORVANE_BENCH_GSOAP
        std::optional<GsoapSendText> gsoap;
        if (o.gsoap) {
            gsoap.emplace(server.url);
            sides.push_back(
                {"gsoap",
                 [&] { return gsoap->SendBinData(user, password, recipient, "Bild", 1, 2, small); },
                 [&] {
                     return gsoap->SendBinData(user, password, recipient, "Bild", 1, 2, data);
                 }});
        }
#endif
        RunScenario("SendBinData",
                    "SendBinData, " + std::to_string(o.size) + " bytes of data, no date",
                    data.size(), o, sides);
    }
    {
        std::vector<std::string> list = LargeList(o.items);
        // The warm-up list with a single recipient, a variable for the same reason as hallo above:
        // the gSOAP side swaps it in and out.
        std::vector<std::string> one{recipient};
        // Counts the characters of the numbers alone, without string objects or XML tags, so the
        // "x the argument" factor is relative to that. The default 100,000 items make 1,300,000
        // bytes; --size has no influence here.
        std::size_t bytes = 0;
        for (const std::string& item : list) bytes += item.size();
        const StartedServer server = startServer(AnswerOf("Korvane"));
        auto proxy = NS_send::CreateSendSoapProxy(false, server.url);
        std::vector<Side> sides;
        if (o.korvane)
            sides.push_back({"korvane",
                             [&] {
                                 return proxy->Korvane(user, password, "Bench", "Korvane", one,
                                                       "Hallo", 18, nullptr);
                             },
                             [&] {
                                 return proxy->Korvane(user, password, "Bench", "Korvane", list,
                                                       "Hallo", 18, nullptr);
                             }});
#if KORVANE_BENCH_GSOAP
        std::optional<GsoapSendText> gsoap;
        if (o.gsoap) {
            gsoap.emplace(server.url);
            sides.push_back(
                {"gsoap",
                 [&] {
                     return gsoap->Korvane(user, password, "Bench", "Korvane", one, "Hallo", 18);
                 },
                 [&] {
                     return gsoap->Korvane(user, password, "Bench", "Korvane", list, "Hallo", 18);
                 }});
        }
#endif
        RunScenario("Korvane",
                    "Korvane, str[] of " + std::to_string(o.items) + " recipients, no date", bytes,
                    o, sides);
    }
    // Reached only when every child delivered its figures; a failed call or a wrong checked result
    // leaves as an exception instead.
    return 0;
}

}  // namespace bench
