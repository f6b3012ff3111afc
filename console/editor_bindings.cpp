#include "editor_bindings.h"

#include <algorithm>
#include <iterator>

namespace rail::console {

namespace {

struct Binding {
    std::string_view key;
    const wchar_t* function;
};

// Enter, Ctrl+D, Ctrl+V, Ctrl+R, Tab at the port question and the history's keys are the
// program's own and are not here. Left out on purpose, so that they type nothing: Ctrl+@ (a NUL
// byte, Ctrl+Space), Ctrl+G, Ctrl+O, Ctrl+X and what follows it, Ctrl+], Ctrl+^, Ctrl+_, a lone
// ESC, the other Alt keys (libedit's Alt+U, Alt+L and Alt+C change letter case, Alt+digits
// repeat the next key) and any other sequence.
constexpr Binding bindings[] = {
    // Moving: Left, Right and Ctrl+B, Ctrl+F; Home, End and Ctrl+A, Ctrl+E (xterm, its
    // application mode, tmux and the Linux console, rxvt)
    {"\033[D", L"ed-prev-char"},
    {"\033OD", L"ed-prev-char"},
    {"\x02", L"ed-prev-char"},
    {"\033[C", L"ed-next-char"},
    {"\033OC", L"ed-next-char"},
    {"\x06", L"ed-next-char"},
    {"\033[H", L"ed-move-to-beg"},
    {"\033OH", L"ed-move-to-beg"},
    {"\033[1~", L"ed-move-to-beg"},
    {"\033[7~", L"ed-move-to-beg"},
    {"\x01", L"ed-move-to-beg"},
    {"\033[F", L"ed-move-to-end"},
    {"\033OF", L"ed-move-to-end"},
    {"\033[4~", L"ed-move-to-end"},
    {"\033[8~", L"ed-move-to-end"},
    {"\x05", L"ed-move-to-end"},
    // By words: Ctrl+Left, Ctrl+Right (xterm and tmux, older xterms, rxvt's Alt+Left/Right and
    // Ctrl+Left/Right), Alt+B, Alt+F
    {"\033[1;5D", L"ed-prev-word"},
    {"\033[5D", L"ed-prev-word"},
    {"\033\033[D", L"ed-prev-word"},
    {"\033Od", L"ed-prev-word"},
    {"\033b", L"ed-prev-word"},
    {"\033B", L"ed-prev-word"},
    {"\033[1;5C", L"em-next-word"},
    {"\033[5C", L"em-next-word"},
    {"\033\033[C", L"em-next-word"},
    {"\033Oc", L"em-next-word"},
    {"\033f", L"em-next-word"},
    {"\033F", L"em-next-word"},
    // Deleting: Backspace (DEL or Ctrl+H), Delete, Alt+D (the word after the cursor),
    // Alt+Backspace and Ctrl+W (the word before it), Ctrl+K (to the end), Ctrl+U (the line);
    // Ctrl+Y puts back what the last of these four cut
    {"\x7f", L"em-delete-prev-char"},
    {"\x08", L"em-delete-prev-char"},
    {"\033[3~", L"ed-delete-next-char"},
    {"\033d", L"em-delete-next-word"},
    {"\033D", L"em-delete-next-word"},
    {"\033\x7f", L"ed-delete-prev-word"},
    {"\033\x08", L"ed-delete-prev-word"},
    {"\x17", L"ed-delete-prev-word"},
    {"\x0b", L"ed-kill-line"},
    {"\x15", L"em-kill-line"},
    {"\x19", L"em-yank"},
    // Ctrl+T swaps the two characters before the cursor, Ctrl+L clears the screen above the
    // line, Tab is typed (at the "> " prompt)
    {"\x14", L"ed-transpose-chars"},
    {"\x0c", L"ed-clear-screen"},
    {"\t", L"ed-insert"},
};

// A key as libedit's bind command reads it: ESC as \e, control characters as ^X.
std::wstring libedit_key(std::string_view key) {
    std::wstring written;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1b)
            written += L"\\e";
        else if (byte == 0x7f)
            written += L"^?";
        else if (byte < 0x20)
            written += {L'^', static_cast<wchar_t>(byte + 0x40)};
        else if (byte == '\\' || byte == '^')
            written += {L'\\', static_cast<wchar_t>(byte)};
        else
            written += static_cast<wchar_t>(byte);
    }
    return written;
}

} // namespace

const wchar_t* editor_function(std::string_view key) {
    const auto* found = std::find_if(std::begin(bindings), std::end(bindings),
                                     [key](const Binding& binding) { return binding.key == key; });
    return found == std::end(bindings) ? nullptr : found->function;
}

std::optional<bool> history_step(std::string_view key) {
    if (key == "\033[A" || key == "\033OA" || key == "\x10")
        return true;
    if (key == "\033[B" || key == "\033OB" || key == "\x0e")
        return false;
    return std::nullopt;
}

bool editor_binds(std::string_view key) {
    return editor_function(key) != nullptr || history_step(key).has_value();
}

std::vector<std::pair<std::wstring, std::wstring>> libedit_bindings() {
    std::vector<std::pair<std::wstring, std::wstring>> written;
    for (const Binding& binding : bindings)
        written.emplace_back(libedit_key(binding.key), binding.function);
    return written;
}

} // namespace rail::console
