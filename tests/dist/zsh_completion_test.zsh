#!/usr/bin/env zsh
# korvane-cli's zsh completion, in an interactive zsh on a pseudo-terminal
# (zsh completes only there): each command line below, followed by Tab,
# offers the words given (sorted, one space apart; nothing: no words).
#
#   zsh_completion_test.zsh COMPLETION_FOLDER KORVANE_CLI
emulate -L zsh
setopt err_return pipe_fail
completion_dir=$1
cli_dir=${2:h}
zmodload zsh/zpty

scratch=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $scratch' EXIT
mkdir $scratch/texts
touch $scratch/texts/hallo.txt $scratch/texts/hello.txt

# The shell: our completion first on fpath, compadd wrapped so that every
# word offered is printed as "<word>WORD", and "<done>" after each completion.
zpty shell "env -i HOME=$scratch TERM=dumb PATH=$cli_dir:$PATH zsh -f -i"
zpty -w shell "PS1='' PS2=''; unsetopt zle_bracketed_paste beep; fpath=($completion_dir \$fpath)"
zpty -w shell 'autoload -Uz compinit && compinit -u -d ~/.zcompdump'
zpty -w shell 'zstyle ":completion:*" list-prompt ""; zstyle ":completion:*" menu no'
# The markers are written as \x3c so that the echo of these lines has none.
# compadd asked only to match (-O, -A, -D: into an array) adds nothing; it
# is passed on untold.
zpty -w shell 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a _hits; builtin compadd -O _hits "$@"; (( $#_hits )) && print -l -- "\x3cword>"${^_hits} >/dev/tty; builtin compadd "$@"; }'
zpty -w shell '_done() { print -- "\x3cdone>" >/dev/tty; }; _complete_and_tell() { comppostfuncs=(_done); _complete; }'
zpty -w shell 'zstyle ":completion:*" completer _complete_and_tell'

offered() {
    local line words=()
    zpty -w -n shell "$1"$'\t'
    while zpty -r shell line; do
        line=${line%$'\r'}
        line=${line%$'\n'}
        line=${line%$'\r'}
        [[ $line == *"<done>"* ]] && break
        [[ $line == *"<word>"?* ]] && words+=(${line##*<word>})
    done
    # The line is thrown away for the next one.
    zpty -w -n shell $'\C-u'
    print -r -- ${(j: :)${(ou)words}}
}

failed=0
check() {
    local got
    got=$(offered $1)
    if [[ $got != $2 ]]; then
        print -r -- "${(q)1}"$'\n'"  offered: $got"$'\n'"  expected: $2"
        failed=1
    fi
}

check "korvane-cli --" "--batch --cacert --connect-timeout --endpoint --help --http-password-file --http-user --journal --json --keep-going --list --max-time --no-config --parallel --password-file --port --proxy-password-file --proxy-user --resend-unknown --retry --service --skip-unknown --trace --version --wsdl"
check "korvane-cli --batch $scratch/texts/hallo.txt Q" ""
# The short spellings of a "  -h, --help" line.
check "korvane-cli -h" "-h"
check "korvane-cli -V" "-V"
check "korvane-cli -v" "-v"
check "korvane-cli SendText User=alice --tr" "--trace"
check "korvane-cli SendText --json S" "SMSText SendDate Sender SmsTyp"
check "korvane-cli QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --trace --endpoint http://127.0.0.1:1/send.asmx QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --wsdl QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --wsdl ./Send.wsdl --port P QueryB" "QueryBalance QueryBalance2"
check "korvane-cli -- QueryB" "QueryBalance QueryBalance2"
check "korvane-cli SendText S" "SMSText SendDate Sender SmsTyp"
check "korvane-cli SendText SMSText=@$scratch/texts/h" "hallo.txt hello.txt"
check "korvane-cli --list QueryBalance " ""

# Options that take a value are read from the --help of the program on the
# command line: here one with a FILE option.
mkdir $scratch/fake
cat >$scratch/fake/korvane-cli <<'EOF_FAKE'
#!/bin/sh
case $1 in
    --help) printf '%s\n' "Options:" "  --cacert FILE   CA certificates" "  --trace         trace" ;;
    --list) echo "QueryBalance User=str Password=str" ;;
esac
EOF_FAKE
chmod +x $scratch/fake/korvane-cli
check "$scratch/fake/korvane-cli --cacert $scratch/texts/h" "hallo.txt hello.txt"
check "$scratch/fake/korvane-cli --cacert $scratch/ca.pem --trace Q" "QueryBalance"
exit $failed
