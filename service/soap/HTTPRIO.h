// THTTPRIO: the proxy that carries any operation of a registered contract
// as a SOAP 1.1 document-style exchange over HTTP. Reading top to bottom:
// InvokeLent -> EnvelopeWriter::Write -> THTTPReqResp::Post -> ReadAnswer.
//
// A proxy knows a contract only by its registration (Registry.h) and the
// operation rows handed to Invoke; a contract's typed methods reach it
// through the Invoker interface. It talks either to an endpoint URL or, in
// WSDL mode, to the endpoint, SOAP actions and namespace that a WSDL
// document (fetched before the first call) states for a service and port.
// It owns its transport; whoever holds the contract keeps it alive through a
// shared_ptr, and a call keeps its proxy alive until it returns, so a
// callback of the call (trace, prompt) may drop the last reference. One call
// at a time: a call made while another runs on the same proxy (from another
// thread, or from within a callback of that call) fails with Exception and
// leaves the running call alone.
//
// Every SOAP rule of the exchange is the proxy's: the SOAPAction and
// Content-Type headers, which statuses carry an answer to read (below 300,
// and 500 with a fault), and the messages built from the status and the
// URL. The transport only carries the bytes.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Errors.h"
#include "korvane/Invoker.h"
#include "service/http/HTTPReqResp.h"
#include "service/soap/AnswerReader.h"
#include "service/soap/EnvelopeWriter.h"
#include "service/soap/Registry.h"
#include "service/soap/WSDLReader.h"

namespace korvane::soap {

// The header lines of a SOAP 1.1 request with this action; an action with a
// control character fails with Exception, before anything is sent.
std::vector<std::string> SoapRequestHeaders(std::string_view soapAction, bool utf8InHeader);

class THTTPRIO final : public Invoker, public std::enable_shared_from_this<THTTPRIO> {
  public:
    static std::shared_ptr<THTTPRIO> Create(TransportOptions options = {});

    // Sets the endpoint; EInvalidURL for a scheme other than http or https.
    void SetURL(const std::string& url);
    const std::string& URL() const noexcept { return url_; }
    // Switches WSDL mode on: the endpoint, SOAP actions and namespace come
    // from the WSDL document at `location`, for this service and port.
    void SetWSDL(const std::string& location, const std::string& service, const std::string& port);
    // Puts charset="utf-8" into the Content-Type header.
    void SetUseUTF8InHeader(bool on) noexcept;

    // Binds this proxy to the contract registered under this identifier, so
    // that its calls take that registration's namespace, SOAP action rule
    // and result names. False when this proxy does not provide it: nothing is
    // registered under the identifier, or not in document style, the only
    // style it writes.
    bool BindContract(std::string_view iid);

    std::string Invoke(const OperationInfo& op, std::vector<Value> args) override;
    std::string InvokeLent(const OperationInfo& op, std::span<const ValueRef> args) override;

  private:
    explicit THTTPRIO(TransportOptions options);
    // Fetches and reads the WSDL on first use in WSDL mode.
    const WSDLPort& Port();
    // The body of an answer to read: status below 300, or 500 (a fault);
    // EHTTPStatusError for any other.
    std::string AnswerBody(HttpAnswer answer, const std::string& url) const;
    // What came (DescribeAnswer), for the detail of an error.
    std::string Describe(const HttpAnswer& answer, std::string_view body, std::size_t size) const;
    // The transport's failure, in the proxy's message with URL and action.
    [[noreturn]] static void Rethrow(const ETransportError& e, const std::string& url,
                                     std::string_view soapAction);

    // A call runs; set and cleared by InvokeLent.
    std::atomic<bool> calling_{false};
    // A local WSDL file is held to the cap of a WSDL fetched over HTTP.
    const ByteSize maxWSDLSize_;
    THTTPReqResp transport_;
    EnvelopeWriter writer_;
    AnswerReader reader_;
    const InvokableInterfaceEntry* contract_ = nullptr;
    std::string url_;
    bool useWSDL_ = false;
    std::string wsdlLocation_, service_, port_;
    std::optional<WSDLPort> wsdlPort_;
    bool useUTF8InHeader_ = false;
    // The header lines of a request, built when the action changes.
    std::vector<std::string> postHeaders_;
    std::optional<std::string> postHeadersAction_;
    // The SOAP action and body namespace of the operations called so far,
    // made on an operation's first call; cleared when the contract or the
    // WSDL changes.
    struct Target {
        std::string name;
        std::string action;
        std::string_view nameSpace;  // in contract_ or wsdlPort_
        // The answer declared: <Operation>Response holding <Operation>Result;
        // in WSDL mode, what the description's schema says.
        std::string responseElement;
        std::string resultElement;
    };
    const Target& TargetOf(const OperationInfo& op);
    std::vector<Target> targets_;
};

}  // namespace korvane::soap
