# bash completion for trelvane-cli: subcommands, the options of each, folders as arguments, and
# subcommands after "help".

_trelvane_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local commands="rename batch merge check recover undo help"
    local global_options="-h --help --version --"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
        fi
        if [[ -z $command && ${COMP_WORDS[i]} != -* ]]; then
            command=${COMP_WORDS[i]}
        fi
    done

    local options
    case $command in
        "")
            if [[ $cur != -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
                return
            fi
            options=$global_options
            ;;
        rename) options="--dry-run --yes $global_options" ;;
        batch) options="--dry-run --yes $global_options" ;;
        merge) options="--preview --yes --folder $global_options" ;;
        check) options="--json $global_options" ;;
        recover) options="--rollback --finish $global_options" ;;
        undo) options="--yes $global_options" ;;
        help)
            if [[ $cur != -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
                return
            fi
            options=$global_options
            ;;
        *) options=$global_options ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        # Every subcommand takes project folders.
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    fi
}

complete -o filenames -F _trelvane_cli trelvane-cli
