// Reads one POSTed SOAP 1.1 request the way the gateway expects it: a
// document/literal envelope whose Body holds one operation element of the
// contract registered for SendSoap (its table, namespace and SOAP-action
// rule come from the invokable registry), a SOAPAction header naming that
// operation, and one child element per parameter in declaration order, each
// value of its parameter's type. Anything else is a RequestError whose text
// says what was wrong and what was expected: the sandbox is where users
// learn the gateway's rules. Stateless; any thread.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/Invokable.h"
#include "korvane/SendSoap.h"
#include "tools/sandbox/soap/ParamRoles.h"

namespace korvane::sandbox {

// A request the gateway refuses; answered with a fault of this code.
class RequestError : public std::runtime_error {
  public:
    explicit RequestError(const std::string& message, std::string faultCode = "Client")
        : std::runtime_error(message), faultCode_(std::move(faultCode)) {}
    const std::string& FaultCode() const noexcept { return faultCode_; }

  private:
    std::string faultCode_;
};

// One call of the contract as the sandbox received it. Text values are UTF-8.
struct Call {
    const korvane::OperationInfo* op = nullptr;
    NS_send::SendSoapOperation which{};
    std::vector<korvane::Value> args;  // one per op->params, same order and types
    // The role of each of op->params, found once for the contract's
    // operations (ReadRequest); without it Arg and Param look each up.
    const std::vector<Role>* roles = nullptr;

    // The argument whose parameter plays that role, or nullptr when the
    // operation has none.
    const korvane::Value* Arg(Role role) const noexcept;
    // The parameter that plays that role, or nullptr.
    const korvane::ParamInfo* Param(Role role) const noexcept;
    // The role of op->params[i].
    Role RoleAt(std::size_t i) const noexcept;
};

// soapAction: the SOAPAction header as sent (quotes included), or nullopt
// when the request has none.
Call ReadRequest(std::string_view body, std::optional<std::string_view> soapAction);

}  // namespace korvane::sandbox
