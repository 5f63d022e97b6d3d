// The account's inbox: the SMS it received, put in through the JSON API
// (POST /api/v1/inbox), at start-up from --inbox-file, or as rehearsed
// replies (--reply-after), and handed out by the six receiving operations.
//
// The operations answer one line per message, lines separated by LF,
// oldest first, fields separated by ";", the text last:
//   id;received;from;to;text
//   17;2030-01-31T11:00:00.000Z;+491701234567;+4915199990000;Ja\; passt
// `received` is UTC with milliseconds, the form the JSON API shows, and is
// taken back by RecivedSMS as strLastDate. Inside every field a backslash
// escapes: "\\" is a backslash, "\;" a semicolon, "\r" CR and "\n" LF; no
// other character is escaped, so a line holds no raw line break and every
// ";" that is not preceded by an escaping backslash ends a field. No
// messages: an empty answer.
//
//   GetNewRecivedSMS(2)  the messages not fetched yet; they are marked fetched
//   RecivedSMS(2)        the messages received after strLastDate (empty: all)
//   GetRecivedSMS(2)     the messages received on the day of SearchDate, in
//                        local time (empty: today)
// Dates are read as everywhere in the sandbox (DateText.h); one that is no
// date is a fault.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sandbox/common/DateText.h"
#include "tools/sandbox/gateway/SmsText.h"
#include "tools/sandbox/soap/RequestReader.h"
#include "tools/sandbox/store/Store.h"

namespace korvane::sandbox {

inline constexpr std::size_t MaxAlphanumericSender = 11;

// One answer of GetNewRecivedSMS(2) and RecivedSMS(2) holds at most this
// many SMS, and no further one once those hold this many bytes of text and
// numbers (the one that passes it included: at least one). What it leaves
// stays for the next call: unfetched, or received after the last one given.
// 1 MiB of text is at most about 6 MiB of XML, far below a client's cap.
inline constexpr std::size_t MaxInboxAnswerMessages = 100;
inline constexpr std::size_t MaxInboxAnswerBytes = 1024 * 1024;

// Input that is no inbox message; the text says what is expected.
class InboxInputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A field with "\", ";", CR and LF escaped.
std::string EscapeInboxField(std::string_view field);
// "id;received;from;to;text"
std::string InboxLine(const StoredInboxMessage& message);

// The message one JSON object describes: {"from": ..., "text": ..., "to":
// ..., "received": ...}, `to` defaulting to ownNumber and `received` to now.
StoredInboxMessage InboxMessageFromJson(std::string_view json, const std::string& ownNumber,
                                        TimePoint now);
// Every non-blank line of the file, one JSON object each; the error names
// the file and the line.
std::vector<StoredInboxMessage> ReadInboxFile(const std::string& path, const std::string& ownNumber,
                                              TimePoint now);
// {"id": 1, "from": ..., "to": ..., "text": ..., "received": ..., "fetched": false}
std::string InboxMessageJson(const StoredInboxMessage& message);

// The answer of one of the six receiving operations, credentials checked
// already; RequestError for a date that is no date. Runs inside the
// request's transaction.
std::string InboxAnswer(Store& store, const Call& call, TimePoint now);

}  // namespace korvane::sandbox
