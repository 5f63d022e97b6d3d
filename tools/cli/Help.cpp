/*
 * Builds the help, version and operation list as strings and prints nothing itself, so the caller
 * decides where they go. The help is hand-written text with the two default addresses inserted
 * from constants. The list is generated from the operation descriptions instead, so a new
 * operation or parameter shows up in it without a change here. ListText serves both forms, one
 * operation or all of them, and leaves the layout of a line to ListLine, so the two look alike. No
 * state is kept between calls; each one builds its text anew.
 */
#include "tools/cli/Help.h"

#include "korvane/SOAP_Velmora.h"
#include "korvane/SendSoap.h"
#include "service/ServiceConfig.h"
#include "tools/cli/Arguments.h"

namespace korvane::cli {
namespace {

// Lays an operation out the way it is typed on the command line, with the type standing where the
// value would go. An operation Op with a str parameter A and an int parameter B becomes "Op A=str
// B=int", so a user can copy the line and replace the types by values.
std::string ListLine(const korvane::OperationInfo& op) {
    std::string line(op.name);
    // Parameters keep the order of the description. Each one brings its own leading blank, so an
    // operation without parameters yields its bare name with nothing trailing.
    for (const auto& p : op.params) {
        // The type names are explained to the user in the help text's part on VALUE, which is
        // written by hand. If ParamTypeName comes to return a further name, it needs a row there,
        // or the list shows a word the help does not explain.
        line.append(" ").append(p.name).append("=").append(korvane::ParamTypeName(p.type));
    }
    // The newline belongs to the line itself, so ListText can join lines without separators and a
    // single operation ends the same way as the full list.
    return line + "\n";
}

}  // namespace

// Most of it is the text as the user reads it, kept in one piece.
std::string HelpText() {
    // The raw literals show line breaks, quotes and backslashes exactly as typed, so \r and \x1b
    // in the text reach the user as those characters and not as control codes. A closing
    // parenthesis directly followed by a double quote would end a literal early, so the wording
    // must avoid that pair. The parenthesis opened before the default description's address is
    // closed at the start of the next literal. Both addresses are turned into std::string because
    // two literals cannot be joined with +; with a string on one side, the whole chain is string
    // concatenation.
    std::string text = R"(Usage:
  korvane-cli [OPTIONS] OPERATION [NAME=VALUE ...]
  korvane-cli [OPTIONS] --batch FILE [--keep-going] [--parallel N]
              [--journal JOURNAL [--resend-unknown[=LINES]]
                                 [--skip-unknown[=LINES]]]
  korvane-cli --list [OPERATION]
  korvane-cli --help | --version

Calls one operation of the SMS gateway's SOAP web service and prints its
answer on standard output, followed by a newline. Options may stand
anywhere, before or after the operation and its NAME=VALUE words; -- ends
them. A near miss of an option, operation or parameter name gets a
"did you mean" with the name meant.

Options:
  --endpoint URL  send to URL (http or https) instead of the default endpoint
                  )" + std::string(NS_send::DefaultEndpointURL) +
                       R"(
  --wsdl [URL]    read endpoint, SOAP actions and request namespaces from the
                  service description at URL (default )" +
                       std::string(NS_send::DefaultWSDLLocation) + R"();
                  URL may be a file: URL or the name of a local file
  --service NAME  with --wsdl: the service to read (default Send)
  --port NAME     with --wsdl: the port to read (default SendSoap); when the
                  description has no such service and port but exactly one
                  SOAP 1.1 port, that port is read
  --cacert FILE   verify https servers against the CA certificates in FILE
                  (PEM) instead of $CURL_CA_BUNDLE or the system's store
  -v, --trace     write each request and answer (request or status line,
                  headers, body) to standard error; passwords and
                  Authorization headers are shown as ***
  --json          write the outcome as one JSON object on standard output
                  (see "For scripts" below)
  --connect-timeout SECONDS
                  give up connecting after SECONDS (default 60)
  --max-time SECONDS
                  give up the whole call, retries included, after SECONDS
                  (default: 90 for each exchange)
  --retry N       try again up to N times when the request certainly did not
                  reach the gateway (name not resolved, connection refused or
                  timed out, TLS handshake failed); waits 1, 2, 4 ... 30 s
  --http-user NAME
                  answer the server's 401 as NAME, without asking; the
                  password from --http-password-file or $KORVANE_HTTP_PASSWORD
  --http-password-file FILE
                  the password for --http-user: the first line of FILE
  --proxy-user NAME
                  answer the HTTP proxy's 407 as NAME, without asking; the
                  password from --proxy-password-file or $KORVANE_PROXY_PASSWORD
  --proxy-password-file FILE
                  the password for --proxy-user: the first line of FILE
  --password-file FILE
                  fill every Password parameter left empty with the first
                  line of FILE
  --batch FILE    run the calls in FILE (- for standard input), one JSON
                  object a line, over one connection
  --keep-going    with --batch: go on after a failed call
  --parallel N    with --batch: send over N connections at once (1 to 64,
                  default 1); output stays in input order
  --journal FILE
                  with --batch: record each line's outcome in FILE,
                  on the disk before going on; run again with the same
                  FILE to finish a batch that was stopped or killed
  --resend-unknown[=LINES]
                  with --journal: send again the lines (all, or LINES such as
                  3,7) that may have been sent in an earlier run
  --skip-unknown[=LINES]
                  with --journal: leave those lines, they are not sent again
  --no-config     read no config file (see "Config file" below)
  --list [OP]     list the operations, or one of them, with the names and
                  types of their parameters
  -h, --help      show this text
  -V, --version   show the version

OPERATION and NAME are the service's own names, case included (see --list).
VALUE by the parameter's type:
  str     the text as given; an omitted str is sent empty
  int     a decimal 32-bit integer; an int cannot be omitted
  str[]   one item per NAME=VALUE; repeat NAME for more items
  byte[]  the bytes of VALUE
  date    an XML Schema dateTime, e.g. 2026-12-22T14:05:09+01:00; omitted
          or empty: no date; 24:00:00 is sent as the next day's 00:00:00
A NAME may be given once, except for a str[] parameter.

Any VALUE can be read instead of typed:
  NAME=@FILE   the contents of FILE
  NAME=@-      standard input (for one NAME per call)
  NAME=@@text  the literal text @text
Text read for any type but byte[] loses one trailing newline (as $(cat)
does with all of them); bytes for a byte[] are taken exactly as read.

The password never has to stand on the command line, where other users can
see it: use Password=@- (e.g. printf '%s' "$PW" | korvane-cli ... Password=@-)
or Password=@FILE with a file only you can read.

When the server or an HTTP proxy asks for a user name and password (HTTP
401 or 407) and standard input is a terminal, korvane-cli asks for them
there (the password is not shown) and sends the request again; an empty
answer or Ctrl-C cancels. Without a terminal, and unless --http-user or --proxy-user
gives them, the status is an error.

The answer goes to standard output exactly as received, except on a
terminal, where control characters other than line breaks and tabs are
shown escaped (\r, \x1b). Messages go to standard error, one line each,
every control character escaped.

Without --endpoint or --wsdl, KORVANE_ENDPOINT (when set) is the endpoint.
KORVANE_USER (when set) fills every User parameter left empty.

Every FILE must be a regular file: a FIFO, a device or a directory is a
usage error, so no input can hold the program up or grow without end. A
password file is its first line (at most 4 KiB, not empty), as
korvane-sandbox reads its own; one that others can read is used with a
warning. A NAME=@FILE or NAME=@- holds at most 64 MiB, a --wsdl file as
much as a WSDL over HTTP (64 MiB), a --batch line 8 MiB (a longer line
fails and ends the batch, --keep-going or not).

Config file: $KORVANE_CONFIG, or else ~/.config/korvane/korvane-cli.conf
($XDG_CONFIG_HOME in place of ~/.config when set), for what every call
repeats. One setting a line, "name = value", # starts a comment line:
  endpoint, cacert, user, password-file, http-user, http-password-file,
  proxy-user, proxy-password-file, connect-timeout, max-time
with the meaning of the option of that name (user: as KORVANE_USER). The
command line wins over KORVANE_ENDPOINT and KORVANE_USER, and they over the
file; a relative file name is taken from the config file's folder. A
config file that is not yours, or that others may write, is refused.

For scripts: --json writes exactly one object, whatever the outcome:
  {"operation": "...", "result": "..."}
  {"operation": "...", "fault": {"code", "string", "actor", "detail"}}
  {"operation": "...", "error": {"kind": "usage|transport|http|answer|cancelled",
                                 "message": "...", "status": N,
                                 "requestSent": true|false, "detail": "..."}}
"status" comes with kinds http and answer; "detail", where known, says
what came instead of a SOAP answer, as the second message line does.
"requestSent" is false only when
nothing of the request was written (name not resolved, connection refused
or timed out, TLS handshake failed, a usage error): then it certainly did
not reach the gateway and may be sent again; true means it may have.
Texts are UTF-8; bytes the server sent that are not are replaced by
U+FFFD and the object has "invalidUtf8": true.
Messages still go to standard error, and the exit status is the same.
A deadline that passes is a transport error that names it.

A batch (--batch) is read as lines such as
  {"operation": "SendText", "params": {"User": "anna", "Recipient": "+49170..."}}
(a value is a string, an integer, or an array of strings for a str[]; an @
in a value is literal text) and writes one --json line per call, in order.
A line is read strictly: a NUL, a member given twice or a parameter name
other than letters, digits and _ is refused; a message about a line gives
its number and what is wrong, never a value from it.
It stops at the first failure and says how many calls were sent (it goes
on with --keep-going); its exit status is the first failure's, 0 when
none failed. With --parallel N the calls go over N connections; a failure
stops taking new lines, calls already under way finish and are written.
On a terminal, standard error shows the progress.

With --journal, each line's outcome goes to the journal (JSON lines: the
batch file's digest first, then "sending" before each request and
"answered", "not-sent" or "unknown" after it) before the next line.
Run again with the same journal and batch file, the batch writes the
answered lines again (marked "replayed": true) without sending them and
sends the others. A line that may have been sent with no answer (exit
status 4, or a run killed during its call) stops the rerun before anything
is sent, naming the lines, until --resend-unknown or --skip-unknown says
what to do. A journal of another batch file, or of this file with changed
lines, is refused.

Exit status:
  0    success: the answer is on standard output
  1    transport, HTTP or answer error, or a service description whose
       address or SOAP action cannot be used (message on standard error)
  2    usage error: unknown operation or parameter, bad value, bad URL
       given with --endpoint or --wsdl
  3    SOAP fault: fault string, and code, actor and detail when present,
       on standard error
  4    the request went out but no usable answer came back (time-out,
       connection closed or reset after sending, a proxy's 502 or 504):
       the gateway may have carried it out; a rerun with --journal stops
       on such lines with this status too
  130  the user cancelled the user name and password prompt (empty answer,
       end of input, Ctrl-C or SIGTERM)
)";
    // Several facts in the text repeat what the code decides and have to be changed along with it.
    // The limit of 64 for --parallel is MaxParallel, the ten names under "Config file" are the
    // rows of kSettings, the default service and port are those noted in Invocation, and the
    // journal words sending, answered, not-sent and unknown are the ones StateName returns. The
    // compiler ties none of these together, so a change on one side alone leaves the help telling
    // the user something the program does not do.
    return text;
}

// ProgramName is a string_view, which cannot be joined to a literal with +, so it is made a
// std::string first and the rest is appended to that. The result is one line, the name, a blank
// and the version, with its newline included.
std::string VersionText() { return std::string(ProgramName) + " " + KORVANE_VERSION + "\n"; }

// The empty name is tested first because it stands for the whole list and is not a name to look
// up. This matches Invocation::operation, which stays empty when --list is given without an
// operation.
std::string ListText(std::string_view operation) {
    // The lookup is left to FindOperation. When it throws for an unknown name, no text has been
    // built, so the caller has either a complete line or an error.
    if (!operation.empty()) return ListLine(FindOperation(operation));
    std::string text;
    // The order is that of the description table, with no sorting here; a table without operations
    // would give an empty string.
    for (const auto& op : NS_send::SendSoapInfo().operations) text += ListLine(op);
    return text;
}

}  // namespace korvane::cli
