/*
 * Splits the typed path at its last slash, gathers the directory entries that begin with the
 * remainder, and cuts their common beginning down until it holds for all of them; a directory that
 * cannot be opened simply gives no names.
 */
#include "path_completion.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace rail::console {

PathCompletion complete_path(const std::string& typed) {
    const std::size_t slash = typed.rfind('/');
    // The slash stays with the directory: "/dev/ttyU" splits into "/dev/" and "ttyU", and "/dev"
    // into "/" and "dev".
    const std::string directory = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string start = typed.substr(directory.size());
    PathCompletion completion;
    std::vector<std::string>& names = completion.names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory.empty() ? "." : directory, error), end;
         !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.compare(0, start.size(), start) != 0 || (start.empty() && name[0] == '.'))
            continue;
        // An error set here does not end the loop: increment() overwrites it before the condition
        // looks at it.
        if (std::filesystem::is_directory(entry->path(), error))
            name += '/';
        names.push_back(std::move(name));
    }
    if (names.empty())
        return completion;
    std::sort(names.begin(), names.end());
    std::size_t common = names.front().size(); // what every name begins with
    for (const std::string& name : names) {
        std::size_t same = 0;
        while (same < common && same < name.size() && name[same] == names.front()[same])
            ++same;
        // Can only shrink, and never below the typed part, which all names share.
        common = same;
    }
    // Not into the middle of a UTF-8 character: its first bytes alone would stand for nothing.
    while (common > start.size() && common < names.front().size() &&
           (static_cast<unsigned char>(names.front()[common]) & 0xC0) == 0x80)
        --common;
    if (common > start.size())
        completion.added = names.front().substr(start.size(), common - start.size());
    return completion;
}

} // namespace rail::console
