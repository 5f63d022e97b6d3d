# bash completion for korvane-cli.
#
# Options come from the program's --help, operation names and each
# operation's parameter names from its --list, so the completion always
# matches the program that is being run (the one on the command line).
#
#   korvane-cli [OPTION...] OPERATION [NAME=VALUE...] [OPTION...]
#
# Options (after "-") anywhere until "--"; then the operation's name, and
# after it NAME= for the operation's parameters, and after NAME=@ the file
# names.

# Prints "--option PLACEHOLDER" for each option whose --help line shows it
# taking a value ("  --endpoint URL  ..."); "[URL]" marks an optional URL.
_korvane_cli_value_options() {
    "$1" --help 2>/dev/null |
        sed -n 's/^ \{1,4\}\(--[a-z][a-z-]*\) \(\[\{0,1\}[A-Z][A-Z]*\]\{0,1\}\)\( .*\)\{0,1\}$/\1 \2/p'
}

# Readline replaces only the text after the last word-break character of the
# word being completed (bash counts "=" and ":" as such), while COMPREPLY
# holds whole words as _init_completion -n =: joined them: each reply loses
# the part of the word before that character, so it is completed in place.
_korvane_cli_ltrim_word_breaks() {
    local i keep=-1
    for ((i = 0; i < ${#cur}; i++)); do
        case ${cur:i:1} in
            = | :) [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]] && keep=$i ;;
        esac
    done
    ((keep < 0)) && return
    local before=${cur:0:keep+1} j
    for j in "${!COMPREPLY[@]}"; do
        COMPREPLY[j]=${COMPREPLY[j]#"$before"}
    done
}

_korvane_cli() {
    local cur prev words cword
    # "=" and ":" stay inside a word: NAME=VALUE and URLs are one word each.
    _init_completion -n =: || return

    local program=$1 i word operation="" list="" ended="" batch="" value_options
    value_options=$(_korvane_cli_value_options "$program")
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ -n $ended ]]; then
            [[ -z $operation ]] && operation=$word
            continue
        fi
        case $word in
            --help | -h | --version | -V) return ;;
            --list) list=1 ;;
            --) ended=1 ;;
            --batch=*) batch=1 ;;
            --*=*) ;;
            -*)
                # --batch takes its operations from a file: none follows.
                [[ $word == --batch ]] && batch=1
                case $'\n'$value_options$'\n' in
                    *$'\n'"$word [URL]"$'\n'*)
                        # An optional URL is only taken when it looks like a URL or a
                        # file, and is no NAME=VALUE word.
                        [[ ${words[i + 1]} == *[/.]* && ! ${words[i + 1]} =~ ^[A-Za-z0-9_]+= ]] &&
                            ((i++))
                        ;;
                    *$'\n'"$word "[A-Z]*) ((i++)) ;;
                esac
                ;;
            *)
                # Options stand anywhere: the first other word is the operation.
                [[ -z $operation ]] && operation=$word
                ;;
        esac
    done

    # The value of an option: a file name for FILE, nothing to offer for a
    # URL or anything else.
    if [[ -z $ended && $prev == -* ]]; then
        case $'\n'$value_options$'\n' in
            *$'\n'"$prev FILE"$'\n'*)
                _filedir
                return
                ;;
            *$'\n'"$prev "[A-Z]*) return ;;
        esac
    fi

    if [[ -n $batch && $cur != -* ]]; then
        return
    fi
    # The word lists stay in single quotes: compgen expands them itself, once,
    # so nothing the program prints is expanded a second time.
    if [[ $cur == -* && -z $ended ]]; then
        # shellcheck disable=SC2016
        mapfile -t COMPREPLY < <(compgen -W '$(_parse_help "$program")' -- "$cur")
        return
    fi
    if [[ -z $operation ]]; then
        # shellcheck disable=SC2016
        mapfile -t COMPREPLY < <(compgen -W '$("$program" --list 2>/dev/null | cut -d" " -f1)' -- "$cur")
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
        _korvane_cli_ltrim_word_breaks
        return
    fi
    if [[ $cur != *=* ]]; then
        # "--list OP" prints "OP NAME=type NAME=type ...".
        local names
        # shellcheck disable=SC2034 # read by compgen's own expansion below
        names=$("$program" --list "$operation" 2>/dev/null | tr ' ' '\n' | sed -n 's/=.*/=/p')
        # shellcheck disable=SC2016
        mapfile -t COMPREPLY < <(compgen -W '$names' -- "$cur")
        compopt -o nospace
    fi
}
complete -F _korvane_cli korvane-cli
