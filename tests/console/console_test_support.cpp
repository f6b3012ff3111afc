/*
 * Helpers for console tests: they cut a program's captured output down to the part a test
 * compares, build a device responder from a table of replies, and read a process's state from
 * /proc. They share no state, so tests may call them in any order.
 */
#include "console_test_support.h"

#include <fstream>

namespace rail::test {

std::string without_paste_marks(std::string out) {
    for (const std::string* mark : {&paste_marks_on, &paste_marks_off})
        for (std::size_t at = 0; (at = out.find(*mark, at)) != std::string::npos;)
            out.erase(at, mark->size());
    return out;
}

std::string loop_output(const std::string& out) {
    const auto at = out.find(greeting_end);
    return at == std::string::npos ? "(no greeting in: " + out + ")"
                                   : out.substr(at + greeting_end.size());
}

sim::PtySimulator::Responder answers(std::map<std::string, sim::Reply> table) {
    return [table = std::move(table)](const std::string& line) {
        const auto found = table.find(line);
        return found == table.end() ? sim::Reply{} : found->second;
    };
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ...: the state follows the last ')'.
    const std::size_t name_end = line.rfind(')');
    // For a missing process the line stays empty and rfind gives npos. Otherwise the letter is two
    // past the ')', behind a space.
    if (name_end == std::string::npos || name_end + 2 >= line.size())
        return '\0';
    return line[name_end + 2];
}

} // namespace rail::test
