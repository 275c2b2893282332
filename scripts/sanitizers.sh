# Sourced by scripts/test.sh --sanitize and scripts/fuzz.sh: how the sanitizers report. The first
# report ends the program with a stack trace; leaks inside libraries we do not build (fontconfig,
# the MariaDB client and server, Qt's plugins) are listed in scripts/lsan.supp.
SAN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$SAN_ROOT/scripts/lsan.supp:print_suppressions=0}

# configure_sanitized BUILD: the sanitized build's configuration, one for the tests and the fuzz
# targets, so that both share one folder. clang, -O1 and line tables only (reports keep their file
# and line, the build stays quick), the fuzz targets, no benchmarks; gcc's build fails on warnings.
configure_sanitized() {
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Paths inside the project are hashed as relative ones, so another clone reuses the cache.
    export CCACHE_BASEDIR=$SAN_ROOT CCACHE_NOHASHDIR=1
    cmake -S "$SAN_ROOT" -B "$1" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
        -DZENTARO_SANITIZE=ON -DZENTARO_FUZZ=ON -DZENTARO_BUILD_BENCH=OFF -DZENTARO_WERROR=OFF \
        "${launcher[@]}" >/dev/null
}
