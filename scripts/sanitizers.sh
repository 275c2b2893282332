# Sourced by scripts/test.sh --sanitize and scripts/fuzz.sh: how the sanitizers report. The first
# report ends the program with a stack trace; leaks inside libraries we do not build (fontconfig,
# the MariaDB client and server, Qt's plugins) are listed in scripts/lsan.supp.
SAN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$SAN_ROOT/scripts/lsan.supp:print_suppressions=0}
