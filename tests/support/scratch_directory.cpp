/*
 * Lets mkdtemp fill in a unique name and keeps the resulting path for the removal.
 */
#include "scratch_directory.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace rail::test {

ScratchDirectory::ScratchDirectory() {
    std::string pattern = std::filesystem::temp_directory_path() / "rail-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory for a test");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // Takes a failure silently, as a throwing destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace rail::test
