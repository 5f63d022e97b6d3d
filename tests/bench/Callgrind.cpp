/*
 * Runs the current executable again under callgrind in a forked child and turns the dump files it
 * leaves into a map from label to instruction total. The parent makes a temporary folder, waits
 * for the child, then reads and deletes each file there. The child's exit status is judged after
 * that cleanup, so a failed run has its dumps removed too.
 */
#include "Callgrind.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace bench {

std::map<std::string, double> CountUnderCallgrind(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    char dirTemplate[] = "/tmp/korvane-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate)) throw std::runtime_error("cannot make a temporary folder");
    const fs::path dir = dirTemplate;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // One dump file per process, should a scenario start children.
    const std::string outFile = "--callgrind-out-file=" + (dir / "callgrind.%p").string();
    std::vector<const char*> argv{
        "valgrind", "--tool=callgrind", "--collect-atstart=no", outFile.c_str(),
        "-q",       self.c_str()};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot start valgrind");
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        // Only standard output is silenced: errors from valgrind or the scenarios still reach the
        // user's terminal.
        if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
        ::execvp("valgrind", const_cast<char* const*>(argv.data()));
        std::fprintf(stderr, "korvane-bench: cannot run valgrind: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::map<std::string, double> counts;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        std::string line, label;
        double total = -1;
        while (std::getline(in, line)) {
            constexpr std::string_view trigger = "desc: Trigger: Client Request: ";
            if (line.starts_with(trigger)) label = line.substr(trigger.size());
            if (line.starts_with("totals: ") || line.starts_with("summary: "))
                total = std::strtod(line.c_str() + line.find(' ') + 1, nullptr);
        }
        // A file counts only with both a label and a total; -1 marks a missing total. A dump with
        // "desc: Trigger: Client Request: SendText/korvane" and "totals: 5200" gives
        // counts["SendText/korvane"] = 5200.
        if (!label.empty() && total >= 0) counts[label] = total;
        fs::remove(entry.path());
    }
    fs::remove(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || counts.empty())
        throw std::runtime_error("the run under callgrind failed");
    return counts;
}

}  // namespace bench
