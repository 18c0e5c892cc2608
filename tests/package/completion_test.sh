#!/usr/bin/env bash
# The bash completion, driven as bash drives it (COMP_WORDS, COMP_CWORD), on a fixture
# /dev: it offers exactly the options `commtest --help` lists, their values complete (files
# after --log), devices come from serial/by-id and tty{USB,ACM}* (plus "loop"), and nothing
# is opened: the fixture's device nodes are FIFOs, which would block an open (the test's
# timeout catches that).
#   completion_test.sh COMPLETION_FILE COMMTEST
set -uo pipefail
completion=$1 program=$2
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/serial/by-id"
for node in ttyUSB0 ttyACM3 ttyS0 ttyS1 tty1 ttyprintk; do mkfifo "$fixture/$node"; done
ln -s ../../ttyUSB0 "$fixture/serial/by-id/usb-Acme_UART_0001-if00-port0"
# Profiles are read from the fixture's configuration folder.
mkdir -p "$fixture/config/commtest"
printf '# mine\n[board-a]\nbaudrate = 115200\n  [ modbus rtu ]\nf1 = hex:01\n' >"$fixture/config/commtest/profiles.conf"
export XDG_CONFIG_HOME=$fixture/config

source /usr/share/bash-completion/bash_completion
source "$completion"
# Completion reads /dev; point its device finder at the fixture instead.
eval "$(declare -f _commtest_devices | sed '1s/_commtest_devices/_commtest_devices_in/')"
_commtest_devices() { _commtest_devices_in "$fixture"; }

cd "$fixture" || exit 1  # files complete relative to here
failures=0
# complete "WORDS..." EXPECTED: COMP_WORDS are the words (the last is being completed);
# EXPECTED is the sorted candidates joined by spaces.
check() {
  local line=$1 expected=$2 got
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  _commtest commtest "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
  if [ "$got" != "$expected" ]; then
    echo "completion_test: \"$line\": expected \"$expected\", got \"$got\"" >&2
    failures=$((failures + 1))
  fi
}

# Every option the program's --help lists (short and long), and no other, after "-".
help_options=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help |
  grep -E '^  +-' | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u | paste -sd' ')
[ -n "$help_options" ] || { echo "completion_test: $program --help lists no options" >&2; exit 1; }
check 'commtest -' "$help_options"

devices="$fixture/serial/by-id/usb-Acme_UART_0001-if00-port0 $fixture/ttyACM3 $fixture/ttyUSB0 loop"
check 'commtest --par' '--parity'
check 'commtest --l' '--line-delay --link --list --live --local-echo --log --log-append --log-format'
check 'commtest -p ' 'even mark none odd space'
check 'commtest --stopbits ' '1 1.5 2'
check 'commtest -f h' 'hard'
check 'commtest --dtr ' 'off on'
check 'commtest -d 8 --rts o' 'off on'
check 'commtest -b 1152' '115200'
check 'commtest --scrollback ' ''
check 'commtest ' "$devices"
check 'commtest -b 115200 --live ' "$devices"
check 'commtest --check ' "$devices"
check "commtest $fixture/tty" "$fixture/ttyACM3 $fixture/ttyUSB0"
check 'commtest l' 'loop'
check 'commtest --reco' '--reconnect'
check 'commtest --rec' '--receive-file --reconnect'
check 'commtest --log-' '--log-append --log-format'
check 'commtest --log-format ' 'hex raw text'
check 'commtest --log x --log-format r' 'raw'
check "commtest --log $fixture/ttyU" "$fixture/ttyUSB0"
check "commtest --log $fixture/serial/" "$fixture/serial/by-id"
check 'commtest --log ttyU' 'ttyUSB0'
check 'commtest --log lo' ''
check 'commtest --log-format lo' ''
check 'commtest --log x --log-append ' "$devices"
check 'commtest --selftest ' "$devices"
check 'commtest --scri' '--script'
touch "$fixture/boot.lua" "$fixture/notes.txt"
check 'commtest --script ' 'boot.lua config serial'
check 'commtest --script boot.lua loop ' "$devices"
check 'commtest -T' '-T'
check 'commtest --te' '--terminal'
check 'commtest --terminal --view ' 'console hex text'
check 'commtest -T --enter ' 'cr crlf lf'
check 'commtest -T --backspace ' 'bs del'
check 'commtest -T --input h' 'hex'
check 'commtest -T --eol ' 'cr crlf lf none'
check 'commtest -T --log-format ' 'hex raw text'
check 'commtest -T --eol lf ' "$devices"
check 'commtest --pro' '--profile --profiles --protocol'
check 'commtest --send-file f --protocol k' 'kermit'
check 'commtest --se' '--selftest --send --send-file --send-hex'
check 'commtest --pi' '--pipe'
check 'commtest --pu' '--pulse'
check 'commtest --ti' '--timeout --timestamps'
check 'commtest --ex' '--expect'
check 'commtest --sa' '--save-profile'
check 'commtest -P ' 'board-a modbus rtu'
check 'commtest --profile b' 'board-a'
check 'commtest -b 9600 --save-profile m' 'modbus rtu'
check 'commtest --pulse ' 'break= dtr= rts='
check 'commtest --pulse d' 'dtr='
check 'commtest -T --res' '--reset'
check 'commtest -T --reset ' 'break= dtr= rts='
check 'commtest --send ' ''
check 'commtest --send-hex ' ''
check 'commtest --expect ' ''
check 'commtest --timeout ' ''
check 'commtest --send AT --expect OK ' "$devices"
check 'commtest --pipe ' "$devices"
XDG_CONFIG_HOME=$fixture/none
check 'commtest -P ' ''
exit $((failures > 0))
