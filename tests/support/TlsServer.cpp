/*
 * Serves one canned HTTPS reply per connection from a background thread, with certificates made
 * beforehand by the openssl command line tool. TestCertificates runs the tool step by step in a
 * temporary folder; the TlsServer constructor loads the resulting certificate and key, binds a
 * loopback port and only then starts Impl::Serve on its thread. That thread reads the reply,
 * context and descriptors without a lock because they are set before it starts; the request
 * counter is atomic because it changes while the test reads it.
 */
#include "tests/support/TlsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/Subprocess.h"
#include "tests/support/UniqueFd.h"

namespace korvane::test {
namespace {

void RunOpenssl(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/openssl");
    SubprocessOptions options;
    options.argv = std::move(args);
    options.out = ChildStream::Pipe();
    options.err = ChildStream::Pipe();
    Subprocess child(options);
    std::string out, err;
    // Both pipes are read before Wait, since a child blocked on a full pipe would not exit. What
    // it wrote to stderr ends up in the exception.
    child.Communicate({}, out, err, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (child.Wait() != 0) throw std::runtime_error("openssl failed in " + dir + ": " + err);
}

// A self-signed CA certificate and its key.
void MakeCA(const std::string& dir, const std::string& name) {
    // -nodes leaves the key unencrypted, so openssl does not ask for a passphrase.
    RunOpenssl(
        dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2",
              "-subj", "/CN=Korvane " + name, "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

}  // namespace

TestCertificates::TestCertificates() {
    dir_ = folder_.Path();
    MakeCA(dir_, "ca");
    MakeCA(dir_, "other-ca");
    caFile_ = dir_ + "/ca.pem";
    otherCaFile_ = dir_ + "/other-ca.pem";
    keyFile_ = dir_ + "/server.key";
    certFile_ = dir_ + "/server.pem";
    RunOpenssl(dir_, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                      "-keyout", keyFile_, "-out", dir_ + "/server.csr", "-subj", "/CN=127.0.0.1"});
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // next openssl run reads it. The address goes into subjectAltName because that is where
    // clients look for an IP address.
    std::ofstream(dir_ + "/server.ext")
        << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    // Signs with the first CA, whose files must exist by now. -set_serial gives the serial number
    // directly, so no serial file is needed.
    RunOpenssl(dir_, {"x509", "-req", "-in", dir_ + "/server.csr", "-CA", caFile_, "-CAkey",
                      dir_ + "/ca.key", "-set_serial", "1", "-days", "2", "-extfile",
                      dir_ + "/server.ext", "-out", certFile_});
}

TestCertificates::~TestCertificates() = default;

struct TlsServer::Impl {
    std::string reply;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
    UniqueFd listener, stopRead, stopWrite;
    std::uint16_t port = 0;
    std::atomic<int> requests{0};
    std::thread thread;

    void Serve() {
        for (;;) {
            pollfd fds[2] = {{listener.Get(), POLLIN, 0}, {stopRead.Get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Closing the write end raises POLLHUP, which is reported without being asked for, so
            // any event counts. Looking here before the listener lets a stop win over waiting
            // connections.
            if (fds[1].revents != 0) return;
            UniqueFd conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn.IsOpen()) continue;
            // A client that stalls cannot hold the server past this.
            timeval guard{5, 0};
            ::setsockopt(conn.Get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            ::setsockopt(conn.Get(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
            // Declared after conn and so freed before it: SSL_set_fd does not take over the
            // descriptor, which stays open until the SSL object is gone.
            std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
            SSL_set_fd(ssl.get(), conn.Get());
            if (SSL_accept(ssl.get()) != 1) continue;  // e.g. the client refused the certificate
            if (!ReadRequest(ssl.get())) continue;
            // Counted before the reply is written, so a client that has its reply finds its
            // request already in Requests().
            ++requests;
            SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl.get());
        }
    }

    // Reads the head and a Content-Length body.
    static bool ReadRequest(SSL* ssl) {
        std::string buf;
        char chunk[4096];
        std::size_t headEnd;
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t length = 0;
        for (std::string_view field : {"Content-Length: ", "content-length: "}) {
            if (auto at = buf.find(field); at != std::string::npos && at < headEnd)
                length = std::strtoul(buf.c_str() + at + field.size(), nullptr, 10);
        }
        // The 4 is the blank line's "\r\n\r\n". With headEnd 60 and a length of 20, reading goes
        // on until buf holds 84 bytes; without a length field it stops at the end of the head.
        while (buf.size() < headEnd + 4 + length) {
            const int n = SSL_read(ssl, chunk, sizeof chunk);
            if (n <= 0) return false;
            buf.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
};

TlsServer::TlsServer(const TestCertificates& certificates, std::string reply)
    : impl_(std::make_unique<Impl>()) {
    impl_->reply = std::move(reply);
    impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!impl_->ctx ||
        SSL_CTX_use_certificate_file(impl_->ctx.get(), certificates.CertFile().c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx.get(), certificates.KeyFile().c_str(),
                                    SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TlsServer: cannot load the certificate");

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    impl_->stopRead = UniqueFd(pipeFds[0]);
    impl_->stopWrite = UniqueFd(pipeFds[1]);
    impl_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one and getsockname reads it back. Once
    // listen succeeds, clients can connect even before the thread reaches its first poll.
    if (!impl_->listener.IsOpen() ||
        ::bind(impl_->listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener.Get(), 16) != 0 ||
        ::getsockname(impl_->listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("TlsServer: cannot listen on 127.0.0.1");
    impl_->port = ntohs(addr.sin_port);
    // Started last, so an exception thrown above leaves no running thread behind.
    impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
}

TlsServer::~TlsServer() {
    // A connection being served is finished first, so the join can wait for that client.
    impl_->stopWrite.Reset();  // the poll sees end of file and the thread returns
    impl_->thread.join();
}

std::uint16_t TlsServer::Port() const noexcept { return impl_->port; }

// The path follows the port directly and must begin with a slash: with port 40123, "x" would give
// "40123x".
std::string TlsServer::URL(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

int TlsServer::Requests() const { return impl_->requests; }

}  // namespace korvane::test
