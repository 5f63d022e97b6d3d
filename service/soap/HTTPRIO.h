// THTTPRIO: the proxy that carries any operation of a registered contract
// as a SOAP 1.1 document-style exchange over HTTP. Reading top to bottom:
// Invoke -> WriteRequestEnvelope -> THTTPReqResp::Execute -> ReadAnswer.
//
// A proxy knows a contract only by its registration (Registry.h) and the
// operation rows handed to Invoke; a contract's typed methods reach it
// through the Invoker interface. It talks either to an endpoint URL or, in
// WSDL mode, to the endpoint, SOAP actions and namespace that a WSDL
// document (fetched before the first call) states for a service and port.
// It owns its transport; whoever holds the contract keeps it alive through a
// shared_ptr. One call at a time, on one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/http/HTTPReqResp.h"
#include "service/soap/AnswerReader.h"
#include "service/soap/Invoker.h"
#include "service/soap/Registry.h"
#include "service/soap/WSDLReader.h"

namespace soap {

class THTTPRIO final : public Invoker {
  public:
    static std::shared_ptr<THTTPRIO> Create(TransportOptions options = {});

    // Sets the endpoint; EInvalidURL for a scheme other than http or https.
    void SetURL(const std::string& url);
    // An http(s) URL, or a file on this machine (a file: URL or a path).
    void SetWSDLLocation(const std::string& location) { wsdlLocation_ = location; }
    void SetService(const std::string& service) { service_ = service; }
    void SetPort(const std::string& port) { port_ = port; }

    THTTPReqResp& HTTPWebNode() noexcept { return transport_; }

    // Binds this proxy to the contract registered under this identifier, so
    // that its calls take that registration's namespace, SOAP action rule
    // and result names. False when this proxy does not provide it: nothing is
    // registered under the identifier, or not in document style, the only
    // style it writes.
    bool BindContract(std::string_view iid);

    std::string Invoke(const OperationInfo& op, std::vector<Value> args) override;

  private:
    explicit THTTPRIO(TransportOptions options);
    // Fetches and reads the WSDL on first use in WSDL mode.
    const WSDLPort& Port();

    THTTPReqResp transport_;
    AnswerReader reader_;
    const InvokableInterfaceEntry* contract_ = nullptr;
    std::string wsdlLocation_, service_, port_;
    std::optional<WSDLPort> wsdlPort_;
};

}  // namespace soap
