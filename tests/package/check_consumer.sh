#!/usr/bin/env bash
# Installs the component's development files into a fresh prefix, then configures, builds
# and runs examples/consumer against that prefix only (CMAKE_PREFIX_PATH), as another
# program would use the component: find_package(commtest), commtest::serial.
#   check_consumer.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_consumer: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build_dir" --component development --prefix "$prefix" >/dev/null
for file in include/commtest/serial/TComm1.h include/commtest/device/CommDevice.h \
            lib/libcommtest_serial.a lib/libcommtest_device.a \
            lib/cmake/commtest/commtestConfig.cmake lib/cmake/commtest/commtestConfigVersion.cmake; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
[ -z "$(find "$prefix" -path '*/bin/*' -o -name '*.desktop')" ] || fail "the development install holds program files"

cmake -S "$source_dir/examples/consumer" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure"; }
# The consumer must see the installed headers, never the source tree's.
! grep -Eq -- "(-I|-isystem )$source_dir" "$work/build/build.ninja" || fail "the consumer includes from the source tree"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build"; }

status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/build/loopback_line") || status=$?
[ $status -eq 0 ] || fail "loopback_line exited $status: $out"
[ "$out" = 'loop: sent and received "hello from a program of its own"' ] || fail "unexpected output: $out"
echo "check_consumer: $out"
