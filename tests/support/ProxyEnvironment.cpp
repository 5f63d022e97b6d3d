/*
 * Holds one fixed list of lower-case proxy variable names, and clears each name from the process
 * environment in lower and upper case.
 */
#include "tests/support/ProxyEnvironment.h"

#include <stdlib.h>

namespace korvane::test {

const std::vector<std::string>& ProxyVariables() {
    static const std::vector<std::string> names{"http_proxy", "https_proxy", "all_proxy",
                                                "no_proxy", "ftp_proxy"};
    return names;
}

void UnsetProxyEnvironment() {
    for (const std::string& name : ProxyVariables()) {
        std::string upper = name;
        // Changes only a to z, so "http_proxy" becomes "HTTP_PROXY" with its underscore kept.
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        ::unsetenv(name.c_str());
        ::unsetenv(upper.c_str());
    }
}

}  // namespace korvane::test
