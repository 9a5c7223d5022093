#!/usr/bin/env bash
# Builds a sample firm (default 2,000 returns) with xfr760-admin sample and
# times the generator: wall time, returns per second, export sizes and, when
# GNU time is installed, peak memory.
#
#   bench/sample_firm.sh                  # 2,000 returns, seed 1, build/
#   RETURNS=5000 SEED=9 BUILD=out bench/sample_firm.sh
#   KEEP=1 bench/sample_firm.sh           # keep the installation, print its JSON
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
returns=${RETURNS:-2000}
seed=${SEED:-1}
admin="$build/bin/xfr760-admin"
if [[ ! -x $admin ]]; then
    echo "sample_firm: $admin is missing; build it with" >&2
    echo "  cmake --build $build --target xfr760-admin" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/xfr760-firm-XXXXXX")
if [[ -z ${KEEP:-} ]]; then
    trap 'rm -rf "$work"' EXIT
fi
prefix="$work/firm"

gnu_time=
if [[ -x /usr/bin/time ]] && /usr/bin/time -f %M true >/dev/null 2>&1; then
    gnu_time=/usr/bin/time
fi

start=$(date +%s.%N)
if [[ -n $gnu_time ]]; then
    $gnu_time -f %M -o "$work/peak_kb" "$admin" sample "$prefix" --returns "$returns" \
        --seed "$seed" >"$work/sample.json"
else
    "$admin" sample "$prefix" --returns "$returns" --seed "$seed" >"$work/sample.json"
fi
end=$(date +%s.%N)

input="$prefix/dosdevices/i:/EXPORT"
ana_bytes=$(stat -c %s "$input/760-ANA")
rg_bytes=$(stat -c %s "$input/RG-ENTI")
# Record lengths of layouts 801 and 806 plus CR LF.
ana_records=$((ana_bytes / 1636))
rg_records=$((rg_bytes / 2339))

awk -v s="$start" -v e="$end" -v n="$returns" -v a="$ana_records" -v r="$rg_records" \
    -v ab="$ana_bytes" -v rb="$rg_bytes" 'BEGIN {
    t = e - s
    printf "returns          %d\n", n
    printf "760-ANA          %d records, %d bytes\n", a, ab
    printf "RG-ENTI          %d records, %d bytes\n", r, rb
    printf "wall time        %.2f s\n", t
    printf "returns/s        %.0f\n", (t > 0 ? n / t : 0)
}'
if [[ -n $gnu_time ]]; then
    echo "peak memory      $(cat "$work/peak_kb") KiB"
fi
echo "machine          $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
if [[ -n ${KEEP:-} ]]; then
    echo "installation     $prefix"
    cat "$work/sample.json"
fi
