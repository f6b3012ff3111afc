#include "line_layout.h"

#include <cwchar>
#include <cwctype>

namespace rail::console {

namespace {

// The editor's pen: cells are put one character at a time, and a row that is full goes on to
// the next.
class Pen {
  public:
    explicit Pen(std::size_t columns) : columns_(columns == 0 ? 1 : columns) {}

    // A character `width` columns wide; one that does not fit on the row begins the next.
    void put(std::size_t width) {
        if (width <= columns_)
            while (place_.column + width > columns_)
                put(1); // the editor fills the rest of the row with spaces
        place_.column += width;
        if (place_.column >= columns_)
            new_row();
    }
    void new_row() {
        ++place_.row;
        place_.column = 0;
    }
    // Where the character `width` columns wide that comes next will be.
    ScreenPlace next(std::size_t width) const {
        if (width <= columns_ && place_.column + width > columns_)
            return {place_.row + 1, 0};
        return place_;
    }
    std::size_t column() const noexcept { return place_.column; }

  private:
    std::size_t columns_;
    ScreenPlace place_;
};

std::size_t printed_width(wchar_t character) {
    const int width = wcwidth(character);
    return width < 0 ? 0 : static_cast<std::size_t>(width);
}

bool is_control(wchar_t character) {
    return character < 0x20 || character == 0x7F;
}

// The cells of a character that the editor shows by a name: ^X, \U+XXXX.
std::size_t named_cells(wchar_t character) {
    if (is_control(character))
        return 2;
    return character > 0xFFFF ? 8 : 7;
}

// A character of the line: spaces to the tab stop, a new row, or its cells.
void put_line_character(Pen& pen, wchar_t character) {
    if (character == L'\t') {
        do
            pen.put(1);
        while (pen.column() % 8 != 0);
    } else if (character == L'\n') {
        pen.new_row();
    } else if (is_control(character) || iswprint(static_cast<wint_t>(character)) == 0) {
        for (std::size_t i = named_cells(character); i > 0; --i)
            pen.put(1);
    } else {
        pen.put(printed_width(character));
    }
}

} // namespace

ScreenPlace place_in_line(std::wstring_view prompt, std::wstring_view line, std::size_t position,
                          std::size_t columns) {
    Pen pen(columns);
    for (const wchar_t character : prompt)
        pen.put(printed_width(character));
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i == position) {
            const wchar_t character = line[i];
            const bool shown_as_is = character != L'\t' && character != L'\n' &&
                                     !is_control(character) &&
                                     iswprint(static_cast<wint_t>(character)) != 0;
            return pen.next(shown_as_is ? printed_width(character) : 1);
        }
        put_line_character(pen, line[i]);
    }
    return pen.next(0);
}

} // namespace rail::console
