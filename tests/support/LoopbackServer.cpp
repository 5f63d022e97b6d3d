/*
 * Runs a small HTTP/1.1 server on a loopback port inside the test process, so that a client can be
 * tested over real sockets with scripted replies. One thread accepts connections and gives each
 * its own worker, which reads a request, records it, asks the test's handler for a Reply and sends
 * it, then goes on, closes, resets or hangs as the Reply says. Waits for a socket also poll a stop
 * pipe, so the destructor can wake the threads and join them. The remaining helpers build reply
 * bytes and SOAP bodies for handlers.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "service/xml/XmlWriter.h"
#include "service/xsd/Lexical.h"
#include "tests/support/SoapMessages.h"
#include "tests/support/UniqueFd.h"

namespace korvane::test {
namespace {

// errno is read here, so call this directly after the failing call, before anything else can
// overwrite it.
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

// Names are stored in lower case, so ask for "content-length". A missing header and an empty one
// both give an empty string.
std::string RecordedRequest::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

struct LoopbackServer::Impl {
    Handler handler;
    UniqueFd listener;
    UniqueFd stopRead, stopWrite;  // the write end is closed to wake every poll at once
    // Written once, before the acceptor starts, so Port and URL can read it without the mutex.
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;  // guards requests, connections, workers
    std::vector<RecordedRequest> requests;
    int connections = 0;
    std::vector<std::thread> workers;
    // Kept apart from mutex so that a handler may call Requests or Connections, which lock mutex,
    // without a deadlock.
    std::mutex handlerMutex;  // the test's handler runs one call at a time

    std::thread acceptor;

    // Waits until fd is ready for `events` or the server stops. False: stopping.
    bool WaitFor(int fd, short events) const {
        for (;;) {
            pollfd fds[2] = {{fd, events, 0}, {stopRead.Get(), POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // Stopping is checked first, so a stopping server takes no more work even when fd is
            // ready. An error or hang-up on fd also counts as ready; the call that follows reports
            // it.
            if (fds[1].revents != 0 || stopping) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    void AcceptLoop() {
        while (WaitFor(listener.Get(), POLLIN)) {
            int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // A finished worker stays in the list until the destructor joins it, and a connection
            // is counted even if no request arrives on it.
            std::lock_guard lock(mutex);
            ++connections;
            workers.emplace_back([this, fd] { Serve(UniqueFd(fd)); });
        }
    }

    // Reads more bytes into buf; false on end of stream, error or stop.
    bool ReadMore(int fd, std::string& buf) const {
        if (!WaitFor(fd, POLLIN)) return false;
        char chunk[16384];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool WriteAll(int fd, std::string_view bytes) const {
        while (!bytes.empty()) {
            if (!WaitFor(fd, POLLOUT)) return false;
            // The accepted socket is blocking, so without MSG_DONTWAIT a large send could wait in
            // the kernel, where the stop pipe cannot wake it. MSG_NOSIGNAL turns the SIGPIPE for a
            // vanished peer, which would by default end the test process, into an error return.
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one whole request from the connection; buf keeps bytes that
    // arrived beyond it (a pipelined next request).
    std::optional<RecordedRequest> ReadRequest(int fd, std::string& buf) const {
        std::size_t headEnd;
        // buf is searched before any read, so a pipelined request already held there is served
        // without waiting for the socket.
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore(fd, buf)) return std::nullopt;
        }
        RecordedRequest req;
        // This is a view into buf, whose bytes may move when ReadMore appends, so neither head nor
        // requestLine may be used after the header loop.
        std::string_view head(buf.data(), headEnd);
        std::size_t lineEnd = head.find("\r\n");
        std::string_view requestLine = head.substr(0, lineEnd);
        std::size_t sp1 = requestLine.find(' ');
        // The target lies between the first and the last space: in "POST /a HTTP/1.1" these are at
        // 4 and 7, which gives substr(5, 2), "/a". A line with fewer than two spaces ends the
        // connection.
        std::size_t sp2 = requestLine.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
        req.method = requestLine.substr(0, sp1);
        req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        while (lineEnd != std::string_view::npos) {
            std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            std::string_view line =
                head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                     : lineEnd - start);
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name = korvane::soap::LowerAscii(Trim(line.substr(0, colon)));
            std::string value(Trim(line.substr(colon + 1)));
            auto [it, inserted] = req.headers.emplace(name, value);
            // A repeated header is joined to the earlier value with a comma, in order of arrival.
            if (!inserted) it->second += ", " + value;
        }

        std::size_t pos = headEnd + 4;
        if (korvane::soap::LowerAscii(req.Header("expect")) == "100-continue") {
            // The client may hold back its body until this arrives, so it must go out before the
            // body is awaited.
            if (!WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
        }
        if (korvane::soap::LowerAscii(req.Header("transfer-encoding")).find("chunked") !=
            std::string::npos) {
            for (;;) {
                std::size_t sizeEnd;
                while ((sizeEnd = buf.find("\r\n", pos)) == std::string::npos) {
                    if (!ReadMore(fd, buf)) return std::nullopt;
                }
                // The size is hexadecimal, and stoul stops at the first other character, so an
                // extension after ';' is ignored. For "5\r\nhello\r\n0\r\n\r\n" the first round
                // moves pos on by 3 + 5 + 2 = 10; the second finds size 0 and then the empty
                // trailer line.
                std::size_t size = std::stoul(buf.substr(pos, sizeEnd - pos), nullptr, 16);
                pos = sizeEnd + 2;
                if (size == 0) {
                    // Trailer section: lines up to an empty one.
                    std::size_t end;
                    while ((end = buf.find("\r\n", pos)) == std::string::npos) {
                        if (!ReadMore(fd, buf)) return std::nullopt;
                    }
                    while (end != pos) {
                        pos = end + 2;
                        while ((end = buf.find("\r\n", pos)) == std::string::npos) {
                            if (!ReadMore(fd, buf)) return std::nullopt;
                        }
                    }
                    pos = end + 2;
                    break;
                }
                while (buf.size() < pos + size + 2) {
                    if (!ReadMore(fd, buf)) return std::nullopt;
                }
                req.body.append(buf, pos, size);
                pos += size + 2;
            }
        } else {
            std::size_t length = 0;
            if (std::string cl = req.Header("content-length"); !cl.empty()) {
                length = std::stoul(cl);
            }
            while (buf.size() < pos + length) {
                if (!ReadMore(fd, buf)) return std::nullopt;
            }
            req.body = buf.substr(pos, length);
            pos += length;
        }
        // raw keeps the bytes as received, chunk framing included, while body holds the decoded
        // content. The erase leaves buf starting at the next request, as the next call expects.
        req.raw = buf.substr(0, pos);
        buf.erase(0, pos);
        return req;
    }

    // Writes one byte at a time, `pace` apart; false when the peer is gone
    // or the server stops.
    bool Drip(int fd, std::string_view bytes, std::chrono::milliseconds pace) const {
        for (char c : bytes) {
            if (!WriteAll(fd, std::string_view(&c, 1))) return false;
            // This poll is also the pause: it returns 0 when pace has run out and more than 0 when
            // the server stops. The last byte is followed by a pause too, so 3 bytes at 50 ms take
            // about 150 ms.
            pollfd stop{stopRead.Get(), POLLIN, 0};
            if (::poll(&stop, 1, static_cast<int>(pace.count())) > 0 || stopping) return false;
        }
        return true;
    }

    void Serve(UniqueFd conn) {
        std::string buf;
        for (;;) {
            std::optional<RecordedRequest> req = ReadRequest(conn.Get(), buf);
            if (!req) return;
            {
                // Recorded before the handler runs, so once a client has its reply, Requests
                // already holds the request.
                std::lock_guard lock(mutex);
                requests.push_back(*req);
            }
            Reply reply;
            {
                std::lock_guard lock(handlerMutex);
                reply = handler(*req);
            }
            // A reply that ends the connection goes out with its FIN: the
            // client has seen the end of the connection when it has read the
            // whole reply, and does not send its next request on it. (The
            // transport never sends a request again, so that race would fail
            // a test's next call.)
            const int cork = reply.then == Reply::Then::Close && reply.pace.count() == 0;
            ::setsockopt(conn.Get(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
            const bool written = reply.pace.count() > 0 ? Drip(conn.Get(), reply.bytes, reply.pace)
                                                        : WriteAll(conn.Get(), reply.bytes);
            if (!written) return;
            switch (reply.then) {
                case Reply::Then::KeepAlive:
                    continue;
                case Reply::Then::Close:
                    ::shutdown(conn.Get(), SHUT_WR);
                    return;
                case Reply::Then::Reset: {
                    // Linger switched on with a time of 0 makes closing the socket send RST and
                    // drop unsent data, instead of ending with FIN.
                    linger hard{1, 0};
                    ::setsockopt(conn.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    return;
                }
                case Reply::Then::Hang: {
                    // Silent, connection held open, until the server stops.
                    pollfd stop{stopRead.Get(), POLLIN, 0};
                    while (!stopping && ::poll(&stop, 1, -1) < 0 && errno == EINTR) {
                    }
                    return;
                }
            }
        }
    }
};

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
    impl_->stopRead = UniqueFd(pipeFds[0]);
    impl_->stopWrite = UniqueFd(pipeFds[1]);

    impl_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (impl_->listener.Get() < 0) ThrowErrno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(impl_->listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ThrowErrno("bind 127.0.0.1:0");
    if (::listen(impl_->listener.Get(), 16) != 0) ThrowErrno("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(impl_->listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ThrowErrno("getsockname");
    impl_->port = ntohs(addr.sin_port);
    // Started last, when all that the thread reads is in place; a failure above therefore leaves
    // no running thread behind.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
}

// The kernel picks the port, since sin_port stays 0, and the socket is bound but never listens, so
// this function puts no listener on it.
int ClosedPort() {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) ThrowErrno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        ThrowErrno("bind 127.0.0.1:0");
    socklen_t len = sizeof addr;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ThrowErrno("getsockname");
    return ntohs(addr.sin_port);
}

LoopbackServer::~LoopbackServer() {
    impl_->stopping = true;
    impl_->stopWrite.Reset();  // every poll on stopRead now sees end of stream
    // The acceptor is joined first: once it has ended, no worker can be added after the swap
    // below.
    impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        // The threads are moved out and joined without the lock, because a worker still recording
        // a request needs the mutex to finish.
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.join();
}

std::uint16_t LoopbackServer::Port() const noexcept { return impl_->port; }

// path is appended as it stands, so it needs its leading slash.
std::string LoopbackServer::URL(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

int LoopbackServer::Connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// extraHeaders is inserted as it stands, so each header in it must bring its own CRLF; the empty
// line that ends the head follows directly. Content-Length counts the bytes of body: "<a/>" gives
// 4.
std::string LoopbackServer::HttpReply(int status, std::string_view reason, std::string_view body,
                                      std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    out += "Content-Type: text/xml; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

// For operation "Echo" the body is EchoResponse holding EchoResult. The operation goes in
// unescaped and must be a valid XML name; result and nameSpace are escaped here, so pass them as
// plain text.
std::string LoopbackServer::ResultEnvelope(std::string_view operation, std::string_view result,
                                           std::string_view nameSpace) {
    const std::string op(operation);
    return SoapEnvelope(OperationElement(
        op + "Response",
        "<" + op + "Result>" + korvane::soap::EscapeXml(result) + "</" + op + "Result>",
        korvane::soap::EscapeXml(nameSpace)));
}

// Both arguments are escaped here, so pass plain text. The soap prefix in the markup has to be the
// one that SoapEnvelope declares.
std::string LoopbackServer::FaultEnvelope(std::string_view code, std::string_view text) {
    return SoapEnvelope("<soap:Fault><faultcode>" + korvane::soap::EscapeXml(code) +
                        "</faultcode><faultstring>" + korvane::soap::EscapeXml(text) +
                        "</faultstring></soap:Fault>");
}

}  // namespace korvane::test
