# SPDX-License-Identifier: MIT
# bash completion for tavi: commands, options (the global ones everywhere,
# a command's own after its word) and the values that have a fixed set
# (--section, --fault) or name files and directories.
# Installed as ${datadir}/bash-completion/completions/tavi.

_tavi() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="homepage collections person popular hash"
    local global="--host --corpus --fault --lang --json --verbose --help --version
        --cacert --capath --proxy --timeout --connect-timeout"
    local sections="basics continues level30 spotlights people collections list extent user"

    case $prev in
        --section)
            COMPREPLY=($(compgen -W "$sections" -- "$cur"))
            return
            ;;
        --fault)
            COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7" -- "$cur"))
            return
            ;;
        --corpus | --capath)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --cacert)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --host | --proxy | --lang | --timeout | --connect-timeout | --user | --profile | \
            --hash | --page | --pages)
            return
            ;;
    esac

    # The command word, if one is given before the word being completed.
    local i command= ended=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --) ended=1 ;;
            --host | --corpus | --fault | --lang | --cacert | --capath | --proxy | --timeout | \
                --connect-timeout | --user | --profile | --hash | --section | --page | --pages)
                ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* && -z $ended ]]; then
            COMPREPLY=($(compgen -W "$global --" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local own=
    case $command in
        homepage) own="--user --profile --update --hash --section" ;;
        popular) own="--page --pages" ;;
        hash) own="--zlib" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$own $global --" -- "$cur"))
    elif [[ $command == hash ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _tavi tavi
