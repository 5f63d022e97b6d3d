// What a script would repeat on every command line, from the config file
// and the environment, under what the command line itself says:
//
//   command line  >  KORVANE_ENDPOINT, KORVANE_USER  >  config file
//
// The config file is $KORVANE_CONFIG, or else korvane/korvane-cli.conf in
// $XDG_CONFIG_HOME (default ~/.config); only a file named by
// $KORVANE_CONFIG must exist. One setting a line, "name = value" (or
// "name value"), names as the long options without their dashes: endpoint,
// cacert, user, password-file, http-user, http-password-file, proxy-user,
// proxy-password-file, connect-timeout, max-time; "#" starts a comment
// line. A relative file name is taken from the config file's folder;
// http-password-file and proxy-password-file count only where a user for
// them is given (here or on the command line).
// A file that is not the user's own, or that others may change, is refused:
// it says where passwords go and where they are sent.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "korvane/TransportOptions.h"
#include "tools/cli/CommandLine.h"

namespace korvane::cli {

// The largest config file read.
inline constexpr korvane::ByteSize MaxConfigFileSize{64u * 1024u};

// The environment as LoadInvocation sees it: a variable's value, or nullptr.
using Environment = std::function<const char*(const char* name)>;

// Fills what `inv` leaves open from the settings in `text` (the content of
// the config file `path`, for messages and relative names). UsageError,
// with the line's number, for an unknown setting or a bad value.
void ApplyConfig(Invocation& inv, std::string_view text, const std::string& path);

// The config file's path as the environment names it; "" for none.
// `required`: named by KORVANE_CONFIG, so it must exist.
std::string ConfigPath(const Environment& environment, bool& required);

// The command line (ParseCommandLine), then for a call the environment and
// the config file; a local --wsdl file must be a regular file. UsageError
// for what cannot be used.
Invocation LoadInvocation(std::span<const std::string> args,
                          const Environment& environment = std::getenv);

}  // namespace korvane::cli
