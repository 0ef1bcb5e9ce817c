#!/usr/bin/env bash
# The whole test run, from a fresh Debian 12 machine (as root):
#   1. install what is missing (scripts/install-deps.sh);
#   2. Linux build and its tests, then the same tests built with
#      AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Windows image libraries for both architectures (cached);
#   4. 64-bit Windows build, its tests under Wine;
#   5. 32-bit Windows build (compiled and linked; this kernel cannot run it).
# Build folders live under ${OSTREL_BUILD_ROOT:-<checkout>/build}. Every step
# runs even when an earlier one failed, so one run shows everything; the exit
# status is non-zero if anything failed. The last line is "N passed, M failed"
# over all test runs.
set -uo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${OSTREL_BUILD_ROOT:-$source_dir/build}
jobs=${OSTREL_JOBS:-2}
export OSTREL_JOBS=$jobs
mkdir -p "$build_root"

failed_steps=()
passed_total=0
failed_total=0
started=$(date +%s)

step() { printf '\n=== %s (%ds)\n' "$*" $(( $(date +%s) - started )); }
fail() { failed_steps+=("$1"); echo "*** FAILED: $1" >&2; }

# Adds the counts of ctest's summary line in a log to the totals. A run
# that ran no test at all, where tests were expected, is a failure.
count_tests() {
  local summary failed total
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" 2>/dev/null | tail -n 1)
  if [[ -z $summary ]]; then
    echo "*** no test ran: $1" >&2
    return 1
  fi
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$summary")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  passed_total=$(( passed_total + total - failed ))
  failed_total=$(( failed_total + failed ))
  if (( total == 0 )); then
    echo "*** no test ran: $1" >&2
    return 1
  fi
}

# Runs ctest in a build folder and adds its counts to the totals.
run_tests() {
  local name=$1 dir=$2
  shift 2
  local log=$build_root/ctest-$name.log
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  count_tests "$log" || status=1
  (( status == 0 )) || fail "$name tests"
}

# Configures and builds one tree; -k 0 builds all it can, so that the tests
# that did build still run.
build() {
  local name=$1 dir=$2
  shift 2
  cmake -S "$source_dir" -B "$dir" -G Ninja "$@" || { fail "$name configure"; return 1; }
  cmake --build "$dir" -j "$jobs" -- -k 0 || { fail "$name build"; return 0; }
}

step "Dependencies"
if [[ $(id -u) -eq 0 ]]; then
  bash "$source_dir/scripts/install-deps.sh" || fail "install-deps"
else
  echo "not root: skipping scripts/install-deps.sh (the packages must be installed already)"
fi

# Every option that decides what is built is given here, so that whatever
# an earlier configure of the same folder left in its cache (the sample
# command's, a developer's) cannot change what this run builds and tests.
test_options=(-DOSTREL_TESTS=ON -DOSTREL_SERVICE=ON -DOSTREL_FUZZ=OFF)

step "Linux build"
if build linux "$build_root/linux" "${test_options[@]}" -DOSTREL_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  step "Linux tests"
  run_tests linux "$build_root/linux" -j "$jobs"
fi

step "Linux build with AddressSanitizer and UndefinedBehaviorSanitizer"
if build linux-sanitize "$build_root/linux-sanitize" "${test_options[@]}" -DOSTREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  step "Linux tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  # A sanitizer's finding ends the test program with a failure.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source_dir/scripts/lsan-suppressions.txt:print_suppressions=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    run_tests linux-sanitize "$build_root/linux-sanitize" -j "$jobs"
fi

step "Windows libraries"
win_deps_ok=1
for arch in x86_64 i686; do
  bash "$source_dir/scripts/build-win-deps.sh" "$arch" || { fail "Windows libraries ($arch)"; win_deps_ok=0; }
done

if (( win_deps_ok )); then
  step "Windows 64-bit build"
  if build win64 "$build_root/win64" "${test_options[@]}" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw64.cmake"; then
    # The 32-bit build is only compiled and linked; it runs beside the Wine
    # tests, which spend most of their time waiting on Wine.
    win32_log=$build_root/build-win32.log
    echo "Windows 32-bit build (compile and link) runs in the background: $win32_log"
    (
      failed_steps=()
      build win32 "$build_root/win32" "${test_options[@]}" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw32.cmake"
      (( ${#failed_steps[@]} == 0 ))
    ) >"$win32_log" 2>&1 &
    win32_pid=$!

    step "Windows 64-bit tests under Wine"
    # In a subshell: wine-env.sh ends its Xvfb and wineserver when it exits.
    # One test at a time: the tests share the prefix's registry.
    wine_log=$build_root/ctest-win64.log
    (
      source "$source_dir/scripts/wine-env.sh" || exit 2
      ctest --test-dir "$build_root/win64" --output-on-failure --no-tests=error -j 1 2>&1 | tee "$wine_log"
      status=${PIPESTATUS[0]}
      # The same pages give the same files, byte for byte, on both systems.
      if bash "$source_dir/scripts/compare-builds.sh" "$build_root/linux" "$build_root/win64"; then
        echo "1 passed, 0 failed" >"$build_root/compare-builds.result"
      else
        echo "0 passed, 1 failed" >"$build_root/compare-builds.result"
        status=1
      fi
      exit "$status"
    )
    wine_status=$?
    count_tests "$wine_log" || wine_status=1
    if [[ -f $build_root/compare-builds.result ]]; then
      read -r p _ f _ <"$build_root/compare-builds.result"
      passed_total=$(( passed_total + p ))
      failed_total=$(( failed_total + f ))
      rm -f "$build_root/compare-builds.result"
    fi
    (( wine_status == 0 )) || fail "win64 tests"
  fi

  step "Windows 32-bit build (compile and link)"
  if [[ -n ${win32_pid:-} ]]; then
    if wait "$win32_pid"; then
      echo "Windows 32-bit build: done"
    else
      grep -E 'error|FAILED' "$win32_log" | head -n 40
      fail "win32 build"
    fi
  else
    build win32 "$build_root/win32" "${test_options[@]}" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw32.cmake" || true
  fi
fi

step "Done"
if (( ${#failed_steps[@]} > 0 )); then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "$passed_total passed, $failed_total failed"
(( ${#failed_steps[@]} == 0 ))
