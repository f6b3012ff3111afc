#pragma once

// IN_OWN_NETWORK({ ... }) runs the block in a child process in a network namespace of its own
// (see run_in_own_network), takes over its failures, and skips the test where the system
// refuses the namespace. For GoogleTest bodies.
#include "own_network.h"

#include <gtest/gtest.h>

#define IN_OWN_NETWORK(...)                                                                        \
    do {                                                                                           \
        const auto own_network_run = rail::test::run_in_own_network([&] {                          \
            [&] { __VA_ARGS__; }(); /* an ASSERT ends this inner function only */                  \
            return testing::Test::HasFailure() ? 1 : 0;                                            \
        });                                                                                        \
        if (own_network_run.refused)                                                               \
            GTEST_SKIP() << "no network namespace of our own: " << own_network_run.why;            \
        EXPECT_EQ(own_network_run.status, 0) << "the run in its own network failed (above)";       \
    } while (false)
