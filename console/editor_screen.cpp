/*
 * Keeps the edited line in order when something else changes the screen. list_below and
 * redraw_after_resize work out the cursor's row from libedit's line and the terminal's width,
 * write their own text to `out`, then have libedit draw the line again. The prompt passed in must
 * be the one on the screen, or the rows are miscounted.
 */
#include "editor_screen.h"

#include "edited_text.h"
#include "line_layout.h"

#include <sys/ioctl.h>

namespace rail::console {

// Gives 0 when the size cannot be read; the callers here then skip row_of and count no rows.
std::size_t terminal_columns(int fd) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::size_t row_of(EditLine* editor, const std::wstring& prompt, const wchar_t* position,
                   std::size_t columns) {
    const LineInfoW* line = el_wline(editor);
    // libedit does not promise a NUL at the end of the buffer, so the length comes from lastchar.
    const std::wstring_view text(line->buffer,
                                 static_cast<std::size_t>(line->lastchar - line->buffer));
    return place_in_line(prompt, text, static_cast<std::size_t>(position - line->buffer), columns)
        .row;
}

void list_below(EditLine* editor, int fd, std::FILE* out, const std::wstring& prompt,
                const std::vector<std::string>& names) {
    const LineInfoW* line = el_wline(editor);
    const std::size_t columns = terminal_columns(fd);
    const std::size_t rows_below = columns == 0 ? 0
                                                : row_of(editor, prompt, line->lastchar, columns) -
                                                      row_of(editor, prompt, line->cursor, columns);
    // One newline leaves the line's last row and the others cross the rows down to it: with the
    // cursor on row 0 and the end on row 2, three are written.
    std::string text(rows_below + 1, '\n');
    for (const std::string& name : names)
        text += escaped_for_terminal(name) + "  ";
    text += '\n';
    std::fputs(text.c_str(), out);
    el_wset(editor, EL_REFRESH);
}

void redraw_after_resize(EditLine* editor, int fd, std::FILE* out, const std::wstring& prompt) {
    const char* up = nullptr;
    const char* clear_down = nullptr;
    el_get(editor, EL_GETTC, "up", &up);
    el_get(editor, EL_GETTC, "cd", &clear_down);
    const std::size_t columns = terminal_columns(fd);
    std::string moves = "\r";
    if (columns > 0 && up != nullptr && *up != '\0' && clear_down != nullptr &&
        *clear_down != '\0') {
        // Counted at the width read just now. A cursor on row 2 moves up twice, to the prompt's
        // first row, and the old text is cleared from there down.
        const std::size_t rows_up = row_of(editor, prompt, el_wline(editor)->cursor, columns);
        for (std::size_t i = 0; i < rows_up; ++i)
            moves += up;
        moves += clear_down;
    } else {
        moves += '\n';
    }
    std::fputs(moves.c_str(), out);
    // Comes before the refresh, so that libedit draws for the new size.
    el_resize(editor);
    el_wset(editor, EL_REFRESH);
}

} // namespace rail::console
