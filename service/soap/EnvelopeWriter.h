// Writes the SOAP 1.1 document-style request envelope of one call:
// SOAP-ENV:Envelope (declaring SOAP-ENV, xsd, xsi) / SOAP-ENV:Body /
// operation element with the service namespace as default namespace / one
// child per parameter in declaration order. Program text is converted to
// UTF-8 here; text that cannot be carried fails with ETextConversion before
// anything is sent.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "service/soap/Invokable.h"

namespace soap {

// The envelope as UTF-8 XML text, without surrounding white space.
// args must match op.params in count and type (std::invalid_argument otherwise).
std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const Value> args,
                                 std::string_view nameSpace);

}  // namespace soap
