#include "editor_screen.h"

#include "edited_text.h"

#include <sys/ioctl.h>

namespace rail::console {

std::size_t terminal_columns(int fd) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::size_t columns_up_to(EditLine* editor, const std::wstring& prompt, const wchar_t* position) {
    std::size_t column = prompt.size();
    for (const wchar_t* c = el_wline(editor)->buffer; c != position; ++c)
        column += columns_of(*c, column);
    return column;
}

void list_below(EditLine* editor, int fd, std::FILE* out, const std::wstring& prompt,
                const std::vector<std::string>& names) {
    const LineInfoW* line = el_wline(editor);
    const std::size_t columns = terminal_columns(fd);
    const std::size_t rows_below = columns == 0
                                       ? 0
                                       : columns_up_to(editor, prompt, line->lastchar) / columns -
                                             columns_up_to(editor, prompt, line->cursor) / columns;
    std::string text(rows_below + 1, '\n');
    for (const std::string& name : names)
        text += name + "  ";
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
        const std::size_t rows_up =
            columns_up_to(editor, prompt, el_wline(editor)->cursor) / columns;
        for (std::size_t i = 0; i < rows_up; ++i)
            moves += up;
        moves += clear_down;
    } else {
        moves += '\n';
    }
    std::fputs(moves.c_str(), out);
    el_resize(editor);
    el_wset(editor, EL_REFRESH);
}

} // namespace rail::console
