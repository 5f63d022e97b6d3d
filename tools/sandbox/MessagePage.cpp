/*
 * Builds the sandbox's web page as one HTML string from a PageModel. The head carries the refresh
 * interval and the styles; then come the account line and either a note that nothing has arrived
 * or a table with a row per message. Rows follow the order of model.messages: nothing is sorted
 * here, so the caller must supply them in the order to be shown.
 */
#include "MessagePage.h"

#include "XmlWriter.h"

namespace korvane::sandbox {

std::string MessagePage(const PageModel& model) {
    const std::string endpoint = soap::EscapeHtml(model.endpoint);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(PageRefreshSeconds) +
        "\">\n"
        "<title>korvane-sandbox</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;width:100%}\n"
        "th,td{border:1px solid #bbb;padding:.3em .5em;text-align:left;vertical-align:top}\n"
        "td.text{white-space:pre-wrap}tr.refused td{color:#a00}\n"
        "</style>\n</head>\n<body>\n<h1>korvane-sandbox</h1>\n"
        "<p>A local stand-in for the SMS gateway: nothing leaves this machine.</p>\n"
        "<p>Endpoint <code>" +
        endpoint +
        "</code> (service description <a href=\"/send.asmx?WSDL\">"
        "send.asmx?WSDL</a>), user <code>" +
        soap::EscapeHtml(model.user) + "</code>, balance <b id=\"balance\">" +
        FormatEuro(model.balance) + " EUR</b>.</p>\n";
    page += "<h2>Messages received (" + std::to_string(model.messages.size()) + ")</h2>\n";
    // The ids tell the two cases apart: a paragraph with id none for an empty list, otherwise a
    // table with id messages.
    if (model.messages.empty()) {
        page += "<p id=\"none\">No messages yet. Press &quot;Senden&quot; in the window.</p>\n";
    } else {
        page +=
            "<table id=\"messages\">\n<tr><th>Received</th><th>Operation</th><th>Sender</th>"
            "<th>Recipient</th><th>Text</th><th>Answer</th></tr>\n";
        for (const auto& m : model.messages) {
            // The std::string around the conditional is needed because two character pointers
            // cannot be joined with +. The style sheet colours the class refused; accepted has no
            // rule of its own.
            page += std::string(m.accepted ? "<tr class=\"accepted\">" : "<tr class=\"refused\">") +
                    "<td>" + FormatLocal(m.received) + "</td><td>" +
                    soap::EscapeHtml(m.message.operation) + "</td><td>" +
                    soap::EscapeHtml(m.message.sender) + "</td><td>" +
                    soap::EscapeHtml(m.message.recipients) + "</td><td class=\"text\">" +
                    soap::EscapeHtml(m.message.text) + "</td><td>" + soap::EscapeHtml(m.answer) +
                    "</td></tr>\n";
        }
        page += "</table>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace korvane::sandbox
