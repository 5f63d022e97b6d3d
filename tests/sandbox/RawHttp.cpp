/*
 * Sends a complete, hand-built HTTP/1.1 request to a loopback port over blocking sockets and
 * splits the answer into status, head and body. PostSoap, Get and SendJson only compose request
 * text; Exchange then connects, sends and reads, with a new connection each time. The end of a
 * reply is the server's close, not a length, so the composed requests ask for Connection: close. A
 * request given to Exchange directly should do the same, or the read lasts until the receive
 * timeout.
 */
#include "tests/sandbox/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/UniqueFd.h"

namespace korvane::test {

UniqueFd Connect(int port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen()) throw std::runtime_error("socket failed");
    // Hang guard only.
    timeval guard{60, 0};
    // After 60 seconds without data recv fails, which ends the loop in ReadReply with whatever has
    // arrived.
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
    }
    return fd;
}

bool SendAll(int fd, std::string_view bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would end the test process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

RawReply ReadReply(int fd) {
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));

    RawReply result;
    // Without a blank line everything counts as head and the body stays empty.
    auto headEnd = reply.find("\r\n\r\n");
    result.head = reply.substr(0, headEnd);
    if (headEnd != std::string::npos) result.body = reply.substr(headEnd + 4);
    // In "HTTP/1.1 413 ..." the code is the three characters from offset 9.
    if (reply.starts_with("HTTP/1.") && reply.size() > 12)
        result.status = std::stoi(reply.substr(9, 3));
    return result;
}

RawReply Exchange(int port, std::string_view request) {
    const UniqueFd fd = Connect(port);
    SendAll(fd.Get(), request);  // the server may refuse early (413) and close
    return ReadReply(fd.Get());
}

RawReply PostSoap(int port, std::string_view body, std::optional<std::string_view> soapAction,
                  std::string_view contentType, std::string_view target) {
    std::string request =
        "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\nContent-Type: " + std::string(contentType) + "\r\n";
    if (soapAction) request += "SOAPAction: " + std::string(*soapAction) + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    return Exchange(port, request);
}

RawReply Get(int port, std::string_view target) {
    return Exchange(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

RawReply SendJson(int port, std::string_view method, std::string_view target,
                  std::string_view body) {
    return Exchange(port, std::string(method) + " " + std::string(target) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
}

}  // namespace korvane::test
