// Hand-made HTTP exchanges with the sandbox on 127.0.0.1, for requests the
// service library would never send (a wrong SOAPAction, broken XML, an
// absolute-form target): the request bytes are written as given, the whole
// answer is read until the server closes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/UniqueFd.h"

namespace korvane::test {

struct RawReply {
    int status = 0;  // 0 when no status line came back
    std::string head;
    std::string body;
};

// A TCP connection to 127.0.0.1:port; reads give up after a hang guard.
UniqueFd Connect(int port);
// Writes all of `bytes`; false when the server closed first.
bool SendAll(int fd, std::string_view bytes);
// Reads until the server closes, and splits what came.
RawReply ReadReply(int fd);

// Writes `request` (a whole HTTP/1.1 request) and reads the reply.
RawReply Exchange(int port, std::string_view request);

// POST /send.asmx (or `target`) with Connection: close and Content-Length;
// soapAction is written as given (quotes included), nullopt leaves it out.
RawReply PostSoap(int port, std::string_view body, std::optional<std::string_view> soapAction,
                  std::string_view contentType = "text/xml; charset=utf-8",
                  std::string_view target = "/send.asmx");

RawReply Get(int port, std::string_view target);

// `method target` with Connection: close, Content-Type: application/json and
// `body` (empty: Content-Length 0), as a test script writes to the JSON API.
RawReply SendJson(int port, std::string_view method, std::string_view target,
                  std::string_view body = {});

}  // namespace korvane::test
