// A terminal: lines are typed through libedit's own interface (el_wgets, one key per call in
// unbuffered mode), its keys read from our own wait on the terminal, Ctrl+C and the terminal's
// events. libedit's readline emulation is not used: its narrow-character conversion buffer is
// reallocated under a pointer it still holds once a line is longer than 1 KiB.
#include "edited_text.h"
#include "editor_history.h"
#include "editor_keys.h"
#include "editor_screen.h"
#include "line_source.h"
#include "path_completion.h"
#include "terminal_guard.h"

#include <histedit.h>

#include <cerrno>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace rail::console {

namespace {

struct EditLineEnd {
    void operator()(EditLine* editor) const {
        // el_end would put back the terminal's mode of el_init() with TCSAFLUSH, dropping what
        // was typed ahead for the shell; the terminal is put back by the TerminalGuard instead.
        el_set(editor, EL_EDITMODE, 0);
        el_end(editor);
    }
};

class EditorSource final : public LineReader::Source {
  public:
    EditorSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt), guard_(fd_) {
        // The guard is armed before el_init changes the terminal's mode.
        editor_.reset(el_init("railconsole", in, out, stderr));
        if (!editor_)
            throw std::runtime_error("Cannot start line editing on the terminal.");
        set_up_editor();
    }

    ~EditorSource() override {
        guard_.stop_job_control();
        editor_.reset(); // before the guard puts the terminal's mode back
    }
    EditorSource(const EditorSource&) = delete;
    EditorSource& operator=(const EditorSource&) = delete;

    Input read_line(std::string_view prompt, std::string& line, Tab tab) override {
        std::fflush(out_);
        prompt_.assign(prompt.begin(), prompt.end());
        line_done_ = ended_ = lost_ = false;
        bind_keys(tab);
        start_line();
        for (;;) {
            if (interrupt_.take()) {
                move_to_end();
                return Input::Interrupt;
            }
            if (line_done_) {
                const LineInfoW* typed = el_wline(editor_.get());
                line = bytes_of(typed->buffer, typed->lastchar);
                std::fputc('\n', out_);
                std::fflush(out_);
                return Input::Line;
            }
            if (ended_)
                return Input::End;
            if (lost_) {
                move_to_end();
                return Input::Lost;
            }
            int count = 0;
            el_wgets(editor_.get(), &count); // takes one key (or a key sequence) and acts on it
        }
    }

    void remember(const std::string& line) override {
        if (line.empty() || line == last_remembered_)
            return;
        history_.remember(characters_of(line));
        last_remembered_ = line;
    }

    void forget() override {
        history_.forget();
        last_remembered_.clear();
    }

    bool editing() const noexcept override { return true; }

  private:
    static constexpr std::size_t history_limit = 1000;

    static EditorSource& of(EditLine* editor) {
        void* self = nullptr;
        el_get(editor, EL_CLIENTDATA, &self);
        return *static_cast<EditorSource*>(self);
    }

    void set_up_editor() {
        EditLine* editor = editor_.get();
        el_wset(editor, EL_CLIENTDATA, this);
        el_wset(editor, EL_EDITOR, L"emacs");
        el_wset(editor, EL_SIGNAL, 0); // libedit's handlers would send signals to the group
        el_wset(editor, EL_PROMPT, &prompt_of);
        el_wset(editor, EL_GETCFN, &read_character);
        el_wset(editor, EL_ADDFN, L"rail-accept-line", L"Ends the line", &accept_line);
        el_wset(editor, EL_ADDFN, L"rail-end-of-input", L"Ends the input on an empty line",
                &end_of_input);
        el_wset(editor, EL_ADDFN, L"rail-quoted-insert", L"Inserts the next key as it is",
                &quoted_insert);
        el_wset(editor, EL_ADDFN, L"rail-complete-path", L"Completes a device path",
                &complete_path_at_cursor);
        el_wset(editor, EL_ADDFN, L"rail-search-history", L"Searches the lines typed before",
                &search_history);
        el_wset(editor, EL_ADDFN, L"rail-previous-line", L"The line typed before", &previous_line);
        el_wset(editor, EL_ADDFN, L"rail-next-line", L"The line typed after", &next_line);
    }

    // The keys, bound anew for each line: libedit binds some keys after the terminal's
    // characters (erase, kill, reprint, ...) when it sees them change.
    void bind_keys(Tab tab) {
        static constexpr const wchar_t* bindings[][2] = {
            {L"^M", L"rail-accept-line"},      {L"^J", L"rail-accept-line"},
            {L"^D", L"rail-end-of-input"},     {L"^V", L"rail-quoted-insert"},
            {L"^A", L"ed-move-to-beg"},        {L"^E", L"ed-move-to-end"},
            {L"^K", L"ed-kill-line"},          {L"^U", L"em-kill-line"},
            {L"^W", L"ed-delete-prev-word"},   {L"^Y", L"em-yank"},
            {L"^R", L"rail-search-history"},   {L"\\e[1~", L"ed-move-to-beg"},
            {L"\\e[4~", L"ed-move-to-end"},    {L"\\e[7~", L"ed-move-to-beg"},
            {L"\\e[8~", L"ed-move-to-end"},    {L"\\e[H", L"ed-move-to-beg"},
            {L"\\e[F", L"ed-move-to-end"},     {L"\\eOH", L"ed-move-to-beg"},
            {L"\\eOF", L"ed-move-to-end"},     {L"\\e[3~", L"ed-delete-next-char"},
            {L"\\e[1;5C", L"em-next-word"},    {L"\\e[1;5D", L"ed-prev-word"},
            {L"\\e[5C", L"em-next-word"},      {L"\\e[5D", L"ed-prev-word"},
            {L"\\e\\e[C", L"em-next-word"},    {L"\\e\\e[D", L"ed-prev-word"},
            {L"^P", L"rail-previous-line"},    {L"\\e[A", L"rail-previous-line"},
            {L"\\eOA", L"rail-previous-line"}, {L"^N", L"rail-next-line"},
            {L"\\e[B", L"rail-next-line"},     {L"\\eOB", L"rail-next-line"},
        };
        for (const auto& binding : bindings)
            el_wset(editor_.get(), EL_BIND, binding[0], binding[1], nullptr);
        el_wset(editor_.get(), EL_BIND, L"^I",
                tab == Tab::CompletesPaths ? L"rail-complete-path" : L"ed-insert", nullptr);
    }

    // Turning unbuffered mode off and on empties the line and draws the prompt. Editing is
    // disabled in between so that libedit leaves the terminal in its mode: switching to the
    // normal mode and back would echo keys typed ahead that arrive at that moment, and let the
    // terminal's line discipline act on them.
    void start_line() {
        guard_.drop_events(); // of the time between prompts: the prompt is drawn for now
        history_.start_line();
        EditLine* editor = editor_.get();
        el_wset(editor, EL_EDITMODE, 0);
        el_wset(editor, EL_UNBUFFERED, 0);
        el_wset(editor, EL_EDITMODE, 1);
        el_wset(editor, EL_UNBUFFERED, 1); // takes the terminal the first time, draws the prompt
        if (guard_.taken())
            return;
        // libedit's mode maps CR to LF and LF to CR on input, so that a quoted Enter would give
        // a LF and a quoted Ctrl+J a CR: keys come as typed instead.
        termios mode{};
        tcgetattr(fd_, &mode);
        mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR);
        guard_.take(mode);
    }

    // Puts the cursor behind the line, so that what follows is written below it.
    void move_to_end() {
        el_wpush(editor_.get(), L"\x05"); // Ctrl+E, acted on without reading a key
        int count = 0;
        el_wgets(editor_.get(), &count);
    }

    static wchar_t* prompt_of(EditLine* editor) { return of(editor).prompt_.data(); }

    static int read_character(EditLine* editor, wchar_t* character) {
        EditorSource& self = of(editor);
        return self.keys_.next_character(self.history_, *character) ? 1 : 0;
    }

    // Enter: the line is done; the cursor goes behind it first, for the line break after it.
    static unsigned char accept_line(EditLine* editor, int) {
        of(editor).line_done_ = true;
        const LineInfoW* line = el_wline(editor);
        el_cursor(editor, static_cast<int>(line->lastchar - line->cursor));
        return CC_CURSOR;
    }

    // Ctrl+D: the end of input on an empty line; on any other line nothing happens.
    static unsigned char end_of_input(EditLine* editor, int) {
        const LineInfoW* line = el_wline(editor);
        if (line->buffer == line->lastchar)
            of(editor).ended_ = true;
        return CC_NORM;
    }

    // Ctrl+V: the next key goes into the line as it is, Enter, Ctrl+J and Ctrl+@ included; a
    // key that sends a sequence goes in whole.
    static unsigned char quoted_insert(EditLine* editor, int) {
        TypedKey key;
        if (!of(editor).keys_.next_quoted_key(key))
            return CC_NORM; // Ctrl+C or the end of input while waiting for the key
        std::wstring text;
        for (const wchar_t character : key.characters)
            text += character == 0 ? quoted_nul : character;
        return el_winsertstr(editor, text.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }

    // Ctrl+R, and each key of a search (given to libedit as Ctrl+R by EditorKeys).
    static unsigned char search_history(EditLine* editor, int) {
        return of(editor).history_.show_search(editor, of(editor).prompt_);
    }
    static unsigned char previous_line(EditLine* editor, int) {
        return of(editor).history_.step(editor, true);
    }
    static unsigned char next_line(EditLine* editor, int) {
        return of(editor).history_.step(editor, false);
    }

    // Tab at the port question: completes the device path before the cursor as far as the
    // names in its directory agree, and lists them when they agree no further.
    static unsigned char complete_path_at_cursor(EditLine* editor, int) {
        const LineInfoW* line = el_wline(editor);
        const PathCompletion completion = complete_path(bytes_of(line->buffer, line->cursor));
        if (completion.names.empty())
            return CC_ERROR; // a beep
        if (!completion.added.empty()) {
            const std::wstring added = characters_of(completion.added);
            return el_winsertstr(editor, added.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
        }
        if (completion.names.size() > 1) {
            EditorSource& self = of(editor);
            list_below(editor, self.fd_, self.out_, self.prompt_, completion.names);
        }
        return CC_NORM;
    }

    void follow_terminal_events() {
        TerminalEvents events;
        while (guard_.next_events(events)) {
            if (events.resized)
                redraw_after_resize(editor_.get(), fd_, out_, prompt_);
            else if (events.continued)
                el_wset(editor_.get(), EL_REFRESH); // after `fg`: on the row the shell left
        }
    }

    // Reads what was typed into keys_, waiting for it.
    bool read_typed() {
        for (;;) {
            switch (wait_for_input(fd_, interrupt_, watch_, guard_.events_fd())) {
            case Wait::Interrupt:
                return false; // read_line takes it
            case Wait::Lost:
                lost_ = true;
                return false;
            case Wait::Failed:
                ended_ = true;
                return false;
            case Wait::Event:
                follow_terminal_events();
                continue;
            case Wait::Input:
                break;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                keys_.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            ended_ = true; // end of input, or a terminal that hung up
            return false;
        }
    }

    int fd_;
    std::FILE* out_;
    InterruptPipe& interrupt_;
    TerminalGuard guard_; // saved mode, signals, events (Ctrl+Z and `fg`, window size)
    std::unique_ptr<EditLine, EditLineEnd> editor_;
    std::wstring prompt_;
    EditorKeys keys_{fd_, interrupt_.fd(), [this] { return read_typed(); }};
    EditorHistory history_{history_limit};
    bool line_done_ = false;
    bool ended_ = false;
    bool lost_ = false;
    std::string last_remembered_;
};

} // namespace

std::unique_ptr<LineReader::Source> make_editor_source(std::FILE* in, std::FILE* out,
                                                       InterruptPipe& interrupt) {
    return std::make_unique<EditorSource>(in, out, interrupt);
}

} // namespace rail::console
