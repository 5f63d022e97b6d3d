// Reads a SOAP 1.1 answer envelope: a Fault becomes ERemotableException,
// otherwise the response element's result child gives the call's result.
// Each way an answer can be unusable has its error: EInvalidAnswer with the
// "Dokumentelement" text for a wrong root, "Ungültige SOAP-Antwort" for none,
// "Ungültige SOAP-Anforderung" for an empty envelope or a second Body or
// Header, the XML parser's text for a body that is not well-formed, and a
// refusal of any document type declaration.
#pragma once

#include <string>
#include <string_view>

namespace soap {

// returnNames: ";"-separated names looked for, without regard to case, when
// the response element has more than one child. The result is program text.
std::string ReadAnswer(std::string_view body, std::string_view returnNames);

}  // namespace soap
