#include "service/http/CurlCallbacks.h"

#include <arpa/inet.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace korvane::soap {
namespace {

// A body of this size or more is read into memory backed by huge pages
// where the system offers them on request: a few dozen page faults for a
// 60 MiB answer instead of fifteen thousand.
constexpr std::size_t kHugePageBodySize = 8u << 20;

void AdviseHugePages(std::string& body) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(body.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + body.capacity()) & ~(kHugePage - 1);
    // Advice only: where it is refused, the pages are the usual ones.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->body.size() + n > ex->cap) {
        ex->tooLarge = true;
        return 0;  // makes libcurl fail the transfer with CURLE_WRITE_ERROR
    }
    if (ex->body.empty()) {
        // Room for the whole body at once, when its announced length fits under the cap.
        curl_off_t length = -1;
        if (curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && static_cast<std::size_t>(length) <= ex->cap) {
            ex->body.reserve(static_cast<std::size_t>(length));
            if (static_cast<std::size_t>(length) >= kHugePageBodySize) AdviseHugePages(ex->body);
        }
    }
    ex->body.append(data, n);
    ex->received = true;
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new answer begins
        // A proxy's answer to the tunnel's CONNECT is no answer to the request.
        if (!ex->connecting) ex->mayRequest = true;
        ex->statusLine.assign(line);
        ex->answerHead.clear();
        ex->headComplete = false;
    } else if (line == "\r\n" || line == "\n") {
        ex->headComplete = true;
    }
    if (ex->keepHead) ex->answerHead.append(line);
    ex->received = true;
    return n;
}

// Called once the connection stands, right before each request goes out; the
// connect phase before it is bounded by the connect time-out instead.
//
// libcurl sends a request again on a fresh connection, unasked, when a
// reused connection ends after the request went out and before any byte of
// an answer ("Connection died, retrying a fresh connect"). The server may
// have read and acted on it, so the request is not sent twice: a request
// with no answer since the one before it is refused here, and the transfer
// fails as one that may have reached the server. This catches every form of
// that resend (with or without a body rewind, before or after body bytes);
// a resend that an answer asked for has had that answer first.
int OnConnected(void* user, char*, char*, int, int) {
    auto* ex = static_cast<Exchange*>(user);
    ex->connecting = false;
    if (!ex->mayRequest) {
        ex->resendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    ex->mayRequest = false;
    ex->connected = true;
    ex->lastActivity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// Opens the socket of a new connection as libcurl would, noting where it
// goes; the address is read only when the connection failed.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* ex = static_cast<Exchange*>(user);
    ex->connecting = true;
    const std::size_t length = std::min<std::size_t>(address->addrlen, sizeof ex->connectAddress);
    std::memcpy(&ex->connectAddress, &address->addr, length);
    ex->connectAddress.ss_family = static_cast<sa_family_t>(address->family);
    return ::socket(address->family, address->socktype, address->protocol);
}

// The host and port of the address libcurl opened last; "" when it opened none.
std::pair<std::string, unsigned> ConnectedTo(const Exchange& ex) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ex.connectAddress.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ex.connectAddress);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return {text, ntohs(in->sin_port)};
    }
    if (ex.connectAddress.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ex.connectAddress);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return {text, ntohs(in6->sin6_port)};
    }
    return {};
}

// libcurl calls this often while bytes move (after each read, so after the
// header and body callbacks of what it read) and about once a second when
// none do; returning non-zero aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* ex = static_cast<Exchange*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (now - ex->start >= ex->deadline) {
        ex->deadlineExceeded = true;
        return 1;
    }
    if (down != ex->lastDown || up != ex->lastUp || ex->received) {
        ex->lastDown = down;
        ex->lastUp = up;
        ex->received = false;
        ex->lastActivity = now;
        return 0;
    }
    if (ex->connected && now - ex->lastActivity >= ex->receiveTimeout) {
        ex->receiveTimedOut = true;
        return 1;
    }
    return 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<Exchange*>(user)->requestHead.assign(data, size);
    return 0;
}

}  // namespace korvane::soap
