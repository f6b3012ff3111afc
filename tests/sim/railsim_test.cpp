// The railsim program: refuses options it cannot honour, with a message and a status a script
// can tell apart, and ends on a stop signal whatever its client does.
#include "checks.h"
#include "deaf_client.h"
#include "railsim_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using rail::test::contains;
using rail::test::DeafClient;
using rail::test::flood;
using rail::test::RailsimProcess;
using rail::test::ScratchDirectory;

namespace {

// The port railsim wrote into `file`, once it is there.
std::string port_in(const std::string& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string port;
        // A file that does not exist yet and one still empty are treated alike: try again. Each
        // try opens the file anew.
        if (std::getline(std::ifstream(file), port) && !port.empty())
            return port;
        std::this_thread::sleep_for(20ms);
    }
    // An empty result means the time ran out; the caller has to check for it.
    return {};
}

} // namespace

TEST(RailsimOptions, RefusesAnIdentifierThatIsNotOnePrintableWord) {
    struct Case {
        const char* name;
        std::string id;
        std::string shown; // as the message shows it
    };
    // The messages must show bytes that a terminal would hide or act on: CR as \r, other control
    // and non-ASCII bytes in hexadecimal, so a tab becomes \x09. The space is printable and shown
    // as it is, but refused because it would make two words.
    const Case cases[] = {
        {"control character", "KZ\x01SIM", "KZ\\x01SIM"},
        {"carriage return", "KZ\rSIM", "KZ\\rSIM"},
        {"tab", "KZ\tSIM", "KZ\\x09SIM"},
        {"space", "KZ SIM", "KZ SIM"},
        {"non-ASCII", "KZ\xb5SIM", "KZ\\xb5SIM"},
        {"delete", "KZ\x7f", "KZ\\x7f"},
        {"empty", "", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RailsimProcess sim({"--id", c.id});
        // Status 2 stands for an option value that is refused, as against 1 for a port file that
        // cannot be written.
        EXPECT_EQ(sim.wait(5s), 2);
        const std::string err = sim.err();
        EXPECT_TRUE(contains(err, "--id")) << err;
        EXPECT_TRUE(contains(err, c.shown)) << err;
        EXPECT_TRUE(contains(err, "railsim --help")) << err;
        // A script that reads standard output must not find anything there to take for a port.
        EXPECT_EQ(sim.out(), "");
    }
}

TEST(RailsimOptions, RefusesAPortFileItCannotWrite) {
    struct Case {
        const char* name;
        std::string file; // below the process's temporary directory when relative
        std::string reason;
    };
    // The first two fail when the file is opened. /dev/full opens normally and fails only when
    // data is written to it, so that case passes only if railsim checks the write as well.
    const Case cases[] = {
        {"missing directory", "no/such/directory/port", "No such file or directory"},
        {"a directory", ".", "Is a directory"},
        {"a full disk", "/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDirectory scratch;
        // The "." case thus names the scratch directory itself, a directory that surely exists.
        const std::string file = c.file.front() == '/' ? c.file : scratch.path() + "/" + c.file;
        RailsimProcess sim({"--port-file", file});
        EXPECT_EQ(sim.wait(5s), 1);
        const std::string err = sim.err();
        EXPECT_TRUE(contains(err, "\"" + file + "\"")) << err;
        EXPECT_TRUE(contains(err, c.reason)) << err;
    }
}

// The signal must arrive while answers are stuck. The flood brings 5000 answers of 15 bytes,
// 75,000 in all, against the roughly 20 KB that the pseudo-terminal holds.
TEST(RailsimSignals, EndItAtOnceWhileAClientDoesNotRead) {
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [number, name] : signals) {
        SCOPED_TRACE(name);
        const ScratchDirectory scratch;
        const std::string port_file = scratch.path() + "/port";
        RailsimProcess sim({"--port-file", port_file});
        // The port file is also the sign that railsim is up; a client could not open the port
        // before.
        const std::string port = port_in(port_file, 5s);
        ASSERT_FALSE(port.empty()) << sim.err();
        DeafClient client(port);
        EXPECT_TRUE(client.send("IDN", flood, 20s)) << "railsim stopped taking lines";
        // Proves that the port is really full before the signal is sent; without this wait the
        // test could pass on an idle simulator.
        EXPECT_TRUE(sim.wait_for_output("(answer dropped: the client is not reading", 20s));
        // Later lines are still taken and logged.
        EXPECT_TRUE(client.send("KZSIM U01", 1, 5s));
        EXPECT_TRUE(sim.wait_for_output("<- \"KZSIM U01\"", 10s));
        sim.signal(number);
        // Zero shows that railsim handled the signal and left by itself. Killed by it, the status
        // would be 130, 143 or 129, and a program still running after 2 s gives no status at all.
        EXPECT_EQ(sim.wait(2s), 0) << "railsim does not end on " << name;
    }
}
