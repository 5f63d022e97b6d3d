// An https server for tests, in the test's own process, with certificates
// made for it at run time: TestCertificates writes a private CA and a
// server certificate for 127.0.0.1 signed by it into a fresh directory (with
// the openssl tool), and TlsServer answers every request on 127.0.0.1 with
// one fixed reply over TLS. Connections are served one after another on the
// server's thread, one request each; the destructor stops and joins it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/TempFiles.h"

namespace korvane::test {

// PEM files in a temporary folder that is removed with this object.
class TestCertificates {
  public:
    TestCertificates();  // std::runtime_error when openssl fails
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& CAFile() const { return caFile_; }  // the private CA
    // A second CA that signed nothing here, to show verification stays on.
    const std::string& OtherCAFile() const { return otherCaFile_; }
    const std::string& CertFile() const { return certFile_; }  // 127.0.0.1, by CAFile
    const std::string& KeyFile() const { return keyFile_; }

  private:
    TempDir folder_;
    std::string dir_, caFile_, otherCaFile_, certFile_, keyFile_;
};

class TlsServer {
  public:
    // `reply`: the whole HTTP reply, written as it is, then the connection closes.
    TlsServer(const TestCertificates& certificates, std::string reply);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    std::uint16_t Port() const noexcept;
    // "https://127.0.0.1:PORT" + path
    std::string URL(std::string_view path = "/send.asmx") const;
    // Requests read after a completed handshake, so far.
    int Requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::test
