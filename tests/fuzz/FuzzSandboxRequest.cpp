// korvane-sandbox's handling of POSTed requests, without the HTTP server:
// ReadRequest, the account's answer and the answer envelope. The input is
// one or more requests split by a line "%%"; each request's first line is its
// SOAPAction header ("-" alone: no header), the rest its body. Several
// requests in one input let a send be followed by a cancel or a job list.
//
// A RequestError is a correct outcome. Every answer, result or fault, must
// be an envelope the service library reads, and one whose text is UTF-8 made
// of XML characters must read back to exactly that text: the client sees
// what the sandbox meant to say.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/Errors.h"
#include "korvane/SOAP_Velmora.h"
#include "service/soap/AnswerReader.h"
#include "service/soap/SoapVocabulary.h"
#include "service/text/Text.h"
#include "tools/sandbox/gateway/Account.h"
#include "tools/sandbox/soap/Envelope.h"
#include "tools/sandbox/soap/RequestReader.h"

namespace {

using namespace korvane::sandbox;

[[noreturn]] void Fail(const char* what, std::string_view sent, std::string_view got) {
    std::fprintf(stderr, "%s\n  sent: '%.*s'\n  read: '%.*s'\n", what,
                 static_cast<int>(sent.size()), sent.data(), static_cast<int>(got.size()),
                 got.data());
    std::abort();
}

// UTF-8 of characters XML 1.0 allows (run in the C locale, where program
// text is UTF-8).
bool IsXmlText(const std::string& text) {
    try {
        korvane::soap::LocalToUtf8(text);
    } catch (const korvane::ETextConversion&) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (text.compare(i, 3, "\xEF\xBF\xBE") == 0 || text.compare(i, 3, "\xEF\xBF\xBF") == 0)
            return false;
    }
    return true;
}

void CheckResult(std::string_view operation, const std::string& text) {
    const std::string envelope = ResultEnvelope(operation, text, NS_send::ServiceNamespace);
    std::string read;
    try {
        read = korvane::soap::ReadAnswer(envelope, korvane::soap::DefaultReturnNames);
    } catch (const korvane::Exception& e) {
        Fail("result envelope not readable", text, e.what());
    }
    if (IsXmlText(text) && read != text) Fail("result envelope reads back differently", text, read);
}

void CheckFault(const std::string& code, const std::string& text) {
    const std::string envelope = FaultEnvelope(code, text);
    try {
        korvane::soap::ReadAnswer(envelope, korvane::soap::DefaultReturnNames);
    } catch (const korvane::ERemotableException& e) {
        if (IsXmlText(text) && e.what() != text)
            Fail("fault envelope reads back differently", text, e.what());
        return;
    } catch (const korvane::Exception& e) {
        Fail("fault envelope not readable", text, e.what());
    }
    Fail("fault envelope reads as a result", text, "");
}

void HandleOne(Account& account, std::string_view record) {
    const auto eol = record.find('\n');
    const std::string_view head = record.substr(0, eol);
    const std::string_view body =
        eol == std::string_view::npos ? std::string_view() : record.substr(eol + 1);
    std::optional<std::string_view> action;
    if (head != "-") action = head;

    // A fixed clock: the same input takes the same path every time.
    const TimePoint now = Clock::from_time_t(1'900'000'000);
    try {
        const Call call = ReadRequest(body, action);
        if (call.args.size() != call.op->params.size()) std::abort();
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            if (korvane::TypeOf(call.args[i]) != call.op->params[i].type) std::abort();
        }
        const Reply reply = account.Handle(call, now);
        if (reply.fault) {
            CheckFault(reply.faultCode, reply.text);
        } else {
            CheckResult(call.op->name, reply.text);
        }
    } catch (const RequestError& e) {
        CheckFault(e.FaultCode(), e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Account account{AccountSettings{}};  // an in-memory store per input
    constexpr std::string_view kSplit = "\n%%\n";
    for (int n = 0; n < 8; ++n) {
        const auto split = input.find(kSplit);
        HandleOne(account, input.substr(0, split));
        if (split == std::string_view::npos) break;
        input.remove_prefix(split + kSplit.size());
    }
    return 0;
}
