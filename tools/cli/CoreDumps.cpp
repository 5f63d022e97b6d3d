#include "tools/cli/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace korvane::cli {

void KeepSecretsOutOfCoreDumps() noexcept {
    // Both are best effort: neither can fail for an unprivileged process
    // lowering its own limits.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace korvane::cli
