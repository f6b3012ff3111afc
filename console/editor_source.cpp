// A terminal: lines are typed through the line editor, their keys read from our own wait on
// the terminal, Ctrl+C and the terminal's events. Each key goes to one place: to the history
// (Up, Down, Ctrl+R and the keys of a search), to the program (Enter, Ctrl+D, Ctrl+V, Tab at the
// port question), or to the editor when editor_bindings.h gives it a function or it is a
// printable character; any other key types nothing.
#include "edited_text.h"
#include "editor_bindings.h"
#include "editor_history.h"
#include "editor_keys.h"
#include "line_editor.h"
#include "line_source.h"
#include "path_completion.h"
#include "terminal_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace rail::console {

namespace {

constexpr wchar_t ctrl_d = 0x04;
constexpr wchar_t ctrl_r = 0x12;
constexpr wchar_t ctrl_v = 0x16;

// A control character of a pasted line, where only a Tab is text: C0, DEL, C1, and a quoted
// NUL.
bool is_control(wchar_t character) {
    return (character < 0x20 && character != L'\t') || (character >= 0x7f && character < 0xa0) ||
           character == quoted_nul;
}

// A character that libedit inserts as it is: neither ASCII's control characters nor a sequence.
bool is_text(const TypedKey& key) {
    const wchar_t character = key.characters.front();
    return key.sequence.empty() && character >= 0x20 && character != 0x7f;
}

// The bytes a key was typed as: its sequence, or its one character (only ASCII is looked up).
std::string bytes_of_key(const TypedKey& key) {
    if (!key.sequence.empty())
        return key.sequence;
    const wchar_t character = key.characters.front();
    return character < 0x80 ? std::string(1, static_cast<char>(character)) : std::string();
}

class EditorSource final : public LineReader::Source {
  public:
    EditorSource(std::FILE* in, std::FILE* out, InterruptPipe& interrupt)
        : fd_(fileno(in)), out_(out), interrupt_(interrupt), guard_(fd_, fileno(out)),
          editor_(in, out) {} // the guard is armed before the editor changes the terminal

    ~EditorSource() override {
        guard_.stop_job_control(); // the editor ends before the guard puts the terminal back
    }
    EditorSource(const EditorSource&) = delete;
    EditorSource& operator=(const EditorSource&) = delete;

    Input read_line(std::string_view prompt, std::string& line, Tab tab) override {
        std::fflush(out_);
        tab_ = tab;
        line_done_ = ended_ = lost_ = false;
        start_line(std::wstring(prompt.begin(), prompt.end()));
        for (;;) {
            if (interrupt_.take()) {
                editor_.move_to_end();
                return Input::Interrupt;
            }
            if (line_done_) {
                const std::wstring text = editor_.text();
                line = bytes_of(text.data(), text.data() + text.size());
                std::fputc('\n', out_);
                std::fflush(out_);
                return Input::Line;
            }
            if (ended_)
                return Input::End;
            if (lost_) {
                editor_.move_to_end();
                return Input::Lost;
            }
            TypedKey key;
            if (keys_.next_key(key))
                take_key(key);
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

    // Bound anew for each line: libedit binds some keys after the terminal's characters
    // (erase, kill, reprint, ...) when it sees them change.
    void bind_keys() {
        static const auto bindings = libedit_bindings();
        editor_.bind(bindings);
    }

    void start_line(std::wstring prompt) {
        guard_.drop_events(); // of the time between prompts: the prompt is drawn for now
        history_.start_line();
        bind_keys();
        prompt_ = prompt;
        editor_.start_line(std::move(prompt));
        if (guard_.taken())
            return;
        // libedit's mode maps CR to LF and LF to CR on input, so that a quoted Enter would give
        // a LF and a quoted Ctrl+J a CR: keys come as typed instead.
        termios mode{};
        tcgetattr(fd_, &mode);
        mode.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR);
        // Pastes come marked, so that no character in them acts as a key; a terminal that
        // cannot move its cursor would show the mode's sequence instead.
        const char* term = std::getenv("TERM");
        guard_.take(mode, term != nullptr && std::string_view(term) != "dumb");
    }

    void take_key(const TypedKey& key) {
        if (key.pasted || key.sequence == paste_start || key.sequence == paste_end) {
            take_pasted(key);
            return;
        }
        if (history_.searching()) {
            bool taken = false;
            show(history_.search_key(key, taken));
            if (taken)
                return;
        }
        const std::string bytes = bytes_of_key(key);
        if (const auto back = history_step(bytes)) {
            if (const auto shown = history_.step(*back, editor_.text()))
                show(*shown);
            else
                editor_.beep();
            return;
        }
        switch (key.sequence.empty() ? key.characters.front() : L'\0') {
        case L'\r':
        case L'\n':
            line_done_ = true;
            editor_.move_to_end(); // for the line break after it
            return;
        case ctrl_d: // the end of input on an empty line; on any other line nothing happens
            ended_ = editor_.empty();
            return;
        case ctrl_v:
            insert_quoted();
            return;
        case ctrl_r:
            show(history_.start_search(editor_.text(), editor_.cursor()));
            return;
        case L'\t':
            if (tab_ == Tab::CompletesPaths) {
                complete_path_at_cursor();
                return;
            }
            break;
        default:
            break;
        }
        if (is_text(key) || editor_function(bytes) != nullptr)
            editor_.act_on(key.characters);
        // Any other key types nothing (a key sequence, as in bash; a control character).
    }

    // A paste is text: a line break ends a command as Enter does (CR, LF or CRLF, each one
    // break), a Tab is typed, and no other character acts as a key. A line that holds any other
    // control character (pasted, or quoted before) is shown as Ctrl+V shows it and stays in the
    // editor: the paste stops there and its rest is dropped, so that the user decides.
    void take_pasted(const TypedKey& key) {
        if (key.sequence == paste_start || key.sequence == paste_end) {
            dropping_paste_ = after_pasted_cr_ = false;
            return;
        }
        if (dropping_paste_)
            return;
        if (history_.searching())
            show(history_.stop_search()); // with the line it found, as any other key
        const wchar_t character = key.characters.front();
        if (after_pasted_cr_ && character == L'\n') {
            after_pasted_cr_ = false;
            return;
        }
        after_pasted_cr_ = character == L'\r';
        if (character == L'\r' || character == L'\n') {
            const std::wstring line = editor_.text();
            if (std::any_of(line.begin(), line.end(), is_control)) {
                stop_paste();
                return;
            }
            line_done_ = true;
            editor_.move_to_end();
        } else if (!is_control(character)) {
            editor_.act_on(key.characters); // typed as it is, a Tab too
        } else {
            editor_.insert(std::wstring(1, character == 0 ? quoted_nul : character));
        }
    }

    void stop_paste() {
        dropping_paste_ = true;
        editor_.write_below("railconsole: the pasted line holds control characters (shown as "
                            "^X): it was not sent, and the rest of the paste was dropped. Check "
                            "the line, then press Enter to send it or Ctrl+U to clear it.\n",
                            stderr);
    }

    void show(const ShownLine& shown) {
        editor_.show(shown.search_prompt ? *shown.search_prompt : prompt_, shown.text,
                     shown.cursor);
    }

    // Ctrl+V: the next key goes into the line as it is, Enter, Ctrl+J and Ctrl+@ included; a
    // key that sends a sequence goes in whole.
    void insert_quoted() {
        TypedKey key;
        if (!keys_.next_key(key))
            return; // Ctrl+C or the end of input while waiting for the key
        std::wstring text;
        for (const wchar_t character : key.characters)
            text += character == 0 ? quoted_nul : character;
        editor_.insert(text);
    }

    // Tab at the port question: completes the device path before the cursor as far as the
    // names in its directory agree, and lists them when they agree no further.
    void complete_path_at_cursor() {
        const std::wstring text = editor_.text();
        const PathCompletion completion =
            complete_path(bytes_of(text.data(), text.data() + editor_.cursor()));
        if (completion.names.empty()) {
            editor_.beep();
        } else if (!completion.added.empty()) {
            editor_.insert(characters_of(completion.added));
        } else if (completion.names.size() > 1) {
            std::string listing;
            for (const std::string& name : completion.names)
                listing += escaped_for_terminal(name) + "  ";
            editor_.write_below(listing + "\n", out_);
        }
    }

    void follow_terminal_events() {
        TerminalEvents events;
        while (guard_.next_events(events)) {
            if (events.resized)
                editor_.redraw_after_resize();
            else if (events.continued)
                editor_.redraw(); // after `fg`: on the row the shell left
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
    LineEditor editor_;
    std::wstring prompt_;
    Tab tab_ = Tab::Typed;
    EditorKeys keys_{fd_, interrupt_.fd(), [this] { return read_typed(); }};
    EditorHistory history_{history_limit};
    bool line_done_ = false;
    bool ended_ = false;
    bool lost_ = false;
    bool dropping_paste_ = false;  // the paste stopped: its rest is dropped until it ends
    bool after_pasted_cr_ = false; // a LF that follows is the CR's line break
    std::string last_remembered_;
};

} // namespace

std::unique_ptr<LineReader::Source> make_editor_source(std::FILE* in, std::FILE* out,
                                                       InterruptPipe& interrupt) {
    return std::make_unique<EditorSource>(in, out, interrupt);
}

} // namespace rail::console
