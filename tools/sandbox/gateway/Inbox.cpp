/*
 * Turns received SMS from JSON into checked StoredInboxMessage values, and stored ones back into
 * JSON or into the text answers of the receiving operations. On the way in, InboxMessageFromJson
 * refuses bad input with InboxInputError, and ReadInboxFile applies it to a file line by line. On
 * the way out, InboxAnswer turns the operation into an InboxFilter, reads the store and joins one
 * InboxLine per message. Nothing here keeps state or takes a lock, so whoever passes in the Store
 * must serialise its use.
 */
#include "tools/sandbox/gateway/Inbox.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "service/text/Text.h"
#include "service/xsd/Lexical.h"
#include "tools/sandbox/common/JsonText.h"
#include "tools/sandbox/gateway/SmsText.h"

namespace korvane::sandbox {
namespace {

using nlohmann::json;

void CheckText(std::string_view text) {
    const SmsLength length = MeasureSms(text);
    if (length.control) {
        // Large enough for a 32-bit value: "U+", up to eight hex digits and the terminating NUL
        // take 11 bytes.
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(*length.control));
        throw InboxInputError(std::string("text holds the control character ") + hex +
                              ", which an SMS answer in XML cannot carry");
    }
    if (!length.FitsConcatenatedSms()) {
        throw InboxInputError(
            "text is longer than a concatenated SMS of " + std::to_string(MaxSmsParts) +
            " parts: at most " + std::to_string(MaxGsmSeptets) +
            " characters of the GSM 7-bit alphabet (extension characters such as \xE2\x82\xAC "
            "count twice), or " +
            std::to_string(MaxUcs2Units) + " UTF-16 units when it needs other characters");
    }
}

// An alphanumeric sender as networks show it: ASCII letters and digits,
// spaces inside, at most 11 characters.
bool IsAlphanumericSender(std::string_view sender) {
    // The empty test must come first, since front() and back() are undefined on an empty string.
    // size() counts bytes, which equals characters for the names that pass, as those are pure
    // ASCII.
    if (sender.empty() || sender.size() > MaxAlphanumericSender || sender.front() == ' ' ||
        sender.back() == ' ') {
        return false;
    }
    return std::all_of(sender.begin(), sender.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ' ';
    });
}

// The member must exist: at() throws the JSON library's own exception for a missing one, not
// InboxInputError, so callers test contains() first.
std::string StringMember(const json& body, const char* name) {
    const json& value = body.at(name);
    if (!value.is_string()) throw InboxInputError(std::string(name) + " must be a string");
    return value.get<std::string>();
}

// Pairs parameter names with arguments by position. The result is never null and points into
// call.args, so it must not outlive the call.
const korvane::Value* ArgNamed(const Call& call, std::string_view name) {
    for (std::size_t i = 0; i < call.op->params.size() && i < call.args.size(); ++i) {
        if (call.op->params[i].name == name) return &call.args[i];
    }
    throw RequestError("The sandbox cannot answer " + std::string(call.op->name) +
                           ": the operation has no parameter " + std::string(name) + ".",
                       "Server");
}

// The date in a string parameter, or nullopt when it is empty.
std::optional<DateText> DateArg(const Call& call, std::string_view name, std::string_view empty) {
    const auto* text = std::get_if<std::string>(ArgNamed(call, name));
    if (!text) return std::nullopt;
    try {
        return ParseDateText(*text);
    } catch (const std::invalid_argument& e) {
        // With strLastDate the message ends "; leave it empty for all messages.", so `empty` is
        // the wording of what no date means, not a default value.
        throw RequestError(std::string(name) + " " + e.what() + "; leave it empty for " +
                           std::string(empty) + ".");
    }
}

// Local midnight starting the day t falls on, and the next one.
std::pair<TimePoint, TimePoint> LocalDay(TimePoint t) {
    const std::time_t time = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&time, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // The copied flag belongs to t, not to midnight. On the day summer time begins, an afternoon t
    // has it set while midnight does not, and keeping it would move the start by an hour; -1 lets
    // mktime decide.
    tm.tm_isdst = -1;
    std::tm next = tm;
    // mktime normalises the overflow, so January 32 becomes February 1. Adding 24 hours instead
    // would miss midnight on days of 23 or 25 hours.
    next.tm_mday += 1;
    return {Clock::from_time_t(std::mktime(&tm)), Clock::from_time_t(std::mktime(&next))};
}

}  // namespace

// Keeps a field on one line and its semicolons apart from the separators: "a;b" becomes "a\;b".
// The backslash is escaped too, otherwise a typed backslash and "n" could not be told from a line
// break.
std::string EscapeInboxField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ';':
                out += "\\;";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string InboxLine(const StoredInboxMessage& m) {
    return std::to_string(m.id) + ";" + FormatUtcMillis(m.received) + ";" +
           EscapeInboxField(m.from) + ";" + EscapeInboxField(m.to) + ";" + EscapeInboxField(m.text);
}

StoredInboxMessage InboxMessageFromJson(std::string_view text, const std::string& ownNumber,
                                        TimePoint now) {
    // As strict as POST /api/v1/inbox, whichever way the message comes.
    if (text.find('\0') != std::string_view::npos) throw InboxInputError("it holds a NUL byte");
    // Has to look at the raw text, because the parsed object holds just one value per key and the
    // duplicate would be gone.
    if (HasDuplicateKeys(text)) throw InboxInputError("it names a key twice");
    const json body = json::parse(text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw InboxInputError(
            "the body must be a JSON object such as {\"from\": \"+491701234567\", \"text\": "
            "\"Ja, passt\"}");
    }
    // Refusing unknown names keeps a misspelt optional member, say "recieved", from being dropped
    // silently and the message stored with the current time.
    for (const auto& [name, value] : body.items()) {
        if (name != "from" && name != "text" && name != "to" && name != "received") {
            throw InboxInputError("unknown member '" + name +
                                  "'; a message has from, text, to and received");
        }
    }
    if (!body.contains("from") || !body.contains("text")) {
        throw InboxInputError("from and text are required");
    }
    StoredInboxMessage m;
    m.from = StringMember(body, "from");
    // A short number such as "12345" is accepted in any case, since digits alone also pass as a
    // sender name.
    if (!IsPhoneNumber(m.from) && !IsAlphanumericSender(m.from)) {
        throw InboxInputError("from '" + m.from + "' is neither a phone number (" +
                              std::string(PhoneNumberRule) +
                              ") nor a sender name of up to 11 letters and digits");
    }
    m.text = StringMember(body, "text");
    CheckText(m.text);
    m.to = body.contains("to") ? StringMember(body, "to") : ownNumber;
    // Checks the default as well, so an unsuitable ownNumber shows up here as a bad "to".
    if (!IsPhoneNumber(m.to)) {
        throw InboxInputError("to '" + m.to + "' is not a phone number (" +
                              std::string(PhoneNumberRule) + ")");
    }
    // These values stand when "received" is absent or ParseDateText finds no date in it; a given
    // date replaces both together.
    m.received = now;
    m.arrivedNow = true;
    if (body.contains("received")) {
        const std::string received = StringMember(body, "received");
        try {
            if (const auto date = ParseDateText(received)) {
                m.received = date->at;
                m.arrivedNow = false;
            }
        } catch (const std::invalid_argument& e) {
            throw InboxInputError(std::string("received ") + e.what());
        }
    }
    return m;
}

// All or nothing: the first bad line throws and no message is returned. Blank lines are skipped
// but still counted, so the reported number matches the file.
std::vector<StoredInboxMessage> ReadInboxFile(const std::string& path, const std::string& ownNumber,
                                              TimePoint now) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InboxInputError("cannot read --inbox-file '" + path + "'");
    std::vector<StoredInboxMessage> messages;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (korvane::soap::TrimWhiteSpace(line).empty()) continue;
        try {
            messages.push_back(InboxMessageFromJson(line, ownNumber, now));
        } catch (const InboxInputError& e) {
            throw InboxInputError("--inbox-file '" + path + "' line " + std::to_string(number) +
                                  ": " + e.what());
        }
    }
    // getline stops the same way at the end of the file and on a read error; without this test a
    // partly read file would pass as complete.
    if (file.bad()) throw InboxInputError("cannot read --inbox-file '" + path + "'");
    return messages;
}

json InboxMessageObject(const StoredInboxMessage& m) {
    return {{"id", m.id},
            {"from", m.from},
            {"to", m.to},
            {"text", m.text},
            {"received", FormatUtcMillis(m.received)},
            {"fetched", m.fetched}};
}

// Compact output with UTF-8 left as it is. The replace handler substitutes invalid bytes, where
// the default would throw.
std::string InboxMessageJson(const StoredInboxMessage& m) {
    return InboxMessageObject(m).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string InboxAnswer(Store& store, const Call& call, TimePoint now) {
    using NS_send::SendSoapOperation;
    InboxFilter filter;
    // When a limit cuts the list, the oldest messages go out and the newer ones remain for a later
    // call.
    filter.oldestFirst = true;
    bool markFetched = false;
    switch (call.which) {
        case SendSoapOperation::GetNewRecivedSMS2:
        case SendSoapOperation::GetNewRecivedSMS:
            filter.unreadOnly = true;
            filter.limit = MaxInboxAnswerMessages;
            filter.maxBytes = MaxInboxAnswerBytes;
            markFetched = true;
            break;
        case SendSoapOperation::RecivedSMS2:
        case SendSoapOperation::RecivedSMS:
            if (const auto last = DateArg(call, "strLastDate", "all messages")) {
                filter.after = last->at;
            }
            filter.limit = MaxInboxAnswerMessages;
            filter.maxBytes = MaxInboxAnswerBytes;
            break;
        case SendSoapOperation::GetRecivedSMS2:
        case SendSoapOperation::GetRecivedSMS: {
            const auto search = DateArg(call, "SearchDate", "today");
            const auto [start, end] = LocalDay(search ? search->at : now);
            // One clock tick before midnight, so that a message received exactly at 00:00 counts
            // to this day, while `before` leaves the next midnight to the following day.
            filter.after = start - Clock::duration(1);
            filter.before = end;
            break;
        }
        default:
            throw RequestError(std::string(call.op->name) + " is no receiving operation", "Server");
    }
    std::string answer;
    const auto messages = store.InboxMessages(filter);
    // Line breaks go between messages only, so one message gives no trailing break and none gives
    // an empty answer.
    for (const auto& m : messages) answer += (answer.empty() ? "" : "\n") + InboxLine(m);
    // Marks exactly the messages in this answer; those held back by the limits stay unread for the
    // next call. Reading and marking belong in one transaction, or two callers could get the same
    // message.
    if (markFetched) store.MarkInboxFetched(messages);
    return answer;
}

}  // namespace korvane::sandbox
