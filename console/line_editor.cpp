// libedit's own wide-character interface (el_wgets, one key per call in unbuffered mode). Each
// key is pushed whole and acted on at once, so libedit never reads the terminal itself. Its
// readline emulation is not used: its narrow-character conversion buffer is reallocated under a
// pointer it still holds once a line is longer than 1 KiB.
#include "line_editor.h"

#include "line_layout.h"

#include <histedit.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rail::console {

namespace {

// The key that runs an edit of ours: a sequence no typed key reaches libedit as.
constexpr const wchar_t* edit_key = L"\033[9999~";
constexpr const wchar_t* edit_key_binding = L"\\e[9999~";

void end_editor(EditLine* editor) {
    if (editor == nullptr)
        return;
    // el_end would put back the terminal's mode of el_init() with TCSAFLUSH, dropping what was
    // typed ahead for the shell; the terminal's mode is put back by the caller instead.
    el_set(editor, EL_EDITMODE, 0);
    el_end(editor);
}

LineEditor& of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return *static_cast<LineEditor*>(self);
}

std::size_t terminal_columns(int fd) {
    winsize size{};
    return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

} // namespace

LineEditor::LineEditor(std::FILE* in, std::FILE* out)
    : fd_(fileno(in)), out_(out), editor_(el_init("railconsole", in, out, stderr), end_editor) {
    if (!editor_)
        throw std::runtime_error("Cannot start line editing on the terminal.");
    EditLine* editor = editor_.get();
    el_wset(editor, EL_CLIENTDATA, this);
    el_wset(editor, EL_EDITOR, L"emacs");
    el_wset(editor, EL_SIGNAL, 0); // libedit's handlers would send signals to the group
    el_wset(editor, EL_PROMPT, &prompt_of);
    el_wset(editor, EL_GETCFN, &read_nothing);
    el_wset(editor, EL_ADDFN, L"rail-edit", L"Changes the line as the program asks", &run_edit);
}

LineEditor::~LineEditor() = default;

void LineEditor::bind(const std::vector<std::pair<std::wstring, std::wstring>>& bindings) {
    for (const auto& [key, function] : bindings)
        el_wset(editor_.get(), EL_BIND, key.c_str(), function.c_str(), nullptr);
    el_wset(editor_.get(), EL_BIND, edit_key_binding, L"rail-edit", nullptr);
}

// Turning unbuffered mode off and on empties the line and draws the prompt. Editing is disabled
// in between so that libedit leaves the terminal in its mode: switching to the normal mode and
// back would echo keys typed ahead that arrive at that moment, and let the terminal's line
// discipline act on them.
bool LineEditor::start_line(std::wstring prompt) {
    prompt_ = std::move(prompt);
    EditLine* editor = editor_.get();
    el_wset(editor, EL_EDITMODE, 0);
    el_wset(editor, EL_UNBUFFERED, 0);
    el_wset(editor, EL_EDITMODE, 1);
    el_wset(editor, EL_UNBUFFERED, 1); // takes the terminal the first time, draws the prompt
    const bool first = !started_;
    started_ = true;
    return first;
}

void LineEditor::act_on(const std::wstring& key) {
    if (!key.empty())
        run_pushed(key.c_str());
}

// libedit reads the pushed characters first and returns after one command (unbuffered mode).
void LineEditor::run_pushed(const wchar_t* characters) {
    el_wpush(editor_.get(), characters);
    int count = 0;
    el_wgets(editor_.get(), &count);
}

std::wstring LineEditor::text() const {
    const LineInfoW* line = el_wline(editor_.get());
    return {line->buffer, line->lastchar};
}

std::size_t LineEditor::cursor() const {
    const LineInfoW* line = el_wline(editor_.get());
    return static_cast<std::size_t>(line->cursor - line->buffer);
}

bool LineEditor::empty() const {
    const LineInfoW* line = el_wline(editor_.get());
    return line->buffer == line->lastchar;
}

bool LineEditor::insert(const std::wstring& characters) {
    bool inserted = false;
    edit([&] {
        inserted = el_winsertstr(editor_.get(), characters.c_str()) == 0;
        return static_cast<unsigned char>(inserted ? CC_REFRESH : CC_ERROR);
    });
    return inserted;
}

void LineEditor::show(std::wstring prompt, const std::wstring& text, std::size_t cursor) {
    edit([&] {
        EditLine* editor = editor_.get();
        prompt_ = std::move(prompt);
        const LineInfoW* line = el_wline(editor);
        const std::wstring_view now(line->buffer,
                                    static_cast<std::size_t>(line->lastchar - line->buffer));
        // Compared one character at a time: the library's wide comparison reads past the end.
        if (!std::equal(now.begin(), now.end(), text.begin(), text.end(),
                        [](wchar_t a, wchar_t b) { return a == b; })) {
            el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
            el_wdeletestr(editor, static_cast<int>(now.size()));
            if (!text.empty())
                el_winsertstr(editor, text.c_str());
        }
        line = el_wline(editor);
        el_cursor(editor, static_cast<int>(cursor) - static_cast<int>(line->cursor - line->buffer));
        return static_cast<unsigned char>(CC_REFRESH);
    });
}

void LineEditor::move_to_end() {
    edit([&] {
        const LineInfoW* line = el_wline(editor_.get());
        el_cursor(editor_.get(), static_cast<int>(line->lastchar - line->cursor));
        return static_cast<unsigned char>(CC_CURSOR);
    });
}

void LineEditor::beep() {
    edit([] { return static_cast<unsigned char>(CC_ERROR); });
}

void LineEditor::edit(const Edit& change) {
    pending_ = &change;
    run_pushed(edit_key);
    pending_ = nullptr;
}

unsigned char LineEditor::run_edit(EditLine* editor, int) {
    const LineEditor& self = of(editor);
    return self.pending_ != nullptr ? (*self.pending_)() : static_cast<unsigned char>(CC_NORM);
}

int LineEditor::read_nothing(EditLine*, wchar_t*) {
    return 0; // every key is pushed whole: libedit never reads on its own
}

wchar_t* LineEditor::prompt_of(EditLine* editor) {
    return of(editor).prompt_.data();
}

std::size_t LineEditor::row_of(std::size_t position, std::size_t columns) const {
    const LineInfoW* line = el_wline(editor_.get());
    const std::wstring_view text(line->buffer,
                                 static_cast<std::size_t>(line->lastchar - line->buffer));
    return place_in_line(prompt_, text, position, columns).row;
}

void LineEditor::write_below(const std::string& text, std::FILE* to) {
    const std::size_t columns = terminal_columns(fd_);
    const LineInfoW* line = el_wline(editor_.get());
    const auto end = static_cast<std::size_t>(line->lastchar - line->buffer);
    const std::size_t rows_below =
        columns == 0 ? 0 : row_of(end, columns) - row_of(cursor(), columns);
    const std::string down(rows_below + 1, '\n');
    std::fputs(down.c_str(), out_);
    std::fflush(out_);
    std::fputs(text.c_str(), to);
    std::fflush(to);
    el_wset(editor_.get(), EL_REFRESH);
}

void LineEditor::redraw_after_resize() {
    EditLine* editor = editor_.get();
    const char* up = nullptr;
    const char* clear_down = nullptr;
    el_get(editor, EL_GETTC, "up", &up);
    el_get(editor, EL_GETTC, "cd", &clear_down);
    const std::size_t columns = terminal_columns(fd_);
    std::string moves = "\r";
    if (columns > 0 && up != nullptr && *up != '\0' && clear_down != nullptr &&
        *clear_down != '\0') {
        const std::size_t rows_up = row_of(cursor(), columns);
        for (std::size_t i = 0; i < rows_up; ++i)
            moves += up;
        moves += clear_down;
    } else {
        moves += '\n';
    }
    std::fputs(moves.c_str(), out_);
    el_resize(editor);
    el_wset(editor, EL_REFRESH);
}

void LineEditor::redraw() {
    el_wset(editor_.get(), EL_REFRESH);
}

} // namespace rail::console
