// SendText through a gSOAP client generated at build time from the service
// description: korvane-bench's second yardstick for one proxy. Built only
// when gSOAP is installed (KORVANE_BENCH_GSOAP).
#pragma once

#include <memory>
#include <string>

class GsoapSendText {
  public:
    // One gSOAP proxy posting to `url` over one keep-alive connection.
    explicit GsoapSendText(const std::string& url);
    ~GsoapSendText();
    GsoapSendText(const GsoapSendText&) = delete;
    GsoapSendText& operator=(const GsoapSendText&) = delete;

    using Str = const std::string&;
    // The SendText result; throws std::runtime_error with gSOAP's fault text
    // when the call fails.
    std::string SendText(Str user, Str password, Str caption, Str sender, Str recipient, Str text,
                         Str type, Str date);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
