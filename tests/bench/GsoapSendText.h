// SendText through a gSOAP client generated at build time from the service
// description: korvane-bench's second yardstick for one proxy, and for the
// large requests SendText, SendBinData and Korvane (a str[]). Built only
// when gSOAP is installed (KORVANE_BENCH_GSOAP).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    // The large requests, with no date. Their large argument goes into
    // gSOAP's request without a copy, as a careful gSOAP client would hand
    // it over: a text or a str[] swapped in for the call and back, bytes by
    // pointer.
    std::string SendTextSwapped(Str user, Str password, Str caption, Str sender, Str recipient,
                                std::string& text, Str type);
    std::string SendBinData(Str user, Str password, Str recipient, Str strMsg, int msgType,
                            int binTyp, std::vector<std::uint8_t>& data);
    std::string Korvane(Str user, Str password, Str caption, Str sender,
                        std::vector<std::string>& recipients, Str text, int smsTyp);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
