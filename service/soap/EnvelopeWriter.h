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
#include <vector>

#include "korvane/Invokable.h"

namespace soap {

// The envelope as UTF-8 XML text, without surrounding white space.
// args must match op.params in count and type (std::invalid_argument otherwise).
std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const Value> args,
                                 std::string_view nameSpace);

// The same envelopes, byte for byte, for the calls of one proxy: the fixed
// markup of each operation (everything up to the first parameter, the tags
// of each parameter, the end) is made once, on its first call, and each
// value is checked and escaped in one pass. A value that is not plain XML
// text, or arguments that do not match, are written by
// WriteRequestEnvelope, so its errors are the same.
class EnvelopeWriter {
  public:
    std::string Write(const OperationInfo& op, std::span<const Value> args,
                      std::string_view nameSpace);

  private:
    struct Frame {
        std::string_view name;  // the operation's, as the table holds it
        const ParamInfo* params = nullptr;
        std::size_t paramCount = 0;
        std::string nameSpace;
        std::string head, tail;                // up to the first parameter, after the last
        std::vector<std::string> open, close;  // each parameter's start and end tag
    };
    const Frame& FrameFor(const OperationInfo& op, std::string_view nameSpace);

    std::vector<Frame> frames_;
};

}  // namespace soap
