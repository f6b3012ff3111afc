#pragma once

// libedit, the line editor, behind one class: the only code that calls it. It draws the prompt
// and the line and acts on the keys it is given; which key goes to it is decided elsewhere.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct editline;

namespace rail::console {

class LineEditor {
  public:
    // The editor on the terminal `in` and `out`, in emacs mode, reading no configuration and
    // handling no signals. Throws std::runtime_error when it cannot start.
    LineEditor(std::FILE* in, std::FILE* out);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // Binds each of `bindings` ({key as libedit writes it, such as "^A" or "\\e[H", its
    // function}), on top of what libedit bound itself.
    void bind(const std::vector<std::pair<std::wstring, std::wstring>>& bindings);

    // An empty line behind `prompt`, drawn at once. True the first time: libedit has then set
    // the terminal's mode, which the caller may change.
    bool start_line(std::wstring prompt);

    // Acts on one whole key that libedit binds (its characters; no NUL among them).
    void act_on(const std::wstring& key);

    // The edited line and the cursor's position in it.
    std::wstring text() const;
    std::size_t cursor() const;
    bool empty() const;

    // Inserts `characters` at the cursor. False (and a beep) when libedit refuses them.
    bool insert(const std::wstring& characters);
    // Makes the line `text`, its cursor at `cursor`, behind `prompt`.
    void show(std::wstring prompt, const std::wstring& text, std::size_t cursor);
    // Puts the cursor behind the line, so that what follows is written below it.
    void move_to_end();
    // A beep: the key had nothing to act on.
    void beep();

    // Writes `text` (whole lines) to `to` below the line, and draws the prompt and the line
    // again under it.
    void write_below(const std::string& text, std::FILE* to);
    // A resized window: the terminal has moved the line's rows to the new width, so the cursor
    // goes up to the prompt's row by the new width, the rows from there on are cleared, and the
    // line is drawn there for the new size. A terminal that cannot move the cursor up gets it
    // on a new row.
    void redraw_after_resize();
    // Draws the prompt and the line anew (after `fg`: on the row the shell left).
    void redraw();

  private:
    // A change of the line, made as a command of libedit's own so that libedit draws what it
    // changed; returns libedit's code for what to draw.
    using Edit = std::function<unsigned char()>;
    static unsigned char run_edit(editline* editor, int);
    static int read_nothing(editline* editor, wchar_t* character);
    static wchar_t* prompt_of(editline* editor);
    void edit(const Edit& change);
    void run_pushed(const wchar_t* characters);
    std::size_t row_of(std::size_t position, std::size_t columns) const;

    int fd_;
    std::FILE* out_;
    std::unique_ptr<editline, void (*)(editline*)> editor_;
    std::wstring prompt_;
    const Edit* pending_ = nullptr; // the edit run_edit makes
    bool started_ = false;
};

} // namespace rail::console
