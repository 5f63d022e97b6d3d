// Reads a SOAP 1.1 answer envelope: a Fault becomes ERemotableException,
// otherwise the response element's result child gives the call's result.
// Each way an answer can be unusable has its error: EInvalidAnswer with the
// "Dokumentelement" text for a wrong root, "Ungültige SOAP-Antwort" for none,
// "Ungültige SOAP-Antwort" with a detail for an empty Body or a response
// element of another operation, "Ungültige SOAP-Anforderung" for an empty envelope or a second Body
// or Header, the XML parser's text for a body that is not well-formed, a refusal of a document
// type declaration in front of an envelope or with an internal subset (one in front of another
// root is passed over unread, so that root is named), and EXmlLimitExceeded for an answer past
// a reader limit (XmlLimits.h).
//
// The answer is read as a stream of parser events; no tree is built, and
// only the texts the outcome needs are kept (the result, or the fault's
// parts), so memory stays near the answer's own size: the result is
// written over the answer's bytes that the parser has already taken in. A refusal (wrong
// root, a second Body or Header, a limit) ends the reading where it is
// found; a result or a fault is known only at the end of the document,
// since a second Body or bytes that are not XML after it still make the
// answer unusable.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/xml/XmlDocument.h"

namespace korvane::soap {

// What the operation called declares for its answer (local names): the
// response element inside the Body and its result child. An empty name
// declares nothing. A response element whose name ends in "Response" but is
// not the declared one answers another operation and is refused, as is a
// Body with no element; the declared result child is the result wherever it
// stands among its siblings.
struct AnswerShape {
    std::string_view responseElement;
    std::string_view resultElement;
};

// Where an answer came from, for the detail of a refusal: its HTTP status,
// and what came instead of a SOAP answer, told the answer's bytes ("" where
// the reading has written over them) and their size. `describe` is called
// only when the answer is refused and its error has no detail of its own.
struct AnswerOrigin {
    int status = 0;
    std::function<std::string(std::string_view body, std::size_t size)> describe;
};

// What came instead of a SOAP answer, for a person to read: "HTTP 500
// Internal Server Error, text/html, 4 888 bytes, title 'Runtime Error'". The
// media type (the Content-Type without its parameters) is left out when the
// answer had none; the title is that of an HTML page, when it has one.
// `reason` and `contentType` are as the server sent them; the result is
// program text with its control characters escaped.
std::string DescribeAnswer(int status, std::string_view reason, std::string_view contentType,
                           std::string_view body, std::size_t size);

// Keeps one parser context for the answers it reads, so each answer is
// parsed without setting up a parser anew. One answer at a time, on one
// thread; owned by a proxy.
class AnswerReader {
  public:
    AnswerReader() = default;
    AnswerReader(AnswerReader&&) noexcept = default;
    AnswerReader& operator=(AnswerReader&&) noexcept = default;

    // returnNames: ";"-separated names looked for, without regard to case,
    // when the response element has more than one child and none is the
    // declared result. The result is
    // program text. The answer is taken over: the result is written over
    // it as it is read, so it needs no second buffer of the answer's size.
    // A refusal carries the origin's status, and its description as the
    // detail where the refusal has none of its own.
    std::string Read(std::string&& body, std::string_view returnNames, AnswerShape shape = {},
                     const AnswerOrigin* origin = nullptr);

    // The prefixes the open elements bind, with the depth of each binder:
    // kept from answer to answer for its room.
    using Bindings = std::vector<std::pair<std::string_view, std::size_t>>;

  private:
    XmlParserCtxtPtr ctxt_;
    Bindings bound_;
};

// The same with a reader of its own, on a copy of the answer.
std::string ReadAnswer(std::string_view body, std::string_view returnNames, AnswerShape shape = {});

}  // namespace korvane::soap
