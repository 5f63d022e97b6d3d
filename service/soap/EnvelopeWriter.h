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

namespace korvane::soap {

// The envelope as UTF-8 XML text, without surrounding white space.
// args must match op.params in count and type (std::invalid_argument otherwise).
// The reference writer: element by element through XmlWriter; it reports
// what EnvelopeWriter cannot write.
std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const ValueRef> args,
                                 std::string_view nameSpace);
std::string WriteRequestEnvelope(const OperationInfo& op, std::span<const Value> args,
                                 std::string_view nameSpace);

// The same envelopes, byte for byte, for the calls of one proxy, written in
// one pass into a string sized for the whole envelope: the fixed markup of
// each operation (everything up to the first parameter, each parameter's
// tags, the nil form of a date's start tag, the end) is made once, on its
// first call; each text is checked and escaped in one pass, bytes are
// encoded in base64 straight into the envelope. Only what fails, text
// that is not XML or arguments that do not match, goes to
// WriteRequestEnvelope, so the errors are its errors.
class EnvelopeWriter {
  public:
    std::string Write(const OperationInfo& op, std::span<const ValueRef> args,
                      std::string_view nameSpace);
    std::string Write(const OperationInfo& op, std::span<const Value> args,
                      std::string_view nameSpace);

  private:
    struct Frame {
        std::string_view name;  // the operation's, as the table holds it
        const ParamInfo* params = nullptr;
        std::size_t paramCount = 0;
        std::string nameSpace;
        std::string head, tail;  // up to the first parameter, after the last
        // Each parameter's start tag, its start tag marked nil (dates only)
        // and its end tag.
        std::vector<std::string> open, openNil, close;
    };
    const Frame& FrameFor(const OperationInfo& op, std::string_view nameSpace);

    std::vector<Frame> frames_;
};

}  // namespace korvane::soap
