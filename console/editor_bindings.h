#pragma once

// Which keys do what while a line is edited, in one table: the keys libedit acts on and the
// function it runs for each, and the keys that step through the lines typed before. Every
// other key types nothing: libedit's own bindings (its emacs map and those it takes from the
// terminal's characters) are never reached.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rail::console {

// libedit's function for `key` (one character, or a whole escape sequence as key_sequence_at
// reads it), or nullptr when libedit is not to act on it.
const wchar_t* editor_function(std::string_view key);

// Up (true) or Down (false) for the keys that step through the lines typed before: the arrows
// in both cursor modes, Ctrl+P and Ctrl+N.
std::optional<bool> history_step(std::string_view key);

// True when a key does something in the editor: editor_function() or history_step().
bool editor_binds(std::string_view key);

// The table of editor_function() as libedit's bind command writes it: {"^A" or "\\e[H", the
// function}.
std::vector<std::pair<std::wstring, std::wstring>> libedit_bindings();

} // namespace rail::console
