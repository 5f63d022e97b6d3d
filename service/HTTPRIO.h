// THTTPRIO: the proxy that carries any operation of a registered contract
// as a SOAP 1.1 document-style exchange over HTTP. Reading top to bottom:
// Invoke -> WriteRequestEnvelope -> THTTPReqResp::Execute -> ReadAnswer.
//
// A proxy talks either to an endpoint URL or, in WSDL mode, to the endpoint,
// SOAP actions and namespace that a WSDL document (fetched before the first
// call) states for a service and port. It owns its transport; keep it alive
// (through the shared_ptr that GetContract hands out) while calls are made.
// One call at a time, on one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "HTTPReqResp.h"
#include "Registry.h"
#include "SendSoap.h"
#include "WSDLReader.h"

namespace soap {

class THTTPRIO final : public NS_send::SendSoap, public std::enable_shared_from_this<THTTPRIO> {
  public:
    static std::shared_ptr<THTTPRIO> Create();

    // Sets the endpoint; EInvalidURL for a scheme other than http or https.
    void SetURL(const std::string& url);
    void SetWSDLLocation(const std::string& location) { wsdlLocation_ = location; }
    void SetService(const std::string& service) { service_ = service; }
    void SetPort(const std::string& port) { port_ = port; }
    const std::string& URL() const noexcept { return HTTPWebNode().URL(); }

    THTTPReqResp& HTTPWebNode() noexcept { return transport_; }
    const THTTPReqResp& HTTPWebNode() const noexcept { return transport_; }

    // The contract registered under this identifier, bound to this proxy, or
    // nullptr when this proxy does not provide it (not registered).
    std::shared_ptr<NS_send::SendSoap> GetContract(std::string_view iid);

    std::string Invoke(const OperationInfo& op, std::vector<Value> args) override;

  private:
    THTTPRIO() = default;
    // Fetches and reads the WSDL on first use in WSDL mode.
    const WSDLPort& Port();

    THTTPReqResp transport_;
    const InvokableInterfaceEntry* contract_ = nullptr;
    std::string wsdlLocation_, service_, port_;
    std::optional<WSDLPort> wsdlPort_;
};

}  // namespace soap
