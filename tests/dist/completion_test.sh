#!/usr/bin/env bash
# korvane-cli's bash completion in a non-interactive bash: the script
# registers itself, and each command line below completes to the words
# given (sorted, one space apart; nothing: no words).
#
#   completion_test.sh COMPLETION_SCRIPT KORVANE_CLI
set -uo pipefail
script=$1
PATH=$(dirname "$2"):$PATH

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck source=dist/completion/korvane-cli.bash
source "$script" || exit 1
registered=$(complete -p korvane-cli)
if [[ $registered != "complete -F _korvane_cli korvane-cli" ]]; then
    echo "korvane-cli's completion is registered as: $registered"
    exit 1
fi

# compopt only works while bash itself runs a completion; here it records.
# shellcheck disable=SC2317 # called by the completion function
compopt() { options+=" $*"; }

# Completes LINE as if Tab was pressed at its end; sets words_offered and options.
complete_line() {
    local line=$1
    # Words split at spaces only, as a bash whose COMP_WORDBREAKS holds none
    # of "=" and ":" would.
    local COMP_WORDBREAKS=$' \t\n'
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    options=""
    _korvane_cli "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    words_offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    words_offered=${words_offered% }
}

# As bash itself calls it: the line split at COMP_WORDBREAKS as bash sets
# it (a run of break characters is a word of its own), and readline then
# replaces the last of those words with the reply. Sets line_completed to
# the line after that for a single reply.
complete_line_as_bash() {
    local line=$1 breaks=$' \t\n"\'><=;|&(:' word="" c i
    local COMP_WORDBREAKS=$breaks
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:space:]] ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $breaks == *"$c"* ]]; then
            if [[ -n $word && $breaks != *"${word: -1}"* ]]; then
                COMP_WORDS+=("$word")
                word=""
            fi
            word+=$c
        else
            if [[ -n $word && $breaks == *"${word: -1}"* ]]; then
                COMP_WORDS+=("$word")
                word=""
            fi
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    options=""
    _korvane_cli "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local last=${COMP_WORDS[COMP_CWORD]}
    line_completed="${line%"$last"}${COMPREPLY[0]-}"
}

check_in_place() {
    local line=$1 expected=$2
    complete_line_as_bash "$line"
    if [[ ${#COMPREPLY[@]} != 1 || $line_completed != "$expected" ]]; then
        printf '%q\n  became: %s (%d replies)\n  expected: %s\n' "$line" "$line_completed" \
            "${#COMPREPLY[@]}" "$expected"
        failed=1
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/texts"
touch "$scratch/texts/hallo.txt" "$scratch/texts/hello.txt"

failed=0
check() {
    local line=$1 expected=$2
    complete_line "$line"
    if [[ $words_offered != "$expected" ]]; then
        printf '%q\n  offered: %s\n  expected: %s\n' "$line" "$words_offered" "$expected"
        failed=1
    fi
}

# Options, before the operation.
check "korvane-cli --" "--batch --cacert --connect-timeout --endpoint --help --http-password-file --http-user --journal --json --keep-going --list --max-time --no-config --parallel --password-file --port --proxy-password-file --proxy-user --resend-unknown --retry --service --skip-unknown --trace --version --wsdl"
check "korvane-cli --tr" "--trace"
# Operation names, also after options and their values.
check "korvane-cli QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --trace --endpoint http://127.0.0.1:1/send.asmx QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --wsdl QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --wsdl http://127.0.0.1:1/send.asmx?WSDL QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --wsdl ./Send.wsdl --port P QueryB" "QueryBalance QueryBalance2"
check "korvane-cli --list QueryB" "QueryBalance QueryBalance2"
check "korvane-cli -- QueryB" "QueryBalance QueryBalance2"
# No operation names where a URL goes, and nothing after the listed operation.
check "korvane-cli --endpoint " ""
check "korvane-cli --list QueryBalance " ""
check "korvane-cli --version " ""
check "korvane-cli -V " ""
# The operation's parameters, as NAME= with no space after them.
check "korvane-cli SendText S" "SMSText= SendDate= Sender= SmsTyp="
check "korvane-cli --trace SendText User=alice " \
    "Caption= Password= Recipient= SMSText= SendDate= Sender= SmsTyp= User="
if [[ $options != *nospace* ]]; then
    echo "NAME= is completed with a space after it"
    failed=1
fi
check "korvane-cli SendText User=al" ""
# Options after the operation too, with their values; then parameters again.
check "korvane-cli SendText User=alice --tr" "--trace"
check "korvane-cli SendText --password-file $scratch/texts/h" \
    "$scratch/texts/hallo.txt $scratch/texts/hello.txt"
check "korvane-cli SendText --json --max-time 5 S" "SMSText= SendDate= Sender= SmsTyp="
check "korvane-cli SendText --wsdl User=a S" "SMSText= SendDate= Sender= SmsTyp="
check "korvane-cli SendText -- --tr" ""
check "korvane-cli NoSuchOperation U" ""
# --batch: a file name, and no operation after it.
check "korvane-cli --batch $scratch/texts/h" "$scratch/texts/hallo.txt $scratch/texts/hello.txt"
check "korvane-cli --batch $scratch/texts/hallo.txt Q" ""
# A journal is a file; --parallel takes a number, --skip-unknown= line numbers.
check "korvane-cli --batch b --journal $scratch/texts/h" "$scratch/texts/hallo.txt $scratch/texts/hello.txt"
check "korvane-cli --batch b --parallel " ""
check "korvane-cli --batch b --journal j --sk" "--skip-unknown"
# NAME=@FILE: file names after the "@".
check "korvane-cli SendText SMSText=@$scratch/te" "SMSText=@$scratch/texts/"
# With "=" a word break, as bash has it: the file name completes in place.
check_in_place "korvane-cli SendText SMSText=@$scratch/te" \
    "korvane-cli SendText SMSText=@$scratch/texts/"
check_in_place "korvane-cli SendText Password=@$scratch/texts/ha" \
    "korvane-cli SendText Password=@$scratch/texts/hallo.txt"
check "korvane-cli SendText SMSText=@$scratch/texts/h" \
    "SMSText=@$scratch/texts/hallo.txt SMSText=@$scratch/texts/hello.txt"

# Which options take a value, and whether it is a file, is read from the
# --help of the program on the command line: here one with a FILE option.
fake=$scratch/fake-cli
cat >"$fake" <<'EOF_FAKE'
#!/bin/sh
case $1 in
    --help) printf '%s\n' "Options:" "  --cacert FILE   CA certificates" "  --trace         trace" ;;
    --list) echo "QueryBalance User=str Password=str" ;;
esac
EOF_FAKE
chmod +x "$fake"
check "$fake --cacert $scratch/texts/h" "$scratch/texts/hallo.txt $scratch/texts/hello.txt"
check "$fake --cacert $scratch/ca.pem --trace Q" "QueryBalance"
check "$fake --cacert $scratch/ca.pem QueryBalance U" "User="
exit $failed
