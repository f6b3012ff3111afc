#pragma once

// What the editor draws besides the line itself: the Tab listing and the line again after the
// window changed its size. `fd` and `out` are the edited terminal; `prompt` is the line's prompt.

#include <histedit.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace rail::console {

// The terminal's width in columns; 0 when it does not say.
std::size_t terminal_columns(int fd);

// The row of the screen, counted from the prompt's, on which the editor shows `position` of
// the edited line on a terminal `columns` wide.
std::size_t row_of(EditLine* editor, const std::wstring& prompt, const wchar_t* position,
                   std::size_t columns);

// Writes `names` below the line, control characters escaped, and draws the prompt and the
// line again under them.
void list_below(EditLine* editor, int fd, std::FILE* out, const std::wstring& prompt,
                const std::vector<std::string>& names);

// A resized window: the terminal has moved the line's rows to the new width, so the cursor
// goes up to the prompt's row by the new width, the rows from there on are cleared, and the
// editor draws the prompt and the line there for the new size. A terminal that cannot move the
// cursor up gets them on a new row.
void redraw_after_resize(EditLine* editor, int fd, std::FILE* out, const std::wstring& prompt);

} // namespace rail::console
