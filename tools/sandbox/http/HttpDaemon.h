// The sandbox's HTTP transport: libmicrohttpd on a listening socket of our
// own, with a few event-driven polling threads (epoll) instead of a thread
// per connection, so idle, slow or half-open clients hold no thread. The
// daemon reads a whole request (body capped), hands it to the handler and
// sends what the handler decides:
//   - an answer, at once or after a delay (the connection is suspended
//     meanwhile, so a delay holds no thread either), and either way only
//     once what it may show is durable (flushes, below),
//   - no answer: the connection is closed (also after a delay),
//   - an event stream: the connection stays open and gets whatever
//     Broadcast() sends, until the client leaves or the daemon stops.
//
// Flushes: an answer whose work is not durable yet (HttpOutcome::durable)
// waits, its connection suspended, for a call of the flush hook that
// begins after it was put aside; one call serves every answer that waited
// when it began (what comes in meanwhile waits for the next one). So the
// handler can leave work to be made durable in one go for many requests,
// and no answer says done or shows it before. The flush hook runs on a
// thread of the daemon's own.
//
// Threads: the handler runs on the polling threads, several at once, so it
// must be thread-safe. Broadcast() and Stop() may be called from any thread;
// Serve() blocks the calling thread until Stop(). The handler must outlive
// Serve().
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace korvane::sandbox {

struct HttpRequest {
    std::string method;
    std::string target;  // as the client sent it, query included
    std::string path;    // decoded, query removed
    // Decoded; a key without "=" has no value ("?WSDL").
    std::vector<std::pair<std::string, std::optional<std::string>>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case), or nullopt.
    std::optional<std::string> Header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
};

// A request or an answer as text, for showing it: the request or status
// line, the headers (an answer's as the daemon sends them, Content-Length
// included), an empty line and the body; lines end in LF.
std::string RequestText(const HttpRequest& request);
std::string ResponseText(const HttpResponse& response);

// What to do with a request.
struct HttpOutcome {
    enum class Kind { Answer, Drop, EventStream };
    Kind kind = Kind::Answer;
    HttpResponse response;               // Answer: the answer; EventStream: status and headers
    std::chrono::milliseconds delay{0};  // Answer and Drop: wait this long first
    // Answer with a delay: a held request. Each WakeHeld() during the delay
    // asks recheck for its answer; the first it gives is sent at once, and
    // when the delay is over without one, `response` is. Runs on a polling
    // thread, like the handler.
    std::function<std::optional<HttpResponse>()> recheck;
    // Answer: whether the work it reports or shows is durable; asked when
    // it is to be sent (after any delay or recheck). nullopt: not yet, it
    // waits for the next flush (and is asked again); false: that work was
    // lost, the connection is closed unanswered. Unset: sent as it is.
    std::function<std::optional<bool>()> durable;
};

struct HttpDaemonSettings {
    std::size_t maxBodyBytes = 0;
    // Each connection's buffer, which holds the request line and headers;
    // a request whose head does not fit is refused (431 or 414).
    std::size_t connectionBufferBytes = 32 * 1024;
    // A connection with nothing to read or send for this long is closed.
    std::chrono::seconds idleTimeout{30};
    // A request's head (line and headers) must be there this long after the
    // connection opened or its previous request ended, its body this long
    // after its head; however slowly it trickles in, the connection is
    // closed then.
    std::chrono::seconds headTimeout{10};
    std::chrono::seconds bodyTimeout{60};
    // After refusing a body over the cap, what the client still sends is
    // read and dropped until it pauses lingerQuiet, lingerTotal at most in
    // all, so that it reads the refusal instead of a reset connection.
    std::chrono::milliseconds lingerQuiet{1000};
    std::chrono::milliseconds lingerTotal{5000};
    // Open connections at most (the open-file limit is raised to what the
    // system allows first, and may lower it); near the limit, the ones that
    // have waited longest for a request are closed to make room.
    std::size_t maxConnections = 8192;
    // An event stream gets a comment line this often, so a client that left
    // is noticed and its connection freed.
    std::chrono::seconds streamPing{15};
    // An event stream whose client reads less than this falls behind by is closed.
    std::size_t maxStreamBacklog = 1024 * 1024;
    // A request target with more query parameters is answered 414 and its
    // connection closed as soon as its request line is read: libmicrohttpd
    // would spend its connection buffer on them and answer nothing.
    std::size_t maxQueryParameters = 100;
    unsigned threads = 4;
    std::function<HttpOutcome(const HttpRequest&)> handle;
    // The answer for a request whose body is over maxBodyBytes, sent at once,
    // before the body is read; the request's body is empty.
    std::function<HttpResponse(const HttpRequest&)> refuseTooLarge;
    // Makes the work that answers wait for durable (or fails to: their
    // `durable` says so then).
    std::function<void()> flush;
};

class HttpDaemon {
  public:
    explicit HttpDaemon(HttpDaemonSettings settings);
    ~HttpDaemon();
    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    // Binds address:port (an IPv4 or IPv6 address; port 0 picking a free
    // one) and listens. Returns the port bound, or -1 with errno set.
    int Bind(const char* address, int port);
    // Serves until Stop(); false when the daemon could not start.
    bool Serve();
    // Ends Serve() soon: every connection is closed, waiting ones too.
    void Stop();
    // Sends bytes to every open event stream.
    void Broadcast(std::string_view bytes);
    // Asks every held request (HttpOutcome::recheck) whether its answer is
    // there now.
    void WakeHeld();
    // How many event streams are open; without the lock, so a caller can
    // leave out an event text nobody would read (one may open meanwhile).
    std::size_t StreamCount() const noexcept {
        return streamCount_.load(std::memory_order_relaxed);
    }

    struct Exchange;  // one request on its way through the daemon
    struct Stream;    // one open event stream

  private:
    friend struct Callbacks;
    // Puts the connection aside until the next flush; false at shutdown.
    bool HoldForFlush(MHD_Connection* connection);
    // Calls the flush hook whenever answers wait for it, then sends them.
    void Flusher();
    // Puts the connection aside for `delay`; false at shutdown. A held
    // request gives the count of WakeHeld() calls it saw before it judged
    // itself: it waits until the next one too, and is back at once when one
    // came meanwhile.
    bool Suspend(MHD_Connection* connection, std::chrono::milliseconds delay,
                 std::optional<std::uint64_t> heldSince = std::nullopt);
    bool QueueStream(MHD_Connection* connection, const HttpResponse& head);
    void ResumeAllLocked();
    // The request is refused: `answer` goes to its socket at once, and a
    // copy of the socket lingers (read, what comes dropped) while
    // libmicrohttpd closes its own.
    void RefuseAndLinger(MHD_Connection* connection, const HttpResponse& answer);
    // Reads the lingering sockets and notices event streams whose client left.
    void Watch();
    // Watch's steps, each with the lock held: the sockets to poll (the wake
    // pipe, the lingering sockets, the streams') and the poll's timeout; the
    // lingering sockets polled, read and dropped when done; the streams
    // polled, ended when their client left.
    int PollSetLocked(std::vector<pollfd>& polled, std::vector<Stream*>& polledStreams);
    void ServeLingeringLocked(const std::vector<pollfd>& polled);
    void EndLeftStreamsLocked(const std::vector<pollfd>& polled,
                              const std::vector<Stream*>& polledStreams);
    void WakeWatcher();
    // Closes the connections whose head or body is overdue.
    void EnforceDeadlinesLocked(std::chrono::steady_clock::time_point now);
    // Resumes delayed connections when due and pings the event streams.
    void Timers();
    void Shutdown();

    HttpDaemonSettings settings_;
    int listenFd_ = -1;
    bool ipv6_ = false;
    MHD_Daemon* daemon_ = nullptr;

    // Guards everything below; taken before libmicrohttpd's own locks.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopRequested_ = false;
    bool stopping_ = false;
    std::multimap<std::chrono::steady_clock::time_point, MHD_Connection*> timers_;
    std::unordered_set<MHD_Connection*> held_;  // suspended with a timer, woken by WakeHeld
    std::atomic<std::size_t> heldCount_{0};     // held_.size()
    std::atomic<std::uint64_t> wakes_{0};       // WakeHeld() calls so far
    std::vector<Stream*> streams_;
    std::atomic<std::size_t> streamCount_{0};     // streams_.size()
    std::vector<MHD_Connection*> awaitingFlush_;  // wait for the next flush
    std::condition_variable flushWanted_;
    // Every open connection: what it waits for, since when, its socket.
    struct Watched;
    std::unordered_map<MHD_Connection*, std::unique_ptr<Watched>> connections_;
    std::size_t evictAbove_ = 0;
    struct Lingering;
    std::vector<std::unique_ptr<Lingering>> lingering_;
    int wakeRead_ = -1, wakeWrite_ = -1;  // a pipe that wakes the watcher
    std::jthread timerThread_;
    std::jthread watchThread_;
    std::jthread flushThread_;
};

}  // namespace korvane::sandbox
