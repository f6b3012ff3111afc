#pragma once

// Tab at the port question: what the device path typed so far completes to.

#include <string>
#include <vector>

namespace rail::console {

struct PathCompletion {
    // Every name in the typed path's directory that begins with its last part, sorted, with a
    // '/' behind directories; names beginning with '.' only when the typed part does. Empty
    // when none does.
    std::vector<std::string> names;
    // What all of `names` add to the typed part, up to a whole UTF-8 character: the bytes to
    // insert at the cursor, as they are in the names (also when they are not UTF-8).
    std::string added;
};

// `typed` is the line up to the cursor; a relative path is taken from the working directory.
PathCompletion complete_path(const std::string& typed);

} // namespace rail::console
