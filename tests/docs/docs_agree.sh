#!/usr/bin/env bash
# Compares facts that stand in more than one place, so that the texts cannot drift apart:
#
#   docs_agree.sh SOURCE_DIR console-keys          the keys in README's railconsole section and
#                                                  in the KEYS section of railconsole(1)
#   docs_agree.sh SOURCE_DIR console-exit-statuses the exit statuses of railconsole in README and
#                                                  in railconsole(1), with the keys, signals and
#                                                  numbers each one names
#   docs_agree.sh SOURCE_DIR railsim-help RAILSIM  the options, exit statuses and line limit in
#                                                  `railsim --help` and railsim(1), and the limit
#                                                  in README
#   docs_agree.sh SOURCE_DIR ser2net-example       the ser2net configuration in README and the
#                                                  packaged example file
#
# Nothing is listed here: each side is read from its text, and the difference is printed.
set -euo pipefail
source_dir=$1
what=$2
readme=$source_dir/README.md
man_dir=$source_dir/dist/man

# ---- Reading the texts ----------------------------------------------------------------------

# The lines of README from the one starting with START up to the one before the one starting
# with END (both extended regular expressions).
readme_between() {
    awk -v start="$1" -v end="$2" '
        !inside && $0 ~ start { inside = 1 }
        inside && $0 ~ end && !($0 ~ start) { exit }
        inside { print }' "$readme"
}

# The groff source of a manual page's section NAME, with the markup taken out: requests such as
# .B or .TP lose their name, font changes and escapes are dropped, quotes too.
man_section() {
    awk -v name="$2" '
        /^\.SH / { inside = ($0 == ".SH " name || $0 == ".SH \"" name "\"") ; next }
        inside { print }' "$man_dir/$1.1" | plain_man_text
}

plain_man_text() {
    sed -E -e 's/^\.(TP|PP|RS|RE|EX|EE|TQ)$//' -e 's/^\.[A-Z]{1,2} ?//' \
        -e 's/\\f[BIRP]//g' -e 's/\\\(dq//g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/"//g'
}

# The key names a text mentions, one per line, sorted and unique: Ctrl+X, Alt+X, the named keys
# and the shell's fg.
keys_in() {
    grep -oE '\b(Ctrl|Alt|Shift)\+[A-Z][A-Za-z]*|\b(Left|Right|Up|Down|Home|End|Backspace|Delete|Tab|Enter|Esc|Escape|Insert|Page Up|Page Down)\b|\bfg\b' |
        sort -u || true
}

# The facts a sentence about an exit status names: keys, signal names and numbers.
facts_in() {
    grep -oE '\b(Ctrl|Alt)\+[A-Z][A-Za-z]*|\b(Enter|Tab)\b|\bSIG[A-Z]+\b|\b[0-9]+\b' | sort -u |
        paste -sd' ' || true
}

# An exit status's tag, whatever the text around it: "0", "130", "128+" for 128 + a signal.
status_tag() {
    sed -E 's/[[:space:]]//g; s/^([0-9]+)(\+.*)?$/\1\2/; s/^([0-9]+)\+.*/\1+/'
}

# README's exit status table of railconsole as "tag: facts" lines.
readme_console_statuses() {
    readme_between '^  Exit status:' '^- \*\*railsim\*\*' | grep -E '^ *\| *[0-9]' |
        while IFS='|' read -r _ tag text _; do
            echo "$(status_tag <<<"$tag"): $(facts_in <<<"$text")"
        done
}

# railconsole(1)'s EXIT STATUS section as "tag: facts" lines: each .TP's first line is the tag.
man_console_statuses() {
    awk '
        /^\.SH / { inside = ($0 == ".SH EXIT STATUS"); next }
        !inside { next }
        /^\.TP$/ { if (tag != "") print tag "\t" text; tag = ""; text = ""; want_tag = 1; next }
        want_tag { tag = $0; want_tag = 0; next }
        { text = text " " $0 }
        END { if (tag != "") print tag "\t" text }' "$man_dir/railconsole.1" |
        while IFS=$'\t' read -r tag text; do
            echo "$(plain_man_text <<<"$tag" | status_tag): $(plain_man_text <<<"$text" | facts_in)"
        done
}

# ---- Comparing ------------------------------------------------------------------------------

# same WHAT LEFT_NAME LEFT RIGHT_NAME RIGHT: passes when LEFT and RIGHT are the same text, else
# prints both and their difference.
same() {
    local what=$1 left_name=$2 left=$3 right_name=$4 right=$5
    local side
    for side in "$left_name:$left" "$right_name:$right"; do
        if [ -z "${side#*:}" ]; then
            echo "FAILED: $what: nothing found in ${side%%:*}; has its layout changed?"
            return 1
        fi
    done
    if [ "$left" = "$right" ]; then
        echo "ok: $what: $left_name and $right_name agree:"
        sed 's/^/    /' <<<"$left"
        return 0
    fi
    echo "FAILED: $what: $left_name (<) and $right_name (>) differ:"
    diff <(echo "$left") <(echo "$right") | grep '^[<>]' || true
    return 1
}

case $what in
console-keys)
    same "railconsole's keys" README \
        "$(readme_between '^- \*\*railconsole\*\*' '^  Exit status:' | keys_in)" \
        "railconsole(1) KEYS" "$(man_section railconsole KEYS | keys_in)"
    ;;
console-exit-statuses)
    same "railconsole's exit statuses" README "$(readme_console_statuses)" \
        "railconsole(1) EXIT STATUS" "$(man_console_statuses)"
    ;;
railsim-help)
    railsim=$3
    help=$("$railsim" --help)
    status=0
    same "railsim's options" "railsim --help" "$(grep -oE '^  --[a-z-]+' <<<"$help" | sed 's/^ *//' | sort)" \
        "railsim(1) OPTIONS" "$(man_section railsim OPTIONS | grep -oE '^--[a-z-]+' | sort)" || status=1
    same "railsim's exit statuses" "railsim --help" \
        "$(sed -n '/^Exit status:/,$p' <<<"$help" | grep -oE '\b[0-9]+ (when|for)\b' | cut -d' ' -f1 | sort)" \
        "railsim(1) EXIT STATUS" "$(man_section railsim 'EXIT STATUS' | grep -xE '[0-9]+' | sort)" || status=1
    limit() { tr '\n' ' ' | tr -s ' ' | grep -oE 'longer than [0-9]+ bytes' | sort -u; }
    same "railsim's line limit" "railsim --help" "$(limit <<<"$help")" \
        "railsim(1)" "$(man_section railsim DESCRIPTION | limit)" || status=1
    same "railsim's line limit" "railsim --help" "$(limit <<<"$help")" \
        "README" "$(readme_between '^- \*\*railsim\*\*' '^$' | limit)" || status=1
    exit $status
    ;;
ser2net-example)
    same "the ser2net configuration" "README's yaml block" \
        "$(awk '/^```yaml$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$readme")" \
        "dist/examples/ser2net.yaml" "$(cat "$source_dir/dist/examples/ser2net.yaml")"
    ;;
*)
    echo "docs_agree.sh: unknown comparison \"$what\"" >&2
    exit 2
    ;;
esac
