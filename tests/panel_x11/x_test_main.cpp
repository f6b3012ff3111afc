// The window tests in a real X server: the program hides the system's serial ports, starts
// Xvfb and connects the toolkit to it, then runs the tests. Listing the tests starts nothing.
#include "x_test_main.h"
#include "x_session.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {
std::string no_x_server;
} // namespace

const std::string& why_no_x_server() {
    return no_x_server;
}

int main(int argc, char** argv) {
    // The run with the ports hidden gets the arguments whole: gtest takes its own out.
    const std::vector<char*> arguments(argv, argv + argc);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    for (const char* program : {"Xvfb", "xdotool", "unshare"}) {
        if (std::system((std::string("command -v ") + program + " >/dev/null").c_str()) != 0) {
            no_x_server = std::string(program) + " is not installed; run scripts/deps.";
            return RUN_ALL_TESTS();
        }
    }
    if (const auto status = rerun_with_ports_hidden(static_cast<int>(arguments.size()),
                                                    arguments.data(), no_x_server))
        return *status;
    if (!no_x_server.empty())
        return RUN_ALL_TESTS();

    const VirtualScreen screen("1280x1024");
    if (!screen.display()) {
        no_x_server = screen.failure();
        return RUN_ALL_TESTS();
    }
    setenv("DISPLAY", screen.display()->c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion"); // as railpanel runs
    return RUN_ALL_TESTS();
}
