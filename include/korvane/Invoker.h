// Invoker: what carries one call of any registered contract. A contract's
// typed methods lend their arguments and hand them, with their row of the
// contract's operation table, to an invoker; a proxy (THTTPRIO) is one. The
// SOAP layer knows contracts only through this interface and the tables of
// Invokable.h, so a second contract needs no change below it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "korvane/Export.h"
#include "korvane/Invokable.h"

namespace korvane {

class KORVANE_API Invoker {
  public:
    virtual ~Invoker() = default;

    // Carries one call of an operation; args match op.params in order and
    // type (else EInvalidArgument, before anything is sent). Returns the
    // answer's result text or throws an error of korvane/Errors.h.
    virtual std::string Invoke(const OperationInfo& op, std::vector<Value> args) = 0;
    // The same with the arguments lent, as a contract's typed methods hand
    // them on, so that a large one is not copied; they outlive the call. By
    // default they are copied into Values for Invoke.
    virtual std::string InvokeLent(const OperationInfo& op, std::span<const ValueRef> args);
};

}  // namespace korvane
