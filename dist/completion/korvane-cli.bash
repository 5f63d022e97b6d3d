# bash completion for korvane-cli.
#
# Options come from the program's --help, operation names and each
# operation's parameter names from its --list, so the completion always
# matches the program that is being run (the one on the command line).
#
#   korvane-cli [OPTION...] OPERATION [NAME=VALUE...]
#
# Before the operation: options (after "-") or operation names. After it:
# NAME= for the operation's parameters, and after NAME=@ the file names.

_korvane_cli() {
    local cur prev words cword
    # "=" and ":" stay inside a word: NAME=VALUE and URLs are one word each.
    _init_completion -n =: || return

    local program=$1 i word operation="" list="" ended=""
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ -n $ended ]]; then
            operation=$word
            break
        fi
        case $word in
            --help | -h | --version) return ;;
            --list) list=1 ;;
            --endpoint) ((i++)) ;;
            --wsdl)
                # Its URL is optional and only taken when it looks like one.
                [[ ${words[i + 1]} == *://* ]] && ((i++))
                ;;
            --) ended=1 ;;
            -*) ;;
            *)
                operation=$word
                break
                ;;
        esac
    done
    # The word after --endpoint is a URL; there is nothing to offer.
    if [[ $prev == --endpoint ]]; then
        return
    fi

    if [[ -z $operation ]]; then
        if [[ $cur == -* && -z $ended ]]; then
            COMPREPLY=($(compgen -W '$(_parse_help "$program")' -- "$cur"))
        else
            COMPREPLY=($(compgen -W '$("$program" --list 2>/dev/null | cut -d" " -f1)' -- "$cur"))
        fi
        return
    fi
    [[ -n $list ]] && return

    if [[ $cur == *=@* ]]; then
        # NAME=@FILE reads the value from a file.
        local prefix=${cur%%=@*}=@ file
        compopt -o filenames
        while IFS= read -r file; do
            if [[ -d $file ]]; then
                file+=/
                compopt -o nospace
            fi
            COMPREPLY+=("$prefix$file")
        done < <(compgen -f -- "${cur#*=@}")
        return
    fi
    if [[ $cur != *=* ]]; then
        # "--list OP" prints "OP NAME=type NAME=type ...".
        local names
        names=$("$program" --list "$operation" 2>/dev/null | tr ' ' '\n' | sed -n 's/=.*/=/p')
        COMPREPLY=($(compgen -W '$names' -- "$cur"))
        compopt -o nospace
    fi
}
complete -F _korvane_cli korvane-cli
