#include "tools/sandbox/http/HttpDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "service/xsd/Lexical.h"
#include "tools/sandbox/common/Numbers.h"

namespace korvane::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

struct ResponseDeleter {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

void AddHeaders(MHD_Response* response, const HttpResponse& answer) {
    // A browser takes every answer as the type it is sent as, never guessing
    // script or a style sheet from a message text.
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (!answer.contentType.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    }
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
}

// True when the client has shut down its side: it sends no further request.
bool ClientHalfClosed(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return false;
    char byte;
    return recv(info->connect_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

MHD_Result Queue(MHD_Connection* connection, const HttpResponse& answer) {
    ResponsePtr response(MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    AddHeaders(response.get(), answer);
    // libmicrohttpd would keep such a connection open until it times out;
    // closing it after the answer tells the client the exchange is over.
    if (ClientHalfClosed(connection)) {
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    }
    return MHD_queue_response(connection, static_cast<unsigned>(answer.status), response.get());
}

HttpResponse PlainError(int status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text) + "\n", {}};
}

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<HttpRequest*>(cls)->headers.emplace_back(key, value ? value : "");
    return MHD_YES;
}

MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& query = static_cast<HttpRequest*>(cls)->query;
    if (value) {
        query.emplace_back(key, std::string(value));
    } else {
        query.emplace_back(key, std::nullopt);
    }
    return MHD_YES;
}

int SocketOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// The answer as bytes on the wire, for a connection that then closes.
std::string WireBytes(const HttpResponse& answer) {
    const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned>(answer.status));
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason +
                      "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n"
                      "Content-Length: " +
                      std::to_string(answer.body.size()) + "\r\n";
    if (!answer.contentType.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    return out + "\r\n" + answer.body;
}

}  // namespace

// Both written into one string of the size they take: with every request.
std::string RequestText(const HttpRequest& request) {
    std::size_t size = request.method.size() + request.target.size() + 12 + request.body.size();
    for (const auto& [name, value] : request.headers) size += name.size() + value.size() + 3;
    std::string out;
    out.reserve(size);
    out.append(request.method).append(" ").append(request.target).append(" HTTP/1.1\n");
    for (const auto& [name, value] : request.headers)
        out.append(name).append(": ").append(value).append("\n");
    return out.append("\n").append(request.body);
}

std::string ResponseText(const HttpResponse& response) {
    const std::string_view reason =
        MHD_get_reason_phrase_for(static_cast<unsigned>(response.status));
    const std::string status = std::to_string(response.status);
    const std::string length = std::to_string(response.body.size());
    std::size_t size = 9 + status.size() + 1 + reason.size() + 1 + 14 + 16 + length.size() + 2 +
                       response.contentType.size() + 1 + response.body.size();
    for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 3;
    std::string out;
    out.reserve(size);
    out.append("HTTP/1.1 ").append(status).append(" ").append(reason).append("\n");
    if (!response.contentType.empty())
        out.append("Content-Type: ").append(response.contentType).append("\n");
    for (const auto& [name, value] : response.headers)
        out.append(name).append(": ").append(value).append("\n");
    out.append("Content-Length: ").append(length).append("\n");
    return out.append("\n").append(response.body);
}

namespace {

// The open-file limit raised as far as the system lets this process; the
// connections it leaves room for.
std::size_t RaiseOpenFileLimit(std::size_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Room for the store, pipes, lingering copies and the like.
    constexpr rlim_t kReserve = 128;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted + kReserve) return wanted;
    return limit.rlim_cur > 2 * kReserve ? static_cast<std::size_t>(limit.rlim_cur - kReserve)
                                         : static_cast<std::size_t>(limit.rlim_cur / 2);
}

std::optional<std::uint64_t> ContentLength(const HttpRequest& request) {
    const auto header = request.Header("Content-Length");
    if (!header) return std::nullopt;
    return ReadNumber<std::uint64_t>(*header);
}

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (korvane::soap::EqualsNoCase(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpDaemon::Exchange {
    HttpRequest request;
    bool started = false;
    std::optional<HttpOutcome> outcome;               // decided; sent once any delay is over
    std::chrono::steady_clock::time_point heldUntil;  // a held request's end of waiting
    std::uint64_t wakesSeen = 0;                      // WakeHeld() calls before it was last judged
};

struct HttpDaemon::Stream {
    HttpDaemon* daemon;
    MHD_Connection* connection;
    std::string pending;  // bytes not yet handed to libmicrohttpd
    bool suspended = false;
    bool ended = false;
    // A copy of the socket, watched for the client's leaving while the
    // connection is suspended (libmicrohttpd does not watch it then).
    int watchFd = -1;
};

struct HttpDaemon::Watched {
    enum class Phase { Head, Body, Busy };
    Phase phase = Phase::Head;
    Clock::time_point since;
    int fd = -1;
};

struct HttpDaemon::Lingering {
    int fd;
    std::string pending;  // of the refusal, not yet sent
    Clock::time_point started;
    Clock::time_point last;  // the client's last byte
    Lingering(int f, std::string bytes, Clock::time_point now)
        : fd(f), pending(std::move(bytes)), started(now), last(now) {}
    ~Lingering() { close(fd); }
    Lingering(const Lingering&) = delete;
    Lingering& operator=(const Lingering&) = delete;
};

// The C callbacks libmicrohttpd calls; cls is the HttpDaemon.
struct Callbacks {
    // Called first for every request, with the target as sent: the
    // request's own state starts here and ends in Completed.
    static void* Started(void* cls, const char* uri, MHD_Connection* connection) {
        auto exchange = std::make_unique<HttpDaemon::Exchange>();
        exchange->request.target = uri ? uri : "";
        auto& daemon = *static_cast<HttpDaemon*>(cls);
        if (QueryParameters(exchange->request.target) > daemon.settings_.maxQueryParameters) {
            daemon.RefuseAndLinger(
                connection,
                {414,
                 "text/plain; charset=utf-8",
                 "The request has more than " +
                     std::to_string(daemon.settings_.maxQueryParameters) + " query parameters.\n",
                 {{"Connection", "close"}}});
            // libmicrohttpd's side of the socket ends here: it closes the
            // connection instead of parsing on.
            shutdown(SocketOf(connection), SHUT_RD);
        }
        return exchange.release();
    }

    // How many parameters the target's query has ("a=1&b" has two).
    static std::size_t QueryParameters(std::string_view target) {
        const auto question = target.find('?');
        if (question == std::string_view::npos) return 0;
        const std::string_view query = target.substr(question + 1);
        return static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1;
    }

    static void Completed(void* cls, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode) {
        std::unique_ptr<HttpDaemon::Exchange> exchange(static_cast<HttpDaemon::Exchange*>(*state));
        *state = nullptr;
        // The next request's head is due from now.
        SetPhase(*static_cast<HttpDaemon*>(cls), connection, HttpDaemon::Watched::Phase::Head);
    }

    static void SetPhase(HttpDaemon& daemon, MHD_Connection* connection,
                         HttpDaemon::Watched::Phase phase) {
        std::lock_guard lock(daemon.mutex_);
        const auto found = daemon.connections_.find(connection);
        if (found == daemon.connections_.end()) return;
        found->second->phase = phase;
        found->second->since = Clock::now();
    }

    static void ConnectionEvent(void* cls, MHD_Connection* connection, void**,
                                MHD_ConnectionNotificationCode code) {
        auto& daemon = *static_cast<HttpDaemon*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            std::lock_guard lock(daemon.mutex_);
            daemon.connections_.erase(connection);
            return;
        }
        if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
        {
            std::lock_guard lock(daemon.mutex_);
            auto watched = std::make_unique<HttpDaemon::Watched>();
            watched->since = Clock::now();
            watched->fd = SocketOf(connection);
            // Near the limit, the connection that has waited longest for a
            // request makes room, rather than the new one being refused.
            if (daemon.connections_.size() >= daemon.evictAbove_) {
                HttpDaemon::Watched* oldest = nullptr;
                for (const auto& [other, w] : daemon.connections_) {
                    if (w->phase == HttpDaemon::Watched::Phase::Head &&
                        (!oldest || w->since < oldest->since))
                        oldest = w.get();
                }
                if (oldest) {
                    shutdown(oldest->fd, SHUT_RDWR);
                    oldest->phase = HttpDaemon::Watched::Phase::Busy;
                }
            }
            // The deadline check runs while there are connections; the
            // first one wakes it, or it would sleep until the next ping.
            if (daemon.connections_.empty()) daemon.changed_.notify_all();
            daemon.connections_[connection] = std::move(watched);
        }
        // Small answers go out at once instead of waiting for the client's
        // delayed acknowledgement of the previous one.
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        int yes = 1;
        setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    // The first call for a request: its head is there, its body not yet.
    static MHD_Result Begin(HttpDaemon& daemon, MHD_Connection* connection, const char* url,
                            const char* method, HttpDaemon::Exchange& exchange) {
        SetPhase(daemon, connection, HttpDaemon::Watched::Phase::Body);
        HttpRequest& request = exchange.request;
        exchange.started = true;
        request.method = method;
        request.path = url;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectQuery, &request);
        // A declared length over the cap is refused before the body is read.
        const auto length = ContentLength(request);
        if (length && *length > daemon.settings_.maxBodyBytes) {
            daemon.RefuseAndLinger(connection, daemon.settings_.refuseTooLarge(request));
            return MHD_NO;
        }
        return MHD_YES;
    }

    // A piece of the body; false when the body has passed the cap (a
    // chunked one, whose length was not announced).
    static bool TakeBodyPart(const HttpDaemon& daemon, HttpDaemon::Exchange& exchange,
                             const char* upload, std::size_t size) {
        std::string& body = exchange.request.body;
        if (body.size() + size > daemon.settings_.maxBodyBytes) {
            std::string().swap(body);
            return false;
        }
        body.append(upload, size);
        return true;
    }

    // A held request back from its wait: true when its answer is decided
    // (one recheck gave, or the wait is over), false when it waits on.
    static bool Recheck(HttpDaemon& daemon, MHD_Connection* connection,
                        HttpDaemon::Exchange& exchange) {
        HttpOutcome& outcome = *exchange.outcome;
        if (!outcome.recheck) return true;
        exchange.wakesSeen = daemon.wakes_.load();
        if (auto ready = outcome.recheck()) {
            outcome.response = std::move(*ready);
        } else if (const auto now = Clock::now(); now < exchange.heldUntil) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(exchange.heldUntil - now);
            if (daemon.Suspend(connection, std::max(left, std::chrono::milliseconds(1)),
                               exchange.wakesSeen)) {
                return false;
            }
        }
        outcome.recheck = nullptr;
        return true;
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload,
                             std::size_t* uploadSize, void** state) {
        auto& daemon = *static_cast<HttpDaemon*>(cls);
        auto* exchange = static_cast<HttpDaemon::Exchange*>(*state);
        if (!exchange) return MHD_NO;
        HttpRequest& request = exchange->request;
        try {
            if (!exchange->started) return Begin(daemon, connection, url, method, *exchange);
            if (*uploadSize != 0) {
                if (!TakeBodyPart(daemon, *exchange, upload, *uploadSize)) {
                    daemon.RefuseAndLinger(connection, daemon.settings_.refuseTooLarge(request));
                    return MHD_NO;
                }
                *uploadSize = 0;
                return MHD_YES;
            }
            if (!exchange->outcome) {
                SetPhase(daemon, connection, HttpDaemon::Watched::Phase::Busy);
                exchange->wakesSeen = daemon.wakes_.load();
                exchange->outcome = daemon.settings_.handle(request);
                if (exchange->outcome->delay.count() > 0 &&
                    exchange->outcome->kind != HttpOutcome::Kind::EventStream) {
                    // Held back; when the stop has begun (nothing is suspended
                    // any more) it is not sent, as when the stop ends the wait.
                    std::optional<std::uint64_t> heldSince;
                    if (exchange->outcome->recheck) heldSince = exchange->wakesSeen;
                    exchange->heldUntil = Clock::now() + exchange->outcome->delay;
                    return daemon.Suspend(connection, exchange->outcome->delay, heldSince) ? MHD_YES
                                                                                           : MHD_NO;
                }
            } else {
                // Back after a delay; at shutdown the answer is not waited for.
                {
                    std::lock_guard lock(daemon.mutex_);
                    if (daemon.stopping_) return MHD_NO;
                }
                if (!Recheck(daemon, connection, *exchange)) return MHD_YES;
            }
            if (exchange->outcome->kind == HttpOutcome::Kind::Answer &&
                exchange->outcome->durable) {
                const std::optional<bool> durable = exchange->outcome->durable();
                if (!durable) return daemon.HoldForFlush(connection) ? MHD_YES : MHD_NO;
                if (!*durable) return MHD_NO;  // what it reports was lost
            }
            switch (exchange->outcome->kind) {
                case HttpOutcome::Kind::Drop:
                    return MHD_NO;
                case HttpOutcome::Kind::Answer:
                    return Queue(connection, exchange->outcome->response);
                case HttpOutcome::Kind::EventStream:
                    return daemon.QueueStream(connection, exchange->outcome->response) ? MHD_YES
                                                                                       : MHD_NO;
            }
            return MHD_NO;
        } catch (const std::exception& e) {
            return Queue(connection,
                         PlainError(500, std::string("korvane-sandbox failed: ") + e.what()));
        }
    }

    static ssize_t StreamRead(void* cls, std::uint64_t, char* buffer, std::size_t max) {
        auto& stream = *static_cast<HttpDaemon::Stream*>(cls);
        std::lock_guard lock(stream.daemon->mutex_);
        if (stream.ended || stream.daemon->stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
        if (stream.pending.empty()) {
            // Nothing to send: off the polling thread until Broadcast or a ping.
            stream.suspended = true;
            MHD_suspend_connection(stream.connection);
            return 0;
        }
        const std::size_t n = std::min(max, stream.pending.size());
        std::memcpy(buffer, stream.pending.data(), n);
        stream.pending.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    static void StreamFree(void* cls) {
        std::unique_ptr<HttpDaemon::Stream> stream(static_cast<HttpDaemon::Stream*>(cls));
        std::lock_guard lock(stream->daemon->mutex_);
        std::erase(stream->daemon->streams_, stream.get());
        stream->daemon->streamCount_ = stream->daemon->streams_.size();
        if (stream->watchFd >= 0) close(stream->watchFd);
    }
};

HttpDaemon::HttpDaemon(HttpDaemonSettings settings) : settings_(std::move(settings)) {}

HttpDaemon::~HttpDaemon() {
    Shutdown();
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
}

int HttpDaemon::Bind(const char* address, int port) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        size = sizeof *v6;
    } else {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second sandbox share the
    // port, and a busy port must be an error.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // "::" means IPv6 only; 0.0.0.0 is given for IPv4.
    if (storage.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    socklen_t length = size;
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    listenFd_ = fd;
    ipv6_ = storage.ss_family == AF_INET6;
    return ntohs(storage.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
}

bool HttpDaemon::Serve() {
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return true;
        if (listenFd_ < 0) return false;
    }
    const unsigned threads = std::max(1u, settings_.threads);
    const std::size_t maxConnections = RaiseOpenFileLimit(settings_.maxConnections);
    evictAbove_ = maxConnections - maxConnections / 8;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | (ipv6_ ? MHD_USE_IPv6 : 0), 0,
        nullptr, nullptr, &Callbacks::Access, this, MHD_OPTION_LISTEN_SOCKET, listenFd_,
        MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::Started, this, MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::Completed, this, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::ConnectionEvent,
        this, MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings_.idleTimeout.count()),
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        settings_.connectionBufferBytes, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(maxConnections),
        threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, threads, MHD_OPTION_END);
    if (!daemon_) return false;
    listenFd_ = -1;  // the daemon closes it when it stops
    timerThread_ = std::jthread([this] { Timers(); });
    watchThread_ = std::jthread([this] { Watch(); });
    flushThread_ = std::jthread([this] { Flusher(); });
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopRequested_; });
    }
    Shutdown();
    return true;
}

void HttpDaemon::Stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
}

void HttpDaemon::Shutdown() {
    if (!daemon_) return;
    {
        // From here on nothing is suspended again, so none is left
        // suspended when the daemon stops (libmicrohttpd requires that).
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ResumeAllLocked();
        changed_.notify_all();
        flushWanted_.notify_all();
    }
    WakeWatcher();
    timerThread_ = {};
    watchThread_ = {};
    flushThread_ = {};  // a flush under way ends and resumes its answers first
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

bool HttpDaemon::QueueStream(MHD_Connection* connection, const HttpResponse& head) {
    auto stream = std::make_unique<Stream>(Stream{this, connection, head.body});
    if (const int fd = SocketOf(connection); fd >= 0) {
        stream->watchFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    ResponsePtr response(MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096, &Callbacks::StreamRead, stream.get(), &Callbacks::StreamFree));
    if (!response) return false;
    Stream* registered = stream.release();  // StreamFree owns it now
    {
        std::lock_guard lock(mutex_);
        if (stopping_) registered->ended = true;
        streams_.push_back(registered);
        streamCount_ = streams_.size();
    }
    WakeWatcher();
    AddHeaders(response.get(), head);
    return MHD_queue_response(connection, static_cast<unsigned>(head.status), response.get()) ==
           MHD_YES;
}

bool HttpDaemon::Suspend(MHD_Connection* connection, std::chrono::milliseconds delay,
                         std::optional<std::uint64_t> heldSince) {
    std::lock_guard lock(mutex_);
    // At shutdown nothing waits any more.
    if (stopping_) return false;
    MHD_suspend_connection(connection);
    if (heldSince) {
        // Counted as held before the wakes are read again, as WakeHeld counts
        // its wake before it reads the held ones: a wake between the request's
        // judgement and this point is seen by one of the two.
        held_.insert(connection);
        heldCount_.store(held_.size());
        if (wakes_.load() != *heldSince) {
            held_.erase(connection);
            heldCount_.store(held_.size());
            MHD_resume_connection(connection);  // judged again at once
            return true;
        }
    }
    timers_.emplace(Clock::now() + delay, connection);
    changed_.notify_all();
    return true;
}

bool HttpDaemon::HoldForFlush(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    awaitingFlush_.push_back(connection);
    MHD_suspend_connection(connection);
    flushWanted_.notify_one();
    return true;
}

void HttpDaemon::Flusher() {
    std::vector<MHD_Connection*> batch;
    std::unique_lock lock(mutex_);
    while (true) {
        flushWanted_.wait(lock, [this] { return stopping_ || !awaitingFlush_.empty(); });
        if (stopping_) return;  // Shutdown resumed those held
        batch.swap(awaitingFlush_);
        lock.unlock();
        try {
            if (settings_.flush) settings_.flush();
        } catch (const std::exception&) {
            // Each answer's `durable` tells what became of its work.
        }
        lock.lock();
        // Resumed also when the stop has begun: libmicrohttpd must find
        // none suspended, and the answer is not sent then.
        for (MHD_Connection* connection : batch) MHD_resume_connection(connection);
        batch.clear();
    }
}

void HttpDaemon::Broadcast(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    for (Stream* stream : streams_) {
        if (stream->pending.size() + bytes.size() > settings_.maxStreamBacklog) {
            stream->ended = true;  // the client stopped reading
        } else {
            stream->pending.append(bytes);
        }
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

void HttpDaemon::WakeHeld() {
    wakes_.fetch_add(1);
    // Most requests come while nothing is held: no lock for them.
    if (heldCount_.load() == 0) return;
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end() && !held_.empty();) {
        if (held_.erase(it->second) != 0) {
            MHD_resume_connection(it->second);
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
    heldCount_.store(held_.size());
}

void HttpDaemon::RefuseAndLinger(MHD_Connection* connection, const HttpResponse& answer) {
    const int socket = SocketOf(connection);
    if (socket < 0) return;
    const int fd = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    std::string bytes = WireBytes(answer);
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    bytes.erase(0, sent > 0 ? static_cast<std::size_t>(sent) : 0);
    if (bytes.empty()) shutdown(fd, SHUT_WR);
    auto lingering = std::make_unique<Lingering>(fd, std::move(bytes), Clock::now());
    {
        std::lock_guard lock(mutex_);
        // A crowd of refused clients gets its answers, but not a lingering
        // socket each.
        constexpr std::size_t kMaxLingering = 256;
        if (stopping_ || lingering_.size() >= kMaxLingering) return;
        lingering_.push_back(std::move(lingering));
    }
    WakeWatcher();
}

void HttpDaemon::WakeWatcher() {
    const char byte = 0;
    if (wakeWrite_ >= 0) (void)!write(wakeWrite_, &byte, 1);
}

int HttpDaemon::PollSetLocked(std::vector<pollfd>& polled, std::vector<Stream*>& polledStreams) {
    polled.assign(1, pollfd{wakeRead_, POLLIN, 0});
    auto wake = Clock::time_point::max();
    for (const auto& l : lingering_) {
        polled.push_back(
            {l->fd, static_cast<short>(POLLIN | (l->pending.empty() ? 0 : POLLOUT)), 0});
        wake =
            std::min({wake, l->last + settings_.lingerQuiet, l->started + settings_.lingerTotal});
    }
    polledStreams.clear();
    for (Stream* stream : streams_) {
        if (stream->ended || stream->watchFd < 0) continue;
        polled.push_back({stream->watchFd, POLLRDHUP, 0});
        polledStreams.push_back(stream);
    }
    if (wake == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count() + 1));
}

void HttpDaemon::ServeLingeringLocked(const std::vector<pollfd>& polled) {
    const auto after = Clock::now();
    // In the order polled: what is pending goes out, what comes is dropped.
    std::size_t index = 1;
    for (auto it = lingering_.begin(); it != lingering_.end() && index < polled.size();) {
        Lingering& l = **it;
        if (polled[index].fd != l.fd) break;  // added while polling: next round
        bool done = false;
        const short events = polled[index].revents;
        ++index;
        if ((events & POLLOUT) && !l.pending.empty()) {
            const ssize_t n =
                send(l.fd, l.pending.data(), l.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) l.pending.erase(0, static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN) done = true;
            if (l.pending.empty()) shutdown(l.fd, SHUT_WR);
        }
        if (events & (POLLIN | POLLHUP | POLLERR)) {
            char scratch[16384];
            ssize_t n;
            while ((n = recv(l.fd, scratch, sizeof scratch, MSG_DONTWAIT)) > 0) l.last = after;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) done = true;
        }
        if (after >= l.last + settings_.lingerQuiet || after >= l.started + settings_.lingerTotal)
            done = true;
        it = done ? lingering_.erase(it) : it + 1;
    }
}

void HttpDaemon::EndLeftStreamsLocked(const std::vector<pollfd>& polled,
                                      const std::vector<Stream*>& polledStreams) {
    // One whose client left ends now, not at the next ping.
    std::size_t index = polled.size() - polledStreams.size();
    for (Stream* stream : polledStreams) {
        const short events = polled[index++].revents;
        if (!(events & (POLLRDHUP | POLLHUP | POLLERR))) continue;
        if (std::find(streams_.begin(), streams_.end(), stream) == streams_.end()) continue;
        stream->ended = true;
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

void HttpDaemon::Watch() {
    std::vector<pollfd> polled;
    std::vector<Stream*> polledStreams;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const int timeout = PollSetLocked(polled, polledStreams);
        lock.unlock();
        poll(polled.data(), polled.size(), timeout);
        lock.lock();
        if (polled[0].revents & POLLIN) {
            char drain[64];
            while (read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        ServeLingeringLocked(polled);
        EndLeftStreamsLocked(polled, polledStreams);
    }
    lingering_.clear();
}

void HttpDaemon::EnforceDeadlinesLocked(Clock::time_point now) {
    for (auto& [connection, watched] : connections_) {
        const bool overdue = (watched->phase == Watched::Phase::Head &&
                              now - watched->since > settings_.headTimeout) ||
                             (watched->phase == Watched::Phase::Body &&
                              now - watched->since > settings_.bodyTimeout);
        if (overdue) {
            // libmicrohttpd reads the end and closes the connection.
            shutdown(watched->fd, SHUT_RDWR);
            watched->phase = Watched::Phase::Busy;
        }
    }
}

void HttpDaemon::ResumeAllLocked() {
    for (const auto& [due, connection] : timers_) MHD_resume_connection(connection);
    timers_.clear();
    held_.clear();
    heldCount_.store(0);
    for (MHD_Connection* connection : awaitingFlush_) MHD_resume_connection(connection);
    awaitingFlush_.clear();
    for (Stream* stream : streams_) {
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

void HttpDaemon::Timers() {
    std::unique_lock lock(mutex_);
    auto nextPing = Clock::now() + settings_.streamPing;
    auto nextCheck = Clock::now() + std::chrono::seconds(1);
    while (!stopping_) {
        auto wake = timers_.empty() ? nextPing : std::min(nextPing, timers_.begin()->first);
        if (!connections_.empty()) wake = std::min(wake, nextCheck);
        changed_.wait_until(lock, wake);
        const auto now = Clock::now();
        if (now >= nextCheck) {
            EnforceDeadlinesLocked(now);
            nextCheck = now + std::chrono::seconds(1);
        }
        while (!timers_.empty() && timers_.begin()->first <= now) {
            MHD_resume_connection(timers_.begin()->second);
            if (held_.erase(timers_.begin()->second) != 0) heldCount_.store(held_.size());
            timers_.erase(timers_.begin());
        }
        if (now >= nextPing) {
            nextPing = now + settings_.streamPing;
            lock.unlock();
            Broadcast(":\n\n");
            lock.lock();
        }
    }
}

}  // namespace korvane::sandbox
