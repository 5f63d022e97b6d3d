// korvane-cli holds passwords (from files, the environment, the prompt or
// the command line) for its whole run, so a crash must not write its memory
// into a core file that other tools or users may read later.
#pragma once

namespace korvane::cli {

// Turns core dumps off for this process: RLIMIT_CORE 0 for a core file,
// and PR_SET_DUMPABLE 0, which a core_pattern pipe (systemd-coredump,
// apport) honours too and which keeps other processes of the same user
// from attaching to it. Call once at start, before any secret is read.
void KeepSecretsOutOfCoreDumps() noexcept;

}  // namespace korvane::cli
