#!/usr/bin/env bash
# scripts/fuzz.sh [--merge] [TARGET|all] [SECONDS]: runs the libFuzzer targets of fuzz/ (all of
# them, one after the other, when no target or "all" is given) for SECONDS each (default 30) on
# the sanitized build, and prints what each did: executions, executions per second, and whether
# it found anything. Exits non-zero when a target crashed, hung, leaked or tripped a sanitizer.
#
# The build is build-sanitize, configured as scripts/test.sh --sanitize does, or the folder in
# ZENTARO_SANITIZE_BUILD_DIR. Each target starts from a copy of its seed corpus (fuzz/corpus/) and
# its regression inputs (fuzz/regressions/) in BUILD/fuzz-work/TARGET, so the repository never
# grows; what it finds goes to BUILD/fuzz-findings/TARGET/ (crash-*, timeout-*, leak-*, oom-*), its
# output to BUILD/fuzz-findings/TARGET.log. With --merge the inputs that reached new code are
# folded into fuzz/corpus/TARGET afterwards (libFuzzer's -merge=1: only what adds coverage).
#
# A finding: reproduce with BUILD/bin/TARGET FILE, fix the fault, put FILE into
# fuzz/regressions/TARGET/ (CTest then runs it as TARGET_regressions).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TARGETS=(fuzz_template fuzz_expression fuzz_script fuzz_ini fuzz_escpos_status fuzz_status_request)

merge=0
if [ "${1:-}" = --merge ]; then
    merge=1
    shift
fi
target=${1:-all}
seconds=${2:-30}
if [ "$target" = all ]; then
    selected=("${TARGETS[@]}")
elif printf '%s\n' "${TARGETS[@]}" | grep -qx -- "$target"; then
    selected=("$target")
else
    echo "unknown target $target; known: all ${TARGETS[*]}" >&2
    exit 2
fi

BUILD=${ZENTARO_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}
# shellcheck source=sanitizers.sh
source "$ROOT/scripts/sanitizers.sh"
[ -f "$BUILD/build.ninja" ] || configure_sanitized "$BUILD"
ninja -C "$BUILD" "${selected[@]}"

export QT_QPA_PLATFORM=offscreen
# Qt's warnings about what an input asks for (a font size of 0, …) would only slow the run.
export QT_LOGGING_RULES=${QT_LOGGING_RULES:-"*.debug=false;*.info=false;*.warning=false"}

failed=0
rows=()
total=0
for t in "${selected[@]}"; do
    work=$BUILD/fuzz-work/$t
    findings=$BUILD/fuzz-findings/$t
    log=$BUILD/fuzz-findings/$t.log
    rm -rf "$work" "$findings"
    mkdir -p "$work/corpus" "$findings"
    cp -r "$ROOT/fuzz/corpus/$t/." "$work/corpus/"
    if [ -d "$ROOT/fuzz/regressions/$t" ]; then
        cp -r "$ROOT/fuzz/regressions/$t/." "$work/corpus/"
    fi
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536
        -print_final_stats=1 -artifact_prefix="$findings/")
    if [ -f "$ROOT/fuzz/$t.dict" ]; then
        options+=(-dict="$ROOT/fuzz/$t.dict")
    fi
    echo "== $t: ${seconds} s"
    status=0
    # The targets' own messages (Qt's warnings) are no findings: stdout and stderr of the target go
    # to the log only (-close_fd_mask), libFuzzer's and the sanitizers' reports stay.
    (cd "$work" && "$BUILD/bin/$t" "${options[@]}" -close_fd_mask=1 corpus) >"$log" 2>&1 ||
        status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    artifacts=$(find "$findings" -type f | wc -l)
    if [ "$status" -ne 0 ] || [ "$artifacts" -gt 0 ]; then
        verdict="FOUND ($artifacts file(s) in $findings, log $log)"
        failed=1
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|.*libFuzzer: )' "$log" | head -5 || true
    else
        verdict="nothing found"
    fi
    echo "   ${runs:-?} executions, ${rate:-?} per second: $verdict"
    rows+=("$(printf '%-22s %12s %10s  %s' "$t" "${runs:-?}" "${rate:-?}" "$verdict")")
    total=$((total + ${runs:-0}))
    if [ $merge -eq 1 ] && [ "$status" -eq 0 ]; then
        before=$(find "$ROOT/fuzz/corpus/$t" -type f | wc -l)
        "$BUILD/bin/$t" -merge=1 -close_fd_mask=3 "$ROOT/fuzz/corpus/$t" "$work/corpus" \
            >>"$log" 2>&1
        after=$(find "$ROOT/fuzz/corpus/$t" -type f | wc -l)
        echo "   merged into fuzz/corpus/$t: $((after - before)) new input(s)"
    fi
done

echo
printf '%-22s %12s %10s  %s\n' target executions "exec/s" result
printf '%s\n' "${rows[@]}"
printf '%-22s %12s\n' total "$total"
exit $failed
