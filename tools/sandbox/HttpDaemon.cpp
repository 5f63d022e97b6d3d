#include "tools/sandbox/HttpDaemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "service/Lexical.h"
#include "tools/sandbox/Numbers.h"

namespace korvane::sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// Responses are reference counted. Queueing one takes a reference of its own, so destroying ours
// afterwards does not take the answer away from the connection.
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
    // A result of 0 means the end of the stream. MSG_PEEK leaves the first byte of a following
    // request for libmicrohttpd, and MSG_DONTWAIT yields -1 rather than blocking when nothing has
    // arrived.
    return recv(info->connect_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

MHD_Result Queue(MHD_Connection* connection, const HttpResponse& answer) {
    // The body must be copied: the bytes go out after this function returns, and an answer such as
    // PlainError's is a temporary that is gone by then.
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
        // "?a" arrives with a null value and "?a=" with an empty one; the request keeps the two
        // apart.
        query.emplace_back(key, std::nullopt);
    }
    return MHD_YES;
}

// Empty both without the header and when its value is no number. Begin then lets the request go
// on, and TakeBodyPart enforces the cap on the bytes that arrive.
std::optional<std::uint64_t> ContentLength(const HttpRequest& request) {
    const auto header = request.Header("Content-Length");
    if (!header) return std::nullopt;
    return ReadNumber<std::uint64_t>(*header);
}

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (soap::EqualsNoCase(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpDaemon::Exchange {
    HttpRequest request;
    bool started = false;
    bool tooLarge = false;
    std::optional<HttpOutcome> outcome;  // decided; sent once any delay is over
};

struct HttpDaemon::Stream {
    HttpDaemon* daemon;
    MHD_Connection* connection;
    std::string pending;  // bytes not yet handed to libmicrohttpd
    bool suspended = false;
    bool ended = false;
};

// The C callbacks libmicrohttpd calls; cls is the HttpDaemon.
struct Callbacks {
    // Called first for every request, with the target as sent: the
    // request's own state starts here and ends in Completed.
    static void* Started(void*, const char* uri, MHD_Connection*) {
        // libmicrohttpd keeps the returned pointer as the request's state and passes it to Access
        // and Completed. Nobody here owns it until Completed takes it back and deletes it.
        auto exchange = std::make_unique<HttpDaemon::Exchange>();
        exchange->request.target = uri ? uri : "";
        return exchange.release();
    }

    static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        std::unique_ptr<HttpDaemon::Exchange> exchange(static_cast<HttpDaemon::Exchange*>(*state));
        *state = nullptr;
    }

    static void ConnectionEvent(void*, MHD_Connection* connection, void**,
                                MHD_ConnectionNotificationCode code) {
        if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
        // Small answers go out at once instead of waiting for the client's
        // delayed acknowledgement of the previous one.
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        int yes = 1;
        setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    // The first call for a request: its head is there, its body not yet.
    static MHD_Result Begin(const HttpDaemon& daemon, MHD_Connection* connection, const char* url,
                            const char* method, HttpDaemon::Exchange& exchange) {
        HttpRequest& request = exchange.request;
        exchange.started = true;
        request.method = method;
        request.path = url;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectQuery, &request);
        // A declared length over the cap is refused before the body is read.
        const auto length = ContentLength(request);
        if (length && *length > daemon.settings_.maxBodyBytes) {
            exchange.tooLarge = true;
            return Queue(connection, daemon.settings_.refuseTooLarge(request));
        }
        return MHD_YES;
    }

    // A piece of the body. A chunked body is read on past the cap, but
    // nothing of it is kept.
    static void TakeBodyPart(const HttpDaemon& daemon, HttpDaemon::Exchange& exchange,
                             const char* upload, std::size_t size) {
        if (exchange.tooLarge) return;
        std::string& body = exchange.request.body;
        if (body.size() + size > daemon.settings_.maxBodyBytes) {
            exchange.tooLarge = true;
            std::string().swap(body);
        } else {
            body.append(upload, size);
        }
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
                TakeBodyPart(daemon, *exchange, upload, *uploadSize);
                *uploadSize = 0;
                return MHD_YES;
            }
            if (exchange->tooLarge)
                return Queue(connection, daemon.settings_.refuseTooLarge(request));
            if (!exchange->outcome) {
                exchange->outcome = daemon.settings_.handle(request);
                if (exchange->outcome->delay.count() > 0 &&
                    exchange->outcome->kind != HttpOutcome::Kind::EventStream) {
                    // Held back; when the stop has begun (nothing is suspended
                    // any more) it is not sent, as when the stop ends the wait.
                    return daemon.Suspend(connection, exchange->outcome->delay) ? MHD_YES : MHD_NO;
                }
            } else {
                // Back after a delay; at shutdown the answer is not waited for.
                std::lock_guard lock(daemon.mutex_);
                if (daemon.stopping_) return MHD_NO;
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
        // Checked before the pending bytes, so a client that reads too slowly cannot hold up the
        // end or the shutdown.
        if (stream.ended || stream.daemon->stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
        if (stream.pending.empty()) {
            // Nothing to send: off the polling thread until Broadcast or a ping.
            stream.suspended = true;
            // Flag and suspension change under one lock, so a Broadcast comes either before both
            // or after both and its resume is not lost. Returning 0 without suspending would make
            // libmicrohttpd ask again at once.
            MHD_suspend_connection(stream.connection);
            return 0;
        }
        const std::size_t n = std::min(max, stream.pending.size());
        std::memcpy(buffer, stream.pending.data(), n);
        // What did not fit stays for the next call: with 5000 bytes pending and room for 4000,
        // 1000 remain.
        stream.pending.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    static void StreamFree(void* cls) {
        std::unique_ptr<HttpDaemon::Stream> stream(static_cast<HttpDaemon::Stream*>(cls));
        std::lock_guard lock(stream->daemon->mutex_);
        std::erase(stream->daemon->streams_, stream.get());
    }
};

HttpDaemon::HttpDaemon(HttpDaemonSettings settings) : settings_(std::move(settings)) {}

HttpDaemon::~HttpDaemon() {
    Shutdown();
    if (listenFd_ >= 0) close(listenFd_);
}

int HttpDaemon::Bind(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second sandbox share the
    // port, and a busy port must be an error.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof addr;
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1024) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        // close may overwrite errno, and the caller needs the reason for the failure.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    listenFd_ = fd;
    // Read back from the socket, because port 0 lets the system choose one.
    return ntohs(addr.sin_port);
}

bool HttpDaemon::Serve() {
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return true;
        if (listenFd_ < 0) return false;
    }
    const unsigned threads = std::max(1u, settings_.threads);
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Callbacks::Access, this, MHD_OPTION_LISTEN_SOCKET, listenFd_, MHD_OPTION_URI_LOG_CALLBACK,
        &Callbacks::Started, this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::ConnectionEvent, this,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(settings_.idleTimeout.count()),
        MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        settings_.connectionBufferBytes, threads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END,
        threads, MHD_OPTION_END);
    if (!daemon_) return false;
    listenFd_ = -1;  // the daemon closes it when it stops
    timerThread_ = std::jthread([this] { Timers(); });
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopRequested_; });
    }
    Shutdown();
    return true;
}

// Only sets the flag and returns; the thread inside Serve does the shutting down. It takes a
// mutex, so it does not belong in a signal handler.
void HttpDaemon::Stop() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    // Serve and Timers wait on the same variable; notify_one might wake only the timers.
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
    }
    timerThread_ = {};
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

bool HttpDaemon::QueueStream(MHD_Connection* connection, const HttpResponse& head) {
    auto stream = std::make_unique<Stream>(Stream{this, connection, head.body});
    ResponsePtr response(MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096, &Callbacks::StreamRead, stream.get(), &Callbacks::StreamFree));
    if (!response) return false;
    Stream* registered = stream.release();  // StreamFree owns it now
    {
        std::lock_guard lock(mutex_);
        if (stopping_) registered->ended = true;
        streams_.push_back(registered);
    }
    AddHeaders(response.get(), head);
    return MHD_queue_response(connection, static_cast<unsigned>(head.status), response.get()) ==
           MHD_YES;
}

bool HttpDaemon::Suspend(MHD_Connection* connection, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    // At shutdown nothing waits any more.
    if (stopping_) return false;
    // Timer and suspension are entered under one lock; otherwise Timers could resume the
    // connection before it was suspended.
    timers_.emplace(Clock::now() + delay, connection);
    MHD_suspend_connection(connection);
    // The new delay may end sooner than the moment the timer thread sleeps until.
    changed_.notify_all();
    return true;
}

void HttpDaemon::Broadcast(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    for (Stream* stream : streams_) {
        // Bytes that would pass the cap are not queued, not even in part; the stream ends instead,
        // so one stalled client cannot make memory grow without limit.
        if (stream->pending.size() + bytes.size() > settings_.maxStreamBacklog) {
            stream->ended = true;  // the client stopped reading
        } else {
            stream->pending.append(bytes);
        }
        if (stream->suspended) {
            stream->suspended = false;
            // Needed for an ended stream too: only a resumed connection calls StreamRead, which
            // then sends the bytes or reports the end.
            MHD_resume_connection(stream->connection);
        }
    }
}

void HttpDaemon::ResumeAllLocked() {
    // The caller holds mutex_ and has set stopping_ first; otherwise a resumed stream would
    // suspend itself again. Access sees the flag and closes a delayed request unanswered.
    for (const auto& [due, connection] : timers_) MHD_resume_connection(connection);
    timers_.clear();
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
    while (!stopping_) {
        const auto wake = timers_.empty() ? nextPing : std::min(nextPing, timers_.begin()->first);
        changed_.wait_until(lock, wake);
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            MHD_resume_connection(timers_.begin()->second);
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
