// What a parameter means to the gateway, told by its name. The contract's
// operations spell the same things differently (User, USER, USERNAME,
// serial; Recipient, DESTADDR, AN, bRecipient), so the sandbox reads any
// operation through these roles instead of a table of its own per operation.
#pragma once

#include <string_view>

namespace korvane::sandbox {

enum class Role {
    User,         // account name
    Password,     // account password: never logged or shown
    Recipient,    // one or more phone numbers
    Sender,       // sender id shown on the phone
    Caption,      // the message's caption (a subject, not sent to the phone)
    MessageType,  // the SMS type: "6" normal, "18" with the sender id
    Text,         // the message text
    Link,         // a URL sent with the message (WAP push, binary URL)
    Data,         // binary or encoded content (UDH, MMS, binary SMS)
    SendDate,     // when to send; empty or absent means now
    StartDate,    // first day of a job list; empty: no limit
    EndDate,      // last day of a job list; empty: no limit
    Separator,    // field separator of a job list
    JobId,        // the job a list or a cancel is about
    Other,
};

Role RoleOf(std::string_view paramName) noexcept;

}  // namespace korvane::sandbox
