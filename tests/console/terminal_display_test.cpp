// What railconsole writes to the terminal about names it did not choose: the Tab listing at the
// port question, a completed name that is not UTF-8, and a port name too long to echo whole.
#include "console_process.h"
#include "console_test_support.h"
#include "pty_simulator.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using rail::sim::PtySimulator;
using rail::test::answers;
using rail::test::ConsoleProcess;
using rail::test::identification;
using rail::test::Outcome;

const std::string enter = "\r";
const std::string tab = "\t";
const std::string port_question = "Select port number: ";

// File names with escape sequences and control characters are listed escaped: none reaches
// the terminal raw.
TEST(PortQuestionListing, ShowsControlCharactersEscaped) {
    const rail::test::ScratchDirectory scratch;
    const std::filesystem::path directory(scratch.path());
    const std::string names[] = {"usb-\x1b]0;owned\x07", "usb-\x1b[2J\x1b[31mred",
                                 "usb-\xc2\x9b"
                                 "31m",
                                 "usb-plain"};
    for (const std::string& name : names)
        std::ofstream(directory / name) << "";
    ConsoleProcess console(true);
    ASSERT_TRUE(console.wait_for_next(port_question));

    console.type(scratch.path() + "/usb-" + tab);
    ASSERT_TRUE(console.wait_for_next("usb-plain")) << console.out();
    console.type("\x03"); // Ctrl+C
    const Outcome run = console.finish();

    EXPECT_NE(run.out.find("usb-\\x1b[2J\\x1b[31mred  usb-\\x1b]0;owned\\x07  usb-plain  "
                           "usb-\\xc2\\x9b31m  "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\x1b]0;"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\x1b[31m"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << run.out;
}

// A device path that is not UTF-8 is completed byte for byte, so that it opens; listed, its
// bytes are shown escaped.
TEST(PortQuestionListing, CompletesANameThatIsNotUtf8ByteForByte) {
    PtySimulator device(answers({{"IDN", identification}}));
    const rail::test::ScratchDirectory scratch;
    const std::filesystem::path directory(scratch.path());
    std::filesystem::create_symlink(device.port_name(), directory / "kz-\xe9t\xff");
    std::ofstream(directory / "other-\xff") << "";
    ConsoleProcess console(true);
    ASSERT_TRUE(console.wait_for_next(port_question));

    console.type(scratch.path() + "/" + tab);
    ASSERT_TRUE(console.wait_for_next("kz-\\xe9t\\xff  other-\\xff")) << console.out();
    console.type("k" + tab + enter);
    ASSERT_TRUE(console.wait_for_next("Connected to: KZT 10 4 u")) << console.out();
    console.type("\x04"); // Ctrl+D
    const Outcome run = console.finish();

    EXPECT_EQ(device.raw(), "IDN\r");
    EXPECT_EQ(run.status, 0);
}

// A 100 KiB port name: "Invalid port name!" stands as it is on standard output, and the
// message on standard error shows the name's start and its length, not the whole name.
TEST(PortQuestionReply, AVeryLongNameIsShortenedOnStandardError) {
    const std::string name = "/dev/" + std::string(100 * 1024, 'x');
    const Outcome run = rail::test::run_console(name + "\n");

    EXPECT_NE(run.out.find(port_question + "Invalid port name!\n" + port_question),
              std::string::npos)
        << run.out.substr(0, 2000);
    EXPECT_NE(run.err.find("'" + name.substr(0, 200) + "...' (a name of " +
                           std::to_string(name.size()) + " bytes)"),
              std::string::npos)
        << run.err.substr(0, 2000);
    EXPECT_LT(run.err.size(), 1000u) << run.err.substr(0, 2000);
}

} // namespace
