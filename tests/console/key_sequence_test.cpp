// Key sequences read whole, and which of them the editor acts on.
#include "editor_bindings.h"
#include "key_sequence.h"
#include "typed_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rail::console::editor_binds;
using rail::console::key_sequence_at;
using rail::console::KeySequence;

// One row of the table below: the bytes a terminal sends for a key, and whether editor_binds()
// must accept them. The name appears in failure messages.
struct Key {
    const char* name;
    // An octal escape takes at most three digits, so "\0331" in the table is the escape byte
    // followed by the character 1.
    std::string bytes;
    bool bound;
};

// What xterm, tmux (TERM screen or tmux) and the Linux console send for keys, with and without
// Shift, Alt and Ctrl.
const Key keys[] = {
    {"Up", "\033[A", true},
    {"Down", "\033[B", true},
    {"Right", "\033[C", true},
    {"Left", "\033[D", true},
    {"Up, application mode", "\033OA", true},
    {"Left, application mode", "\033OD", true},
    {"Home, xterm", "\033[H", true},
    {"End, xterm", "\033[F", true},
    {"Home, application mode", "\033OH", true},
    {"End, application mode", "\033OF", true},
    {"Home, tmux and Linux console", "\033[1~", true},
    {"End, tmux and Linux console", "\033[4~", true},
    {"Delete", "\033[3~", true},
    {"Ctrl+Left", "\033[1;5D", true},
    {"Ctrl+Right", "\033[1;5C", true},
    {"Ctrl+Left, rxvt", "\033Od", true},
    {"Ctrl+Right, rxvt", "\033Oc", true},
    {"Alt+D", "\033d", true},
    {"Alt+B", "\033b", true},
    {"Alt+F", "\033f", true},
    {"Alt+Backspace", "\033\177", true},
    {"Insert", "\033[2~", false},
    {"Page Up", "\033[5~", false},
    {"Page Down", "\033[6~", false},
    {"Shift+Delete", "\033[3;2~", false},
    {"Ctrl+Delete", "\033[3;5~", false},
    {"Ctrl+Page Up", "\033[5;5~", false},
    {"F1, xterm", "\033OP", false},
    {"F4, xterm", "\033OS", false},
    {"Shift+F1, xterm", "\033[1;2P", false},
    {"Shift+F1, old xterm", "\033O2P", false},
    {"F5", "\033[15~", false},
    {"F8", "\033[19~", false},
    {"F9", "\033[20~", false},
    {"F10", "\033[21~", false},
    {"F11", "\033[23~", false},
    {"F12", "\033[24~", false},
    {"Ctrl+F12", "\033[24;5~", false},
    {"F1, Linux console", "\033[[A", false},
    {"F5, Linux console", "\033[[E", false},
    {"Shift+Up", "\033[1;2A", false},
    {"Alt+Up", "\033[1;3A", false},
    {"Shift+Left", "\033[1;2D", false},
    {"Alt+Left", "\033[1;3D", false},
    {"Alt+Right", "\033[1;3C", false},
    {"Ctrl+Up", "\033[1;5A", false},
    {"Shift+Home", "\033[1;2H", false},
    {"Shift+End", "\033[1;2F", false},
    {"Shift+Tab", "\033[Z", false},
    {"keypad 5, xterm", "\033[E", false},
    {"keypad Enter, application mode", "\033OM", false},
    {"Shift+Insert, rxvt", "\033[2$", false},
    {"Alt+x", "\033x", false},
    {"Alt+1", "\0331", false},
    {"Alt+Ctrl+A", "\033\001", false},
    {"Alt+Shift+Up, rxvt", "\033\033[a", false},
    {"Alt+e with acute accent", "\033\xc3\xa9", false},
    {"Alt+CJK character", "\033\xe4\xb8\xad", false},
};

TEST(KeySequence, EachKeyIsReadWholeAndOnlyTheBoundOnesReachTheEditor) {
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        // What follows must not change the length: Up followed by Right is "\033[A\033[C", and the
        // first sequence is still 3 bytes long. The plain letters check that typed text right
        // behind a key is left for the next read.
        for (const std::string& after : {std::string(), std::string("ab"), std::string("\033[C")}) {
            const KeySequence sequence = key_sequence_at(key.bytes + after);
            EXPECT_EQ(sequence.kind, KeySequence::Kind::Whole);
            EXPECT_EQ(sequence.length, key.bytes.size()) << "followed by " << after.size();
        }
        // Unbound keys pass the same length checks as bound ones. If F5, "\033[15~", were read
        // short, its tail "5~" could end up in the line as typed text.
        EXPECT_EQ(editor_binds(key.bytes), key.bound);
    }
}

// A key's bytes that arrived only in part: the reader waits for the rest.
TEST(KeySequence, APartOfASequenceIsIncomplete) {
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        // Parts run from one byte to one less than the whole key. This also limits what the table
        // can hold: a key that begins with another complete key would fail here. "\033[[" has to
        // count as unfinished, although '[' could end an ordinary CSI sequence, because the Linux
        // console's F1 goes on with an A.
        for (std::size_t part = 1; part < key.bytes.size(); ++part) {
            const KeySequence sequence = key_sequence_at(key.bytes.substr(0, part));
            EXPECT_EQ(sequence.kind, KeySequence::Kind::Incomplete) << part << " bytes";
        }
    }
}

// A byte that cannot belong to the sequence ends it and is read as a key of its own, so a
// typed character after a broken sequence is not lost.
TEST(KeySequence, ABrokenSequenceEndsBeforeTheByteThatBreaksIt) {
    // The length counts the bytes before the one that breaks the sequence. In "\033[1;\003" the
    // escape, '[', '1' and ';' make 4, and the Ctrl+C byte stays unread. In the UTF-8 case the
    // escape and \xe4 make 2, and the x is kept.
    const struct {
        const char* name;
        std::string bytes;
        std::size_t length;
    } cases[] = {
        {"control character inside a CSI", "\033[1;\003", 4},
        {"escape inside a CSI", "\033[2\033[C", 3},
        {"byte above ASCII inside an SS3", "\033O\xc3\xa9", 2},
        {"Alt with a UTF-8 character cut short", "\033\xe4x", 2},
        {"Linux console's F key cut short", "\033[[\r", 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const KeySequence sequence = key_sequence_at(test.bytes);
        // A broken sequence is reported as Whole, not Incomplete, since waiting for more bytes
        // could not complete it.
        EXPECT_EQ(sequence.kind, KeySequence::Kind::Whole);
        EXPECT_EQ(sequence.length, test.length);
    }
}

TEST(KeySequence, NothingButPartsOfKeysIsBound) {
    // These are beginnings of sequences, some of them of bound keys: "\033[3" lacks the '~' of
    // Delete and "\033[1;5" the last letter of Ctrl+Left. A lookup that accepted prefixes would
    // fail here.
    for (const std::string_view part :
         {"\033", "\033[", "\033O", "\033[1;5", "\033[3", "\033\033["})
        EXPECT_FALSE(editor_binds(part)) << part.substr(1);
}

} // namespace

namespace {

using rail::console::TypedKey;
using rail::console::TypedKeys;

// Every key TypedKeys gives for `pieces` typed one after the other, as "sequence bytes" or
// as the characters; a begun sequence that is still waiting at the end is taken as it stands.
std::vector<std::string> keys_of(std::initializer_list<std::string> pieces) {
    TypedKeys typed;
    std::vector<std::string> keys;
    TypedKey key;
    for (const std::string& piece : pieces) {
        typed.append(piece.data(), piece.size());
        // Keys are drained after each piece, before the next is appended, so an unfinished
        // sequence or character has to survive inside typed between the two. Characters are
        // recorded by their decimal code and sequences without their leading escape.
        for (TypedKeys::Next next; (next = typed.next(key)) == TypedKeys::Next::Key;)
            keys.push_back(key.sequence.empty() ? "char " + std::to_string(key.characters[0])
                                                : "seq " + key.sequence.substr(1));
    }
    // The loop also stops on Incomplete, and asking again must give the same answer, since the
    // begun bytes stay in typed until take_begun() removes them.
    if (typed.next(key) == TypedKeys::Next::Incomplete) {
        typed.take_begun(key);
        keys.push_back("begun " + key.sequence.substr(1));
    }
    return keys;
}

TEST(TypedKeys, GivesCharactersAndWholeSequencesHoweverTheBytesArrive) {
    // 97 and 98 are a and b, and 20013 is U+4E2D. Of the two b's at the end, the first completes
    // "\033Ob" and the second is a typed character.
    const std::vector<std::string> expected = {"char 97", "seq [21~", "char 20013", "seq Ob",
                                               "char 98"};
    EXPECT_EQ(keys_of({"a\033[21~\xe4\xb8\xad\033Obb"}), expected);
    // The cuts fall after an escape, inside the CSI number, inside the three-byte character and
    // after "\033O", so each kind of unfinished input is carried over to the next piece.
    EXPECT_EQ(keys_of({"a\033", "[2", "1~\xe4", "\xb8\xad\033O", "bb"}), expected);
}

TEST(TypedKeys, ACharacterCutShortByEscapeIsOneReplacementAndTheSequenceFollows) {
    // 65533 is U+FFFD. The two bytes of the unfinished character give one replacement together,
    // and the escape that cuts it short is kept as the start of Up.
    EXPECT_EQ(keys_of({"\xe4\xb8\033[A"}), (std::vector<std::string>{"char 65533", "seq [A"}));
}

TEST(TypedKeys, ASequenceWhoseRestNeverCameIsTakenAsItStands) {
    // The x comes out as an ordinary key first; just the unfinished sequence behind it is left for
    // take_begun().
    EXPECT_EQ(keys_of({"x\033[1;"}), (std::vector<std::string>{"char 120", "begun [1;"}));
    // A lone escape counts as a begun sequence too. With its escape byte removed nothing is left
    // to show after "begun ".
    EXPECT_EQ(keys_of({"\033"}), (std::vector<std::string>{"begun "}));
}

} // namespace
