#include "SandboxServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "DateText.h"
#include "Envelope.h"
#include "Lexical.h"
#include "MessagePage.h"
#include "RequestReader.h"
#include "SOAP_Velmora.h"
#include "ServiceDescription.h"
#include "SoapErrors.h"
#include "Text.h"
#include "XmlWriter.h"

namespace korvane::sandbox {
namespace {

// The endpoint path, alone or after "http://host[:port]" (proxy form).
// httplib matches the whole decoded path, query removed.
constexpr const char* kEndpointRoute = R"((?:[hH][tT][tT][pP]://[^/]+)?/send\.asmx)";
constexpr const char* kAbsoluteRoute = R"([a-zA-Z][a-zA-Z0-9+.\-]*://.*)";
constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

std::string Quoted(std::string_view text) { return "\"" + soap::EscapeControlChars(text) + "\""; }

bool WantsWsdl(const httplib::Request& req) {
    for (const auto& [key, value] : req.params) {
        if (soap::EqualsNoCase(key, "wsdl")) return true;
    }
    return false;
}

// A Host header fit to be written back into a URL: host name or address
// characters and a port, nothing that could break out of it.
bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

void SendFault(httplib::Response& res, std::string_view code, std::string_view message) {
    res.status = 500;
    res.set_content(FaultEnvelope(code, message), kXmlType);
}

}  // namespace

SandboxServer::SandboxServer(AccountSettings settings, std::ostream& log)
    : account_(std::move(settings)), log_(log) {
    http_.set_payload_max_length(MaxRequestSize.bytes);
    // httplib's default also sets SO_REUSEPORT, which lets a second sandbox
    // bind a port the first one listens on; a busy port must be an error.
    http_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The body is read here, not by httplib, so that the size cap holds for
    // chunked bodies too (httplib checks it only against Content-Length).
    http_.Post(kEndpointRoute, [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        const bool read = reader([&](const char* data, std::size_t size) {
            tooLarge = body.size() + size > MaxRequestSize.bytes;
            if (!tooLarge) body.append(data, size);
            return !tooLarge;
        });
        if (read) {
            HandleSoap(req, body, res);
        } else if (tooLarge || res.status == 413) {
            RefuseTooLarge(req, res);
        }
    });
    http_.Get(kEndpointRoute, [this](const auto& req, auto& res) { HandleEndpointGet(req, res); });
    http_.Get("/", [this](const auto& req, auto& res) { HandlePage(req, res); });
    http_.Get(kAbsoluteRoute, [this](const auto& req, auto& res) { HandleNotAProxy(req, res); });
    http_.Post(kAbsoluteRoute, [this](const auto& req, auto& res) { HandleNotAProxy(req, res); });
    http_.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const auto& req, auto& res) { return HandleError(req, res); }));
}

int SandboxServer::Bind(int port) {
    if (port == 0) {
        port_ = http_.bind_to_any_port(ListenAddress);
    } else {
        port_ = http_.bind_to_port(ListenAddress, port) ? port : -1;
    }
    return port_;
}

std::string SandboxServer::EndpointURL() const {
    return "http://" + std::string(ListenAddress) + ":" + std::to_string(port_) + "/send.asmx";
}

bool SandboxServer::Serve() { return http_.listen_after_bind(); }

void SandboxServer::Stop() { http_.stop(); }

void SandboxServer::Log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    log_ << FormatLocalTime(Clock::now()) << ' ' << line << '\n';
    log_.flush();
}

void SandboxServer::RefuseTooLarge(const httplib::Request& req, httplib::Response& res) {
    res.status = 413;
    res.set_content("The request body is larger than " + std::to_string(MaxRequestSize.bytes) +
                        " bytes; the gateway takes smaller requests.\n",
                    kTextType);
    Log(req.method + " " + soap::EscapeControlChars(req.target) + " -> 413, body over " +
        std::to_string(MaxRequestSize.bytes) + " bytes");
}

void SandboxServer::HandleSoap(const httplib::Request& req, const std::string& body,
                               httplib::Response& res) {
    std::optional<std::string> action;
    if (req.has_header("SOAPAction")) action = req.get_header_value("SOAPAction");
    try {
        const std::string contentType = req.get_header_value("Content-Type");
        if (contentType.find("text/xml") == std::string::npos) {
            throw RequestError("The Content-Type '" + contentType +
                               "' is not that of a SOAP 1.1 request; send Content-Type: text/xml; "
                               "charset=utf-8.");
        }
        const Call call = ReadRequest(body, action);
        const Reply reply = account_.Handle(call, Clock::now());
        std::string line(call.op->name);
        if (reply.message) {
            line +=
                " to=" + Quoted(reply.message->recipients) + " text=" + Quoted(reply.message->text);
        }
        if (reply.fault) {
            SendFault(res, reply.faultCode, reply.text);
            Log(line + " -> fault: " + soap::EscapeControlChars(reply.text));
        } else {
            res.set_content(ResultEnvelope(call.op->name, reply.text, NS_send::ServiceNamespace),
                            kXmlType);
            Log(line + " -> " + soap::EscapeControlChars(reply.text));
        }
    } catch (const RequestError& e) {
        SendFault(res, e.FaultCode(), e.what());
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> fault: " + soap::EscapeControlChars(e.what()));
    } catch (const std::exception& e) {
        SendFault(res, "Server", std::string("The sandbox failed: ") + e.what());
        Log("POST " + soap::EscapeControlChars(req.target) +
            " -> server fault: " + soap::EscapeControlChars(e.what()));
    }
}

std::string SandboxServer::EndpointSeenBy(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    if (IsPlainHost(host)) return "http://" + host + "/send.asmx";
    return EndpointURL();
}

void SandboxServer::HandleEndpointGet(const httplib::Request& req, httplib::Response& res) {
    if (!WantsWsdl(req)) {
        res.set_content(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>send.asmx</title></head>"
            "<body><h1>korvane-sandbox: the gateway's SOAP endpoint</h1>"
            "<p>POST SOAP 1.1 requests here (Content-Type: text/xml; charset=utf-8, SOAPAction: "
            "&quot;" +
                soap::EscapeHtml(NS_send::ServiceNamespace) +
                "/<i>Operation</i>&quot;).</p>"
                "<p>Service description: <a href=\"?WSDL\">send.asmx?WSDL</a>. Messages received: "
                "<a href=\"/\">the sandbox's page</a>.</p></body></html>\n",
            kHtmlType);
        return;
    }
    const std::string endpoint = EndpointSeenBy(req);
    try {
        res.set_content(ServiceDescriptionFor(endpoint), kXmlType);
        Log("GET " + soap::EscapeControlChars(req.target) + " -> service description for " +
            endpoint);
    } catch (const std::exception& e) {
        res.status = 500;
        res.set_content(std::string("The service description is not available: ") + e.what() + "\n",
                        kTextType);
        Log("GET " + soap::EscapeControlChars(req.target) +
            " -> no service description: " + e.what());
    }
}

void SandboxServer::HandlePage(const httplib::Request&, httplib::Response& res) {
    PageModel model{EndpointURL(), account_.User(), account_.Balance(), account_.Messages()};
    res.set_header("Cache-Control", "no-store");
    res.set_content(MessagePage(model), kHtmlType);
}

void SandboxServer::HandleNotAProxy(const httplib::Request& req, httplib::Response& res) {
    res.status = 502;
    res.set_content(
        "korvane-sandbox is not an HTTP proxy: it answers only for "
        "http://<host>/send.asmx, not for " +
            req.target + "\n",
        kTextType);
    Log(req.method + " " + soap::EscapeControlChars(req.target) +
        " -> 502, not the gateway's endpoint");
}

httplib::Server::HandlerResponse SandboxServer::HandleError(const httplib::Request& req,
                                                            httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
        RefuseTooLarge(req, res);
    } else if (res.status == 404) {
        res.set_content(
            "Not found. korvane-sandbox serves /send.asmx (SOAP, ?WSDL) and / "
            "(the messages received).\n",
            kTextType);
    }
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace korvane::sandbox
