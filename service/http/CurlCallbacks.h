// What libcurl calls back during one transfer of THTTPReqResp, and what
// those callbacks collect (Exchange): the body under its size cap, the
// status line and head, whether the connection stood, the watchdogs of
// silence and the whole exchange, and the refusal of an unasked resend.
// One Exchange per transport, used by the thread running its transfer.
#pragma once

#include <curl/curl.h>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include "korvane/TransportOptions.h"

namespace korvane::soap {

// What the callbacks of one transfer collect; reset before each transfer.
struct Exchange {
    CURL* curl = nullptr;
    std::string body;
    std::size_t cap = 0;
    bool tooLarge = false;
    std::string statusLine;     // of the last answer (after 100, 401, CONNECT rounds)
    bool keepHead = false;      // collect answerHead (for the trace)
    std::string answerHead;     // headers of the last answer, when tracing
    bool headComplete = false;  // the last answer's headers arrived up to the empty line
    std::string requestHead;    // headers of the last request, when tracing
    // The address libcurl last opened a connection to: the proxy's or the
    // server's, to tell which one could not be reached.
    sockaddr_storage connectAddress{};
    // Watchdogs: once connected, no byte in either direction for
    // receiveTimeout fails the transfer; so does the whole transfer lasting
    // longer than deadline.
    std::chrono::milliseconds receiveTimeout{}, deadline{};
    bool connected = false;  // the connection stood and the request was about to go out
    // No request may go out again unless an answer came since the last one
    // (a 401 or 407 challenge libcurl answers itself); true before the first.
    bool mayRequest = true;
    bool connecting = false;     // a new connection is being stood up (a tunnel's CONNECT)
    bool resendRefused = false;  // libcurl was about to send the request a second time
    bool receiveTimedOut = false, deadlineExceeded = false;
    std::chrono::steady_clock::time_point start, lastActivity;
    curl_off_t lastDown = -1, lastUp = -1;
    // Header or body bytes arrived since the progress callback last looked:
    // it reads the clock once for the whole batch of callbacks.
    bool received = false;

    void Begin(ByteSize maxSize, std::chrono::milliseconds silence,
               std::chrono::milliseconds whole) {
        body = std::string();
        cap = maxSize.bytes;
        tooLarge = headComplete = connected = receiveTimedOut = deadlineExceeded = false;
        mayRequest = true;
        connecting = resendRefused = false;
        statusLine.clear();
        answerHead.clear();
        requestHead.clear();
        connectAddress.ss_family = AF_UNSPEC;
        receiveTimeout = silence;
        deadline = whole;
        start = lastActivity = std::chrono::steady_clock::now();
        lastDown = lastUp = -1;
        received = false;
    }
};

// The callbacks libcurl calls during a transfer, each with the Exchange as
// its user pointer (CURLOPT_*DATA).
size_t OnBody(char* data, size_t size, size_t count, void* user);
size_t OnHeader(char* data, size_t size, size_t count, void* user);
// CURLOPT_PREREQFUNCTION: refuses a request sent again with no answer since the last.
int OnConnected(void* user, char*, char*, int, int);
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address);
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up);
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user);

// The host and port of the address libcurl opened last; "" when it opened none.
std::pair<std::string, unsigned> ConnectedTo(const Exchange& ex);

}  // namespace korvane::soap
