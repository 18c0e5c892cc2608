#!/usr/bin/env bash
# The bash completion, on a fixture /dev: options and their values complete, devices come
# from serial/by-id and tty{USB,ACM}* (plus "loop"), and nothing is opened: the fixture's
# device nodes are FIFOs, which would block an open (the test's timeout catches that).
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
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

devices="$fixture/serial/by-id/usb-Acme_UART_0001-if00-port0 $fixture/ttyACM3 $fixture/ttyUSB0 loop"
check 'commtest --par' '--parity'
check 'commtest --l' '--list --live'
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
check 'commtest --pro' '--profile --profiles'
check 'commtest --se' '--selftest --send --send-hex'
check 'commtest --pi' '--pipe'
check 'commtest --pu' '--pulse'
check 'commtest --ti' '--timeout'
check 'commtest --ex' '--expect'
check 'commtest --sa' '--save-profile'
check 'commtest -P ' 'board-a modbus rtu'
check 'commtest --profile b' 'board-a'
check 'commtest -b 9600 --save-profile m' 'modbus rtu'
check 'commtest --pulse ' 'break= dtr= rts='
check 'commtest --pulse d' 'dtr='
check 'commtest --send ' ''
check 'commtest --send-hex ' ''
check 'commtest --expect ' ''
check 'commtest --timeout ' ''
check 'commtest --send AT --expect OK ' "$devices"
check 'commtest --pipe ' "$devices"
XDG_CONFIG_HOME=$fixture/none
check 'commtest -P ' ''
exit $((failures > 0))
