#include "console_test_support.h"

namespace rail::test {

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

} // namespace rail::test
