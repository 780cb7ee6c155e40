#!/usr/bin/env bash
# Keeps the manual page and the bash completion in step with the program's own help. Read from
# the overview (--help): the subcommands and their options (the usage lines); from it and the
# help of each subcommand (CMD --help): every option they list and their exit statuses. Each
# must be the one the manual documents and the completion offers, so a new subcommand or option
# fails here until it is documented. The overview fits a terminal and gives each subcommand a
# line; the help of a subcommand shows its usage line alone, and "help CMD" shows the same.
# Usage: check_manual.sh TRELVANE_CLI MAN_PAGE_SOURCE COMPLETION_SCRIPT
set -euo pipefail

cli=$1
man_page=$2
completion=$3
failures=0

fail() {
    echo "FEHLER: $*" >&2
    failures=$((failures + 1))
}

# The options a help text lists: the indented lines that start with a dash, e.g.
# "  -h, --help  diese Hilfe zeigen"; the tag ends at the first gap of two spaces.
listed_options() {
    awk 'match($0, /^ +-/) && RLENGTH <= 5 {
        sub(/^ +/, ""); sub(/  .*/, ""); n = split($0, words, /[ ,]+/)
        for (i = 1; i <= n; i++) if (words[i] ~ /^-/) { sub(/=.*/, "", words[i]); print words[i] }
    }' | sort -u
}

# The usage lines, "Verwendung: trelvane-cli ..." and the forms under it, without the program.
usage_lines() {
    awk '/^Verwendung: trelvane-cli / { in_usage = 1 }
         in_usage && !/^(Verwendung:)? *trelvane-cli / { exit }
         in_usage { sub(/^(Verwendung:)? *trelvane-cli +/, ""); print }'
}

# The subcommands: the first word of a usage line when it is a lower-case name.
usage_commands() {
    usage_lines | awk '$1 ~ /^[a-z][a-z0-9-]*$/ { print $1 }' | sort -u
}

# The options in the usage lines of one subcommand, "[--dry-run]" giving "--dry-run".
usage_options() {
    usage_lines | awk -v command="$1" '$1 == command {
        for (i = 2; i <= NF; i++) {
            n = split($i, words, /[][|]+/)
            for (j = 1; j <= n; j++) if (words[j] ~ /^-/) { sub(/=.*/, "", words[j]); print words[j] }
        }
    }' | sort -u
}

# The options that stand alone as a whole call, e.g. "trelvane-cli --version".
usage_standalone_options() {
    usage_lines | awk '$1 ~ /^-/ { n = split($0, words, /[][| ]+/)
        for (i = 1; i <= n; i++) if (words[i] ~ /^-/) print words[i] }' | sort -u
}

# The exit statuses named in the paragraphs that begin with "Exit-Status:".
help_exit_statuses() {
    awk '/^Exit-Status:/ { in_paragraph = 1 } /^$/ { in_paragraph = 0 }
         in_paragraph { n = split($0, words, /[ ,:;()]+/)
             for (i = 1; i <= n; i++) if (words[i] ~ /^[0-9]+$/) print words[i] }' | sort -un
}

# The manual's options, one "SECTION OPTION" pair a line: SECTION is "-" for the options of
# .SH OPTIONEN and the subcommand's name for a .SS under .SH BEFEHLE. An option is a word that
# starts with a dash in the tag line of a .TP.
man_options() {
    awk '
        /^\.\\"/ { next }
        /^\.SH / { section = $2; sub_name = ""; tag = 0; next }
        /^\.SS / { sub_name = $2; tag = 0; next }
        /^\.TP/ { tag = 1; next }
        tag {
            tag = 0
            owner = section == "OPTIONEN" ? "-" : (section == "BEFEHLE" ? sub_name : "")
            if (owner == "") next
            line = $0
            gsub(/\\-/, "-", line); gsub(/"[^"]*"/, " ", line); gsub(/\\f[BIRP]/, "", line)
            n = split(line, words, /[ ,]+/)
            for (i = 2; i <= n; i++) if (words[i] ~ /^-/) {
                sub(/=.*/, "", words[i]); print owner, words[i]
            }
        }
    ' "$man_page" | sort -u
}

man_commands() {
    awk '/^\.SH / { section = $2 } /^\.SS / && section == "BEFEHLE" { print $2 }' "$man_page" |
        sort -u
}

man_exit_statuses() {
    awk '/^\.SH / { section = $2; next } /^\.TP/ { tag = 1; next }
         tag { tag = 0; if (section == "EXIT-STATUS") { sub(/^\.B +/, ""); print } }' \
        "$man_page" | sort -un
}

# What the completion offers for the words before the cursor and the word at the cursor.
completion_words() {
    bash -c '
        source "$1"; shift
        function=$(complete -p trelvane-cli | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        COMP_WORDS=(trelvane-cli "$@"); COMP_CWORD=$#
        "$function"
        printf "%s\n" "${COMPREPLY[@]}"
    ' completion "$completion" "$@" | sort -u
}

compare() {  # what, expected, actual
    if [[ $2 != "$3" ]]; then
        fail "$1 weichen ab:"
        diff <(echo "$2") <(echo "$3") | sed -n 's/^[<>]/  &/p' >&2 || true
    fi
}

lines_of() {  # the man_options entries of one owner, without the owner
    awk -v owner="$1" '$1 == owner { print $2 }' <<<"$all_man_options" | sort -u
}

joined() { sort -u <<<"$(printf '%s\n' "$@")" | sed '/^$/d'; }

max_overview_lines=30

help=$("$cli" --help)
commands=$(usage_commands <<<"$help")
[[ -n $commands ]] || fail "keine Befehle in den Verwendungszeilen von trelvane-cli --help"
overview_lines=$(wc -l <<<"$help")
((overview_lines <= max_overview_lines)) ||
    fail "trelvane-cli --help hat $overview_lines Zeilen, mehr als $max_overview_lines"
all_man_options=$(man_options)
global_options=$(lines_of -)

compare "Befehle (< Hilfe, > Handbuch)" "$commands" "$(man_commands)"
compare "Befehle (< Hilfe, > Vervollständigung)" "$commands" "$(completion_words "")"

every_command_option=""
every_help=$help
for command in $commands; do
    options=$(usage_options "$command" <<<"$help")
    every_command_option=$(joined "$every_command_option" "$options")
    compare "Optionen von $command (< Verwendungszeile, > Handbuch)" \
        "$options" "$(lines_of "$command")"
    compare "Optionen von $command (< Verwendungszeile und allgemeine, > Vervollständigung)" \
        "$(joined "$options" "$global_options")" "$(completion_words "$command" -)"
    grep -q "^  $command  " <<<"$help" || fail "trelvane-cli --help hat keine Zeile für $command"
    command_help=$("$cli" "$command" --help) || fail "trelvane-cli $command --help scheitert"
    every_help+=$'\n'$command_help
    compare "Verwendung in trelvane-cli $command --help (< Übersicht, > Befehl)" \
        "$(usage_lines <<<"$help" | awk -v command="$command" '$1 == command')" \
        "$(usage_lines <<<"$command_help")"
    missing=$(comm -23 <(echo "$options") <(listed_options <<<"$command_help"))
    [[ -z $missing ]] || fail "trelvane-cli $command --help erklärt nicht: $missing"
    [[ $("$cli" help "$command") == "$command_help" ]] ||
        fail "trelvane-cli help $command zeigt nicht dasselbe wie trelvane-cli $command --help"
done

# Every option the overview and the subcommands' help explain is in the manual, under the
# subcommand that takes it or among the options that hold anywhere; the manual has none of its
# own.
compare "Optionen (< Hilfe, > Handbuch)" "$(listed_options <<<"$every_help")" \
    "$(joined "$global_options" "$every_command_option")"
missing=$(comm -23 <(usage_standalone_options <<<"$help") <(echo "$global_options"))
[[ -z $missing ]] || fail "unter OPTIONEN fehlen die Aufrufe: $missing"
compare "Optionen ohne Befehl (< Handbuch, > Vervollständigung)" \
    "$global_options" "$(completion_words -)"
compare "Exit-Status (< Hilfe, > Handbuch)" "$(help_exit_statuses <<<"$every_help")" \
    "$(man_exit_statuses)"

# The page must set without a single warning from the formatter.
warnings=$(groff -man -Tutf8 -ww -z -K utf8 "$man_page" 2>&1)
[[ -z $warnings ]] || fail "groff warnt beim Setzen des Handbuchs: $warnings"

if ((failures > 0)); then
    echo "$failures Abweichung(en) zwischen Hilfe, Handbuch und Vervollständigung" >&2
    exit 1
fi
echo "Hilfe, Handbuch und Vervollständigung stimmen überein: $(tr "\n" " " <<<"$commands")"
