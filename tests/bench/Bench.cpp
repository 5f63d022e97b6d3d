// korvane-bench: how fast one call is, against its floor.
//
//   korvane-bench client [--calls N] [--rounds R] [--size BYTES]
//                        [--side all|korvane|raw|gsoap] [--instructions]
//   korvane-bench load URL|self [--connections 1,50] [--seconds S] [--get]
//                     [--server-pid PID]
//   korvane-bench answers [--sizes 1K,64K,1M,8M,60M] [--rounds R]
//   korvane-bench large [--size BYTES] [--items N] [--calls C] [--rounds R]
//                       [--side all|korvane|gsoap] [--instructions]
//
// large: requests of 10 MB beside gSOAP, see LargeRequests.h.
//
// client: against a server in this process that answers every POST with one
// fixed SendText answer (loopback, keep-alive), runs N calls of SendText
// through the service library and, in the same round, the same N posts of
// the same bytes through raw libcurl (one handle, options set once, the
// prebuilt body). Four scenarios: one proxy for all calls, the transport
// alone posting the prebuilt body, a new proxy per call (raw: a new handle
// per call), and one proxy with a result of --size bytes. Rounds are
// interleaved; the medians and the spread (min..max) of client CPU per call
// (this thread's CPU time, the server's threads not counted) and of calls
// per second are printed with the ratio to raw libcurl, then the peak RSS.
// In the one-proxy scenario a third side, when gSOAP was found at build
// time, makes the same calls through a gSOAP client generated from the
// service description (one proxy, one keep-alive connection), with its
// ratio to raw libcurl and ours to it.
// Beside them, the allocations per call (malloc, calloc and realloc on the
// calling thread, counted by the hooks below). With --instructions the same
// scenarios first run once more under callgrind (valgrind must be
// installed), counting only inside the measured loops, and the instructions
// per call are printed with the times: they stay the same from run to run on
// a shared machine, where times do not.
//
// answers: one proxy reads SendText answers whose result is 1 KiB to 60 MiB
// (Content-Length known) from the in-process server, beside raw libcurl
// (one handle, libcurl's default receive buffer, the body appended to a
// string); per size the wall time and CPU per call, ms per MiB, the ratio to
// raw libcurl and the recv() calls per call. Beside them raw libcurl with a
// fresh answer string per call (reserved from the Content-Length): it pays
// for the fresh memory that a caller keeping its answer needs, as a proxy
// does. Then the call's own peak memory (the most the calling thread held in
// allocated blocks during one call, beyond what it held before) beside the
// answer's size, and how ms per MiB grows from the smallest size of 1 MiB or
// more to the largest.
//
// load: posts a SendText request to URL ("self": the in-process server)
// from 1 and from 50 keep-alive connections (one thread each) for S seconds
// and prints successful sends per second and their latency percentiles,
// with the failures beside them (SOAP faults, other HTTP statuses, dropped
// connections); it exits 1 when any send failed. Against korvane-sandbox,
// start it with a balance the run cannot use up (--balance 100000000).
// --get gets the URL instead (a listing of the sandbox's API); --server-pid
// adds the CPU time that process used per successful answer (from
// /proc/PID/stat, so in clock ticks: runs of a few seconds). tests/bench/
// sandbox.sh runs it against the sandbox beside nginx.
// The receive counter below defines recv(), which the fortified C headers
// also define inline.
#undef _FORTIFY_SOURCE
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Callgrind.h"
#include "LargeRequests.h"
#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "service/ServiceConfig.h"
#include "service/http/HTTPReqResp.h"
#include "service/soap/HTTPRIO.h"
#include "service/xml/XmlWriter.h"

#if KORVANE_BENCH_GSOAP
#include "GsoapSendText.h"
#endif

// Allocations of the calling thread, counted on the way to glibc's
// allocator (operator new ends up here too). Left out of a sanitizer build,
// whose allocator is its own.
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_BENCH_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_BENCH_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KORVANE_BENCH_COUNT_ALLOCATIONS
#define KORVANE_BENCH_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local std::size_t tAllocations = 0;
// Bytes the calling thread holds in blocks it allocated (as the allocator
// sized them), and the most it held since the last PeakFrom: a call's own
// peak memory. A block freed on another thread than its own is counted
// off there; the calls measured allocate and free on their own thread.
// Counted only while tCountHeld is set (the answers scenario), so that the
// instructions of the other scenarios stay as they were.
thread_local bool tCountHeld = false;
thread_local long long tHeldBytes = 0;
thread_local long long tPeakBytes = 0;
}  // namespace

#if KORVANE_BENCH_COUNT_ALLOCATIONS
extern "C" {
// glibc's own entry points behind malloc, which the counting versions call.
// NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
// NOLINTEND(bugprone-reserved-identifier)
}
namespace {
void Held(void* block, long long sign) {
    if (!block || !tCountHeld) return;
    tHeldBytes += sign * static_cast<long long>(::malloc_usable_size(block));
    if (tHeldBytes > tPeakBytes) tPeakBytes = tHeldBytes;
}
}  // namespace
extern "C" {
void* malloc(std::size_t size) {
    ++tAllocations;
    void* block = __libc_malloc(size);
    Held(block, 1);
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    ++tAllocations;
    void* block = __libc_calloc(count, size);
    Held(block, 1);
    return block;
}
void* realloc(void* block, std::size_t size) {
    ++tAllocations;
    Held(block, -1);
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the block as it was.
    Held(moved ? moved : (size ? block : nullptr), 1);
    return moved;
}
void free(void* block) {
    Held(block, -1);
    __libc_free(block);
}
}
#endif

namespace {
// Starts a new peak from what the thread holds now.
long long PeakFrom() {
    tPeakBytes = tHeldBytes;
    return tHeldBytes;
}
// What the thread held at most since PeakFrom returned `base`, beyond it.
double PeakMiBSince(long long base) { return static_cast<double>(tPeakBytes - base) / (1 << 20); }
}  // namespace

// recv() calls of the calling thread (libcurl reads a socket with recv).
namespace {
thread_local std::size_t tReceives = 0;
}  // namespace
#if KORVANE_BENCH_COUNT_ALLOCATIONS
extern "C" ssize_t recv(int fd, void* buffer, std::size_t size, int flags) {
    ++tReceives;
    return ::recvfrom(fd, buffer, size, flags, nullptr, nullptr);
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A minimal HTTP/1.1 server: one thread per connection, each request read
// up to its Content-Length body and answered with the same bytes.
class FixedServer {
  public:
    explicit FixedServer(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
            ::listen(listener_, 128) ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len))
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~FixedServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        // Workers are detached (a run makes thousands of connections); wait
        // for the last one to leave.
        while (active_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(listener_);
    }
    FixedServer(const FixedServer&) = delete;
    FixedServer& operator=(const FixedServer&) = delete;

    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/send.asmx"; }
    // The first request's body, as the client sent it.
    std::string FirstBody() {
        std::lock_guard lock(mutex_);
        return firstBody_;
    }

  private:
    void Accept() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stopping_) return;
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            ++active_;
            std::thread([this, fd] {
                Serve(fd);
                --active_;
            }).detach();
        }
    }
    void Serve(int fd) {
        std::string buf;
        char chunk[65536];
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return Close(fd);
                buf.append(chunk, static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            for (const char* field : {"Content-Length:", "content-length:"}) {
                const auto at = buf.find(field);
                if (at != std::string::npos && at < headEnd)
                    length = std::strtoul(buf.c_str() + at + std::strlen(field), nullptr, 10);
            }
            while (buf.size() < headEnd + 4 + length) {
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) return Close(fd);
                buf.append(chunk, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex_);
                if (firstBody_.empty()) firstBody_ = buf.substr(headEnd + 4, length);
            }
            buf.erase(0, headEnd + 4 + length);
            std::string_view out = reply_;
            while (!out.empty()) {
                const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                if (n <= 0) return Close(fd);
                out.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    }
    void Close(int fd) {
        std::lock_guard lock(mutex_);
        connections_.erase(std::remove(connections_.begin(), connections_.end(), fd),
                           connections_.end());
        ::close(fd);
    }

    std::string reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> connections_;
    std::atomic<int> active_{0};
    std::string firstBody_;
    std::thread acceptor_;
};

// The whole HTTP reply carrying `result` (plain text, no markup), built in
// one string so a large result is held once.
std::string AnswerWith(std::string_view result, std::size_t repeat = 1) {
    const std::string open =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<SendTextResponse xmlns=\"" +
        korvane::soap::EscapeXml(NS_send::ServiceNamespace) + "\"><SendTextResult>";
    const std::string close = "</SendTextResult></SendTextResponse></soap:Body></soap:Envelope>";
    const std::size_t length = open.size() + result.size() * repeat + close.size();
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
        std::to_string(length) + "\r\n\r\n";
    reply.reserve(reply.size() + length);
    reply += open;
    for (std::size_t i = 0; i < repeat; ++i) reply += result;
    reply += close;
    return reply;
}

std::string CallSendText(NS_send::SendSoap& proxy) {
    return proxy.SendText("demo", "demo", "Bench", "Korvane", "+491701234567",
                          "Hallo & willkommen <3", "18", "");
}

#if KORVANE_BENCH_GSOAP
// The same values through gSOAP.
std::string CallSendText(GsoapSendText& proxy) {
    return proxy.SendText("demo", "demo", "Bench", "Korvane", "+491701234567",
                          "Hallo & willkommen <3", "18", "");
}
#endif

double ThreadCpuMicros() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Sample {
    double cpuMicrosPerCall = 0;
    double callsPerSecond = 0;
    double allocationsPerCall = 0;
};

// Runs the calls. Under callgrind, instructions are counted in the loop
// only and dumped under `label`, for the parent run to read.
Sample Measure(const std::string& label, int calls, const std::function<void()>& call) {
    const bool counting = RUNNING_ON_VALGRIND != 0;
    if (counting) {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
    }
    const std::size_t allocations0 = tAllocations;
    const double cpu0 = ThreadCpuMicros();
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = ThreadCpuMicros() - cpu0;
    const std::size_t allocations = tAllocations - allocations0;
    if (counting) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
    return {cpu / calls, calls / wall, static_cast<double>(allocations) / calls};
}

// Instructions per call by "scenario/side", from a run under callgrind.
using InstructionCounts = std::map<std::string, double>;

// Raw libcurl as the floor: the same headers and body, options set once.
class RawPoster {
  public:
    // freshAnswer: each answer goes to a string of its own, reserved from
    // the Content-Length, as a caller that keeps the answer needs; otherwise
    // one string is reused for all of them.
    RawPoster(const std::string& url, const std::string& action, std::string body,
              bool freshAnswer = false)
        : body_(std::move(body)), fresh_(freshAnswer) {
        curl_ = curl_easy_init();
        for (const std::string& h : {"SOAPAction: \"" + action + "\"",
                                     std::string("Content-Type: text/xml; charset=\"utf-8\""),
                                     std::string("Accept: text/xml"), std::string("Expect:")})
            headers_ = curl_slist_append(headers_, h.c_str());
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, "Korvane/" KORVANE_VERSION);  // as the transport
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &RawPoster::OnBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    }
    ~RawPoster() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }
    RawPoster(const RawPoster&) = delete;
    RawPoster& operator=(const RawPoster&) = delete;

    // GET instead of the post (a listing of the sandbox's API).
    void UseGet() {
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }

    void Post() {
        if (Send() == Outcome::Dropped) throw std::runtime_error("raw libcurl failed");
    }

    // How one post ended: a SOAP answer that is no fault; a fault (HTTP 500
    // or a Fault element); another HTTP status; no answer at all.
    enum class Outcome { Ok, Fault, HttpError, Dropped };

    Outcome Send() {
        if (fresh_) {
            answer_ = std::string();
        } else {
            answer_.clear();
        }
        if (curl_easy_perform(curl_) != CURLE_OK) return Outcome::Dropped;
        const long status = Status();
        if (status == 500) return Outcome::Fault;
        if (status != 200) return Outcome::HttpError;
        // A fault element in a 200 answer: the name with any prefix.
        return answer_.find("Fault>") != std::string::npos ? Outcome::Fault : Outcome::Ok;
    }

    long Status() const {
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

  private:
    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<RawPoster*>(user);
        if (self->fresh_ && self->answer_.empty()) {
            curl_off_t length = -1;
            curl_easy_getinfo(self->curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0) self->answer_.reserve(static_cast<std::size_t>(length));
        }
        self->answer_.append(data, size * count);
        return size * count;
    }
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
    bool fresh_ = false;
    std::string answer_;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::vector<double> cpu, rate, allocations;
    void Add(const Sample& s) {
        cpu.push_back(s.cpuMicrosPerCall);
        rate.push_back(s.callsPerSecond);
        allocations.push_back(s.allocationsPerCall);
    }
};

void PrintRow(const char* what, const Series& s, std::optional<double> instructions) {
    if (s.cpu.empty()) return;
    std::printf(
        "  %-8s CPU %8.1f us/call (%.1f..%.1f)   %9.0f calls/s (%.0f..%.0f)   %5.1f mallocs/call",
        what, Median(s.cpu), *std::min_element(s.cpu.begin(), s.cpu.end()),
        *std::max_element(s.cpu.begin(), s.cpu.end()), Median(s.rate),
        *std::min_element(s.rate.begin(), s.rate.end()),
        *std::max_element(s.rate.begin(), s.rate.end()), Median(s.allocations));
    if (instructions) std::printf("   %9.0f instructions/call", *instructions);
    std::printf("\n");
}

long PeakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct ClientOptions {
    int calls = 2000;
    int rounds = 7;
    std::size_t size = 1024 * 1024;
    bool korvane = true, raw = true, gsoap = true;
    bool instructions = false;  // count instructions under callgrind first
    InstructionCounts counted;  // what that run counted
};

std::optional<double> Counted(const ClientOptions& o, const std::string& label) {
    const auto it = o.counted.find(label);
    if (it == o.counted.end()) return std::nullopt;
    return it->second;
}

using MakeCall = std::function<std::function<void()>()>;

// One row of ratios: `a` against the yardstick `b`.
void PrintRatio(const char* what, const Series& a, std::optional<double> ia, const Series& b,
                std::optional<double> ib, const char* yardstick) {
    if (a.cpu.empty() || b.cpu.empty()) return;
    std::printf("  %-8s CPU %.2fx %s   calls/s %.2fx %s", what, Median(a.cpu) / Median(b.cpu),
                yardstick, Median(a.rate) / Median(b.rate), yardstick);
    if (ia && ib) std::printf("   instructions %.3fx %s", *ia / *ib, yardstick);
    std::printf("\n");
}

// One scenario: rounds of Korvane, raw libcurl and (where given) gSOAP,
// interleaved.
void RunScenario(const char* title, const ClientOptions& o, int calls, const MakeCall& korvane,
                 const MakeCall& raw, const MakeCall& gsoap = {}) {
    Series k, r, g;
    const long before = PeakRssKiB();
    // The label gives each "calls" its own figure: "result of N bytes/korvane".
    const std::string labelK = std::string(title) + "/korvane",
                      labelR = std::string(title) + "/raw", labelG = std::string(title) + "/gsoap";
    struct Side {
        Series& series;
        const std::string& label;
        const MakeCall& make;
    };
    std::vector<Side> sides;
    if (o.korvane) sides.push_back({k, labelK, korvane});
    if (o.raw) sides.push_back({r, labelR, raw});
    if (o.gsoap && gsoap) sides.push_back({g, labelG, gsoap});
    for (int round = 0; round < o.rounds; ++round) {
        // Rotate who goes first, so none always runs on a warm cache.
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            const Side& side = sides[(static_cast<std::size_t>(round) + turn) % sides.size()];
            side.series.Add(Measure(side.label, calls, side.make()));
        }
    }
    std::printf("%s: %d calls x %d rounds\n", title, calls, o.rounds);
    const std::optional<double> ik = Counted(o, labelK), ir = Counted(o, labelR),
                                ig = Counted(o, labelG);
    PrintRow("korvane", k, ik);
    PrintRow("libcurl", r, ir);
    PrintRow("gsoap", g, ig);
    PrintRatio("ratio", k, ik, r, ir, "raw libcurl");
    PrintRatio("gsoap", g, ig, r, ir, "raw libcurl");
    PrintRatio("korvane", k, ik, g, ig, "gSOAP");
    std::printf("  peak RSS %.1f MiB before these calls, %.1f MiB after\n", before / 1024.0,
                PeakRssKiB() / 1024.0);
}

// Runs this program's client scenarios once under callgrind and reads the
// instructions per call of each ("title/side") from its dumps.
InstructionCounts CountInstructions(const ClientOptions& o) {
    const char* side = o.korvane && o.raw ? "all" : o.korvane ? "korvane" : o.raw ? "raw" : "gsoap";
    std::printf("counting instructions under callgrind (%d calls per scenario) ...\n", o.calls);
    return bench::CountUnderCallgrind({"client", "--calls", std::to_string(o.calls), "--rounds",
                                       "1", "--size", std::to_string(o.size), "--side", side});
}

// The calls each scenario makes, which divide a dump's total.
int ScenarioCalls(const std::string& label, const ClientOptions& o) {
    if (label.starts_with("new proxy per call/")) return std::max(1, o.calls / 4);
    if (label.starts_with("result of "))
        return std::max(1, static_cast<int>(o.calls / (1 + o.size / 4096)));
    return o.calls;
}

// A side's first call, before the rounds: its result must be the answer's.
void CheckResult(const char* side, const std::string& got, const std::string& expected) {
    if (got != expected)
        throw std::runtime_error(std::string(side) + " read the result \"" + got +
                                 "\", the answer holds \"" + expected + "\"");
}

int Client(const ClientOptions& o) {
    const std::string action = std::string(NS_send::ServiceNamespace) + "/SendText";
#if !KORVANE_BENCH_GSOAP
    std::printf(
        "gSOAP absent: korvane-bench was built without it (Debian: gsoap, "
        "libgsoap-dev), so no gSOAP side\n");
#endif
    {
        const std::string result = "OK JobId=1001 Recipients=1 Cost=0.09 Balance=99.91";
        FixedServer server(AnswerWith(result));
        const std::string url = server.URL();
        auto proxy = NS_send::CreateSendSoapProxy(false, url);
        // Also records the body raw libcurl posts.
        CheckResult("korvane", CallSendText(*proxy), result);
        const std::string body = server.FirstBody();
        RawPoster poster(url, action, body);

        MakeCall gsoapSide;
#if KORVANE_BENCH_GSOAP
        std::optional<GsoapSendText> gsoap;
        if (o.gsoap) {
            gsoap.emplace(url);
            CheckResult("gSOAP", CallSendText(*gsoap), result);
            gsoapSide = [&] { return std::function<void()>([&] { CallSendText(*gsoap); }); };
        }
#endif
        RunScenario(
            "one proxy", o, o.calls,
            [&] { return std::function<void()>([&] { CallSendText(*proxy); }); },
            [&] { return std::function<void()>([&] { poster.Post(); }); }, gsoapSide);
        // The transport alone, posting the prebuilt body: what the proxy's
        // envelope writer and answer reader add shows against the row above.
        korvane::soap::THTTPReqResp transport;
        const std::vector<std::string> headers = korvane::soap::SoapRequestHeaders(action, true);
        RunScenario(
            "transport alone", o, o.calls,
            [&] { return std::function<void()>([&] { transport.Post(url, headers, body); }); },
            [&] { return std::function<void()>([&] { poster.Post(); }); });
        RunScenario(
            "new proxy per call", o, std::max(1, o.calls / 4),
            [&] {
                return std::function<void()>(
                    [&] { CallSendText(*NS_send::CreateSendSoapProxy(false, url)); });
            },
            [&] { return std::function<void()>([&] { RawPoster(url, action, body).Post(); }); });
    }
    FixedServer big(AnswerWith("x", o.size));
    std::printf("peak RSS %.1f MiB with the server's %zu-byte reply built, before any call\n",
                PeakRssKiB() / 1024.0, o.size);
    auto proxy = NS_send::CreateSendSoapProxy(false, big.URL(), {.maxAnswerSize = {o.size + 4096}});
    CallSendText(*proxy);
    RawPoster poster(big.URL(), action, big.FirstBody());
    const int calls = std::max(1, static_cast<int>(o.calls / (1 + o.size / 4096)));
    const std::string title = "result of " + std::to_string(o.size) + " bytes";
    RunScenario(
        title.c_str(), o, calls,
        [&] { return std::function<void()>([&] { CallSendText(*proxy); }); },
        [&] { return std::function<void()>([&] { poster.Post(); }); });
    return 0;
}

// "1K", "60M", "4096": a size in bytes (K and M are binary).
std::size_t ParseSize(const std::string& text) {
    std::size_t end = 0;
    const std::size_t n = std::stoul(text, &end);
    if (end == text.size()) return n;
    if (end + 1 == text.size() && (text[end] == 'K' || text[end] == 'k')) return n << 10;
    if (end + 1 == text.size() && (text[end] == 'M' || text[end] == 'm')) return n << 20;
    throw std::runtime_error("not a size: " + text);
}

int Answers(const std::vector<std::size_t>& sizes, int rounds) {
    const std::string action = std::string(NS_send::ServiceNamespace) + "/SendText";
    struct Row {
        std::size_t size;
        double korvaneMs, rawMs;
    };
    std::vector<Row> rows;
    tCountHeld = true;
    std::printf(
        "answers of 1 KiB to 60 MiB: wall ms per call (median of %d rounds), CPU of the "
        "calling thread, recv() calls per call\n",
        rounds);
    for (const std::size_t size : sizes) {
        std::string reply = AnswerWith("x", size);
        const double answerMiB =
            static_cast<double>(reply.size() - reply.find("\r\n\r\n") - 4) / (1 << 20);
        FixedServer server(std::move(reply));
        auto proxy =
            NS_send::CreateSendSoapProxy(false, server.URL(), {.maxAnswerSize = {size + 4096}});
        CheckResult("korvane", CallSendText(*proxy), std::string(size, 'x'));
        RawPoster poster(server.URL(), action, server.FirstBody());
        RawPoster fresh(server.URL(), action, server.FirstBody(), true);
        // About 256 MiB per side and round, at least 5 calls, at most 2000.
        const int calls = static_cast<int>(std::clamp<std::size_t>((256u << 20) / size, 5, 2000));
        Series k, r, f;
        double receivesK = 0, receivesR = 0;
        for (int round = 0; round < rounds; ++round) {
            std::size_t before = tReceives;
            k.Add(Measure("answers/korvane", calls, [&] { CallSendText(*proxy); }));
            receivesK = static_cast<double>(tReceives - before) / calls;
            before = tReceives;
            r.Add(Measure("answers/raw", calls, [&] { poster.Post(); }));
            receivesR = static_cast<double>(tReceives - before) / calls;
            f.Add(Measure("answers/raw-fresh", calls, [&] { fresh.Post(); }));
        }
        // The call's own peak memory: what one more call of each side
        // allocates at most on top of what the thread held before it (the
        // result dropped at its end included).
        long long base = PeakFrom();
        CallSendText(*proxy);
        const double peakK = PeakMiBSince(base);
        base = PeakFrom();
        poster.Post();
        const double peakR = PeakMiBSince(base);
        const double km = 1000 / Median(k.rate), rm = 1000 / Median(r.rate),
                     fm = 1000 / Median(f.rate);
        const double mib = static_cast<double>(size) / (1 << 20);
        std::printf(
            "  %9zu bytes  korvane %9.3f ms (CPU %9.1f us) %7.2f ms/MiB %8.1f recv   "
            "libcurl %9.3f ms (CPU %9.1f us) %7.2f ms/MiB %8.1f recv   time %.2fx raw "
            "libcurl\n",
            size, km, Median(k.cpu), km / mib, receivesK, rm, Median(r.cpu), rm / mib, receivesR,
            km / rm);
        std::printf(
            "  %9s        libcurl with a fresh answer string per call %9.3f ms (CPU %9.1f us): "
            "korvane %.2fx it\n",
            "", fm, Median(f.cpu), km / fm);
        std::printf(
            "  %9s        call's own peak memory: korvane %.3f MiB (%.3fx the answer of %.3f "
            "MiB), libcurl %.3f MiB (its buffer reused)\n",
            "", peakK, peakK / answerMiB, answerMiB, peakR);
        std::fflush(stdout);
        rows.push_back({size, km, rm});
    }
    const auto first = std::find_if(rows.begin(), rows.end(),
                                    [](const Row& row) { return row.size >= (1u << 20); });
    if (first != rows.end() && first != rows.end() - 1) {
        const Row& last = rows.back();
        const auto perMiB = [](double ms, std::size_t size) {
            return ms / (static_cast<double>(size) / (1 << 20));
        };
        std::printf("  ms per MiB at %zu bytes against %zu bytes: korvane %.2fx, libcurl %.2fx\n",
                    last.size, first->size,
                    perMiB(last.korvaneMs, last.size) / perMiB(first->korvaneMs, first->size),
                    perMiB(last.rawMs, last.size) / perMiB(first->rawMs, first->size));
    }
    std::printf("  peak RSS %.1f MiB\n", PeakRssKiB() / 1024.0);
    return 0;
}

// The CPU time a process has used so far (user and system, all threads).
std::optional<double> ProcessCpuSeconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The fields after the command's name, which is in parentheses.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct LoadOptions {
    std::vector<int> connectionCounts{1, 50};
    double seconds = 5;
    bool get = false;              // GET the URL instead of posting SendText
    std::optional<int> serverPid;  // print that process's CPU per answer
};

int Load(const std::string& target, const LoadOptions& options) {
    const std::vector<int>& connectionCounts = options.connectionCounts;
    const double seconds = options.seconds;
    std::unique_ptr<FixedServer> self;
    std::string url = target;
    if (target == "self") {
        self = std::make_unique<FixedServer>(AnswerWith("OK JobId=1001"));
        url = self->URL();
    }
    // The request korvane-cli would send for SendText, recorded once.
    FixedServer recorder(AnswerWith("ok"));
    CallSendText(*NS_send::CreateSendSoapProxy(false, recorder.URL()));
    const std::string body = recorder.FirstBody();
    const std::string action = std::string(NS_send::ServiceNamespace) + "/SendText";

    bool anyFailed = false;
    for (int connections : connectionCounts) {
        // Latencies of the successful sends only; the failures counted by kind.
        std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
        std::atomic<long> faults{0}, httpErrors{0}, dropped{0};
        std::vector<std::thread> threads;
        const auto cpuBefore =
            options.serverPid ? ProcessCpuSeconds(*options.serverPid) : std::nullopt;
        threads.reserve(static_cast<std::size_t>(connections));
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        for (int c = 0; c < connections; ++c) {
            threads.emplace_back([&, c] {
                RawPoster poster(url, action, body);
                if (options.get) poster.UseGet();
                auto& mine = latencies[static_cast<std::size_t>(c)];
                while (Clock::now() < end) {
                    const auto t0 = Clock::now();
                    switch (poster.Send()) {
                        case RawPoster::Outcome::Ok:
                            mine.push_back(
                                std::chrono::duration<double, std::milli>(Clock::now() - t0)
                                    .count());
                            break;
                        case RawPoster::Outcome::Fault:
                            ++faults;
                            break;
                        case RawPoster::Outcome::HttpError:
                            ++httpErrors;
                            break;
                        case RawPoster::Outcome::Dropped:
                            ++dropped;
                            break;
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        const auto cpuAfter =
            options.serverPid ? ProcessCpuSeconds(*options.serverPid) : std::nullopt;
        std::vector<double> all;
        for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        auto pct = [&](double p) {
            return all.empty()
                       ? 0.0
                       : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
        };
        const long failed = faults + httpErrors + dropped;
        anyFailed = anyFailed || failed > 0;
        std::string serverCpu;
        if (cpuBefore && cpuAfter && !all.empty()) {
            serverCpu = ", server CPU " +
                        std::to_string(static_cast<long>((*cpuAfter - *cpuBefore) * 1e6 /
                                                         static_cast<double>(all.size()))) +
                        " us per answer";
        }
        std::printf(
            "%s, %d keep-alive connection%s, %.1f s: %.0f successful %s/s (%zu sent, %ld "
            "failed: %ld SOAP faults, %ld HTTP errors, %ld dropped), latency ms of the "
            "successes p50 %.2f p90 %.2f p99 %.2f max %.2f%s\n",
            url.c_str(), connections, connections == 1 ? "" : "s", seconds, all.size() / seconds,
            options.get ? "gets" : "sends", all.size(), failed, faults.load(), httpErrors.load(),
            dropped.load(), pct(0.5), pct(0.9), pct(0.99), all.empty() ? 0.0 : all.back(),
            serverCpu.c_str());
    }
    if (anyFailed) {
        std::fprintf(stderr,
                     "korvane-bench: some sends failed; the figures count only the "
                     "successful ones\n");
        return 1;
    }
    return 0;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: korvane-bench client [--calls N] [--rounds R] [--size BYTES]\n"
                 "                            [--side all|korvane|raw|gsoap] [--instructions]\n"
                 "       korvane-bench load URL|self [--connections 1,50] [--seconds S] [--get]\n"
                 "                          [--server-pid PID]\n"
                 "       korvane-bench answers [--sizes 1K,64K,1M,8M,60M] [--rounds R]\n"
                 "       korvane-bench large [--size BYTES] [--items N] [--calls C] [--rounds R]\n"
                 "                           [--side all|korvane|gsoap] [--instructions]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) Usage();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        auto value = [&](std::size_t& i) -> const std::string& {
            if (i + 1 >= args.size()) Usage();
            return args[++i];
        };
        if (args[0] == "client") {
            ClientOptions o;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--calls")
                    o.calls = std::stoi(value(i));
                else if (args[i] == "--rounds")
                    o.rounds = std::stoi(value(i));
                else if (args[i] == "--size")
                    o.size = std::stoul(value(i));
                else if (args[i] == "--side") {
                    const std::string& side = value(i);
                    if (side != "all" && side != "korvane" && side != "raw" && side != "gsoap")
                        Usage();
                    o.korvane = side == "all" || side == "korvane";
                    o.raw = side == "all" || side == "raw";
                    o.gsoap = side == "all" || side == "gsoap";
#if !KORVANE_BENCH_GSOAP
                    if (side == "gsoap") throw std::runtime_error("built without gSOAP");
#endif
                } else if (args[i] == "--instructions")
                    o.instructions = true;
                else
                    Usage();
            }
            if (o.instructions) {
                for (const auto& [label, total] : CountInstructions(o))
                    o.counted[label] = total / ScenarioCalls(label, o);
            }
            return Client(o);
        }
        if (args[0] == "answers") {
            std::vector<std::size_t> sizes{1u << 10, 64u << 10, 1u << 20, 8u << 20, 60u << 20};
            int rounds = 3;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "--rounds") {
                    rounds = std::stoi(value(i));
                } else if (args[i] == "--sizes") {
                    sizes.clear();
                    const std::string& list = value(i);
                    for (std::size_t at = 0; at < list.size();) {
                        std::size_t comma = list.find(',', at);
                        if (comma == std::string::npos) comma = list.size();
                        sizes.push_back(ParseSize(list.substr(at, comma - at)));
                        at = comma + 1;
                    }
                } else {
                    Usage();
                }
            }
            return Answers(sizes, rounds);
        }
        if (args[0] == "large") {
            try {
                return bench::RunLargeRequests(
                    {args.begin() + 1, args.end()}, [](std::string reply) {
                        auto server = std::make_shared<FixedServer>(std::move(reply));
                        return bench::StartedServer{server->URL(), server};
                    });
            } catch (const std::invalid_argument& e) {
                std::fprintf(stderr, "korvane-bench: %s\n", e.what());
                Usage();
            }
        }
        if (args[0] == "load" && args.size() >= 2) {
            LoadOptions options;
            std::vector<int>& counts = options.connectionCounts;
            for (std::size_t i = 2; i < args.size(); ++i) {
                if (args[i] == "--seconds")
                    options.seconds = std::stod(value(i));
                else if (args[i] == "--get")
                    options.get = true;
                else if (args[i] == "--server-pid")
                    options.serverPid = std::stoi(value(i));
                else if (args[i] == "--connections") {
                    counts.clear();
                    const std::string& list = value(i);
                    for (std::size_t at = 0; at < list.size();) {
                        std::size_t comma = list.find(',', at);
                        if (comma == std::string::npos) comma = list.size();
                        counts.push_back(std::stoi(list.substr(at, comma - at)));
                        at = comma + 1;
                    }
                } else
                    Usage();
            }
            return Load(args[1], options);
        }
        Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-bench: %s\n", e.what());
        return 1;
    }
}
