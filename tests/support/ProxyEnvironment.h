// The proxy variables libcurl reads, in one list for every test: cleared in
// this process before a test talks to its loopback server, and left out of
// a child's environment, so loopback traffic goes straight to its server.
#pragma once

#include <string>
#include <vector>

namespace korvane::test {

// http_proxy, https_proxy, all_proxy, no_proxy, ftp_proxy, in lower case;
// EnvironmentEdit (Subprocess.h) matches them in any case.
const std::vector<std::string>& ProxyVariables();

// Removes the proxy variables from this process's environment, in both cases.
void UnsetProxyEnvironment();

}  // namespace korvane::test
