// The main() of every GoogleTest executable. Proxy variables inherited from
// the environment are cleared once, before any test runs, so every request a
// test makes goes straight to its server on 127.0.0.1; a test that sets one
// itself takes it away again when it is done.
#include <gtest/gtest.h>

#include "tests/support/ProxyEnvironment.h"

int main(int argc, char** argv) {
    korvane::test::UnsetProxyEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
