// The errors the SOAP layer raises. Every failure of a call is one of these,
// thrown to the caller; only a program's outermost error display catches
// them. Each outcome of an exchange has its own type so that callers (the
// command-line tool's exit status, for one) can tell them apart; what a user
// reads is always what(), in program text (the locale's character set);
// the library builds it. Types only: this header depends on nothing else
// of the library.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "korvane/Export.h"

namespace korvane {

class KORVANE_API Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The user cancelled a credentials prompt. Error displays show nothing.
class KORVANE_API EAbort : public Exception {
  public:
    EAbort() : Exception("") {}
};

// A URL the proxy cannot use: a scheme other than http or https, or malformed.
class KORVANE_API EInvalidURL : public Exception {
  public:
    using Exception::Exception;
};

// The arguments of a call do not match its operation: too many or too few,
// or one of another type than its parameter (SendSoap::Invoke with a
// hand-made argument list). Raised before anything is sent.
class KORVANE_API EInvalidArgument : public Exception {
  public:
    using Exception::Exception;
};

// A string that cannot be carried in UTF-8 XML; raised before anything is sent.
class KORVANE_API ETextConversion : public Exception {
  public:
    using Exception::Exception;
};

// How an exchange failed, from libcurl's result code and how far it got.
enum class TransportFailure {
    Resolve,           // the host or proxy name did not resolve
    Connect,           // no connection: refused, unreachable, or the connect time-out passed
    TlsHandshake,      // the TLS handshake failed or the server's certificate was refused
    ReceiveTimeout,    // no data for the receive time-out
    ExchangeDeadline,  // the whole exchange took longer than its deadline
    AnswerTooLarge,    // the answer passed the size cap
    Other,             // anything else, after the request may have gone out
};

// The HTTP client failed while connecting, sending or receiving.
class KORVANE_API ETransportError : public Exception {
  public:
    explicit ETransportError(const std::string& message,
                             TransportFailure failure = TransportFailure::Other,
                             bool requestSent = true)
        : Exception(message), failure_(failure), requestSent_(requestSent) {}
    TransportFailure Failure() const noexcept { return failure_; }
    // False only when the request certainly did not leave: the exchange
    // failed before a connection to the server (or through the proxy) stood.
    // True means the server may have the request; the transport never sent
    // it a second time on its own, so a caller decides whether to retry.
    bool RequestSent() const noexcept { return requestSent_; }

  private:
    TransportFailure failure_;
    bool requestSent_;
};

// The answer grew beyond the transport's size cap.
class KORVANE_API EAnswerTooLarge : public ETransportError {
  public:
    explicit EAnswerTooLarge(const std::string& message)
        : ETransportError(message, TransportFailure::AnswerTooLarge) {}
};

// The server answered with a status of 300 or more other than 500.
// Detail() says what came: the status with its phrase, the media type, the
// size and an HTML page's title (control characters escaped).
class KORVANE_API EHTTPStatusError : public Exception {
  public:
    EHTTPStatusError(const std::string& message, int status, std::string detail = {})
        : Exception(message), status_(status), detail_(std::move(detail)) {}
    int Status() const noexcept { return status_; }
    const std::string& Detail() const noexcept { return detail_; }

  private:
    int status_;
    std::string detail_;
};

// The answer is not a usable SOAP envelope: not XML, wrong root, a DTD, ...
// or no answer to the operation called. Detail() says, where it is known,
// what was expected and what came (for an answer that is not SOAP at all,
// as EHTTPStatusError's does); empty otherwise. Status() is the HTTP status
// the answer came with, 0 where there was none.
class KORVANE_API EInvalidAnswer : public Exception {
  public:
    explicit EInvalidAnswer(const std::string& message, std::string detail = {}, int status = 0)
        : Exception(message), detail_(std::move(detail)), status_(status) {}

    const std::string& Detail() const noexcept { return detail_; }
    int Status() const noexcept { return status_; }

  private:
    std::string detail_;
    int status_;
};

// The XML passes one of the reader limits (XmlLimits.h).
class KORVANE_API EXmlLimitExceeded : public EInvalidAnswer {
  public:
    using EInvalidAnswer::EInvalidAnswer;
};

// A WSDL document that does not describe the service and port asked for.
class KORVANE_API EWSDLError : public Exception {
  public:
    using Exception::Exception;
};

// A SOAP fault; what() is the faultstring.
class KORVANE_API ERemotableException : public Exception {
  public:
    ERemotableException(const std::string& faultString, std::string faultCode,
                        std::string faultActor, std::string faultDetail)
        : Exception(faultString),
          faultCode_(std::move(faultCode)),
          faultActor_(std::move(faultActor)),
          faultDetail_(std::move(faultDetail)) {}

    const std::string& FaultCode() const noexcept { return faultCode_; }
    const std::string& FaultActor() const noexcept { return faultActor_; }
    // The detail element's content as XML text; empty when the fault had none.
    const std::string& FaultDetail() const noexcept { return faultDetail_; }

  private:
    std::string faultCode_;
    std::string faultActor_;
    std::string faultDetail_;
};

}  // namespace korvane
