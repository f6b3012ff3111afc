#pragma once

#include <cstddef>
#include <string_view>

namespace rail::console {

// A place on the screen, counted from the prompt's first cell.
struct ScreenPlace {
    std::size_t row = 0;
    std::size_t column = 0;
    bool operator==(const ScreenPlace&) const = default;
};

// Where the line editor puts the cursor when it is at `position` of `line`, drawn behind
// `prompt` on a terminal `columns` wide. It lays the line out as the editor does: a character
// two columns wide that does not fit at the end of a row goes to the next, leaving the row's
// last cell empty; a tab goes on to the row's next multiple of 8; a line feed begins a new row;
// other control characters take two columns (^J), other characters that cannot be shown the
// columns of their code (\U+2028).
ScreenPlace place_in_line(std::wstring_view prompt, std::wstring_view line, std::size_t position,
                          std::size_t columns);

} // namespace rail::console
