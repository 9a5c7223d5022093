#!/usr/bin/env bash
# Times the real xfr760 on sample firms built by xfr760-admin sample: records
# per second, peak memory (GNU time) as the firm grows, a first run (returns
# created) against a second run on the same archives (returns updated), and
# the cost of the open search (declaration type 0) against the typed search.
#
#   bench/run_firm.sh                          # sizes 250 1000 2000, one run each
#   REPEAT=3 SIZES="250 1000 2000 4000" bench/run_firm.sh   # the recorded figures
#   BUILD=build-rel SEED=7 bench/run_firm.sh
#   SEARCH_RETURNS=0 bench/run_firm.sh         # leave out the open/typed pair
#   XFR760=/tmp/xfr760.old bench/run_firm.sh   # time another build of xfr760
#   EXPORTS="760-ANA RG-ENTI" bench/run_firm.sh  # keep only these exports of the firm
#   FLOOR=0 bench/run_firm.sh                  # leave out the plain SQLite floor
#   BUILD=/work/old/build FLOOR_EXE=build/bench/sqlite_floor bench/run_firm.sh  # an old build
#   BACKEND=server CONNINFO="host=... dbname=..." bench/run_firm.sh  # archive drive on a server
#
# BACKEND=server lays every firm out with its archive drive on the PostgreSQL
# server of CONNINFO (xfr760-admin sample --archive-server; the password from
# ~/.pgpass or PGPASSWORD, as libpq takes it), afresh for each run: the files
# the server holds for the firm's folder are dropped first (psql). The server
# must run on this machine: its processes' CPU time in the run (the
# postmaster's and its children's, from /proc) is added to the run's, in
# cpu_s and the rates, and shown alone in server_cpu_s. rt/rec is the round
# trips to the server per input record (the run's send calls, counted by
# strace in one more run of each firm; ROUND_TRIPS=0 leaves it out). The
# plain SQLite floor is not made (FLOOR=0).
#
# Each mixed firm is also written by bench/sqlite_floor (build/bench/, the
# plain SQLite floor: one file per archive, one transaction per input record,
# the section record and the return status record read and rewritten), twice
# on fresh files like the run, REPEAT times; the floor's records per CPU
# second of the lowest CPU time and the ratio of each run to it are printed.
# written_MB is what the run wrote to storage (GNU time's file system outputs,
# 512-byte units) and growth_MB how much the installation grew in that run.
#
# Each measurement is made REPEAT times on a fresh copy of the installation;
# the best wall time is printed (the machine may be shared), with its CPU
# time (user + system) and the highest peak RSS of the repeats, and the
# lowest and the median CPU time of the repeats (cpu_min, cpu_med; records
# per CPU second of the lowest in rec/cpu_min): on a loaded machine the
# CPU times are the figures to compare.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build}
sizes=${SIZES:-250 1000 2000}
repeat=${REPEAT:-1}
seed=${SEED:-1}
search_returns=${SEARCH_RETURNS:-2000}
exports=${EXPORTS:-}
floor=${FLOOR:-1}
backend=${BACKEND:-sqlite}
conninfo=${CONNINFO:-}
round_trips=${ROUND_TRIPS:-1}

fail() {
    echo "run_firm: $*" >&2
    exit 1
}

for exe in xfr760 xfr760-admin; do
    if [[ ! -x $build/bin/$exe ]]; then
        fail "$build/bin/$exe is missing; build it with
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build $build -j2 --target xfr760 xfr760-admin"
    fi
done
case $backend in
    sqlite) ;;
    server)
        [[ -n $conninfo ]] || fail "BACKEND=server needs CONNINFO (a libpq connection string)"
        command -v psql >/dev/null || fail "psql (postgresql-client) is needed to clear the server"
        floor=0
        ;;
    *) fail "BACKEND must be sqlite or server" ;;
esac
xfr760=$(cd "$build/bin" && pwd)/xfr760
if [[ -n ${XFR760:-} ]]; then
    [[ -x $XFR760 ]] || fail "XFR760=$XFR760 is not an executable"
    xfr760=$(cd "$(dirname "$XFR760")" && pwd)/$(basename "$XFR760")
fi
admin=$(cd "$build/bin" && pwd)/xfr760-admin
floor_exe=${FLOOR_EXE:-$build/bench/sqlite_floor}
if [[ $floor != 0 && ! -x $floor_exe ]]; then
    fail "$floor_exe is missing; build it with cmake --build $build --target sqlite_floor (or FLOOR=0)"
fi
if ! /usr/bin/time -f %M true >/dev/null 2>&1; then
    fail "GNU time (/usr/bin/time, Debian package time) is needed for the peak memory"
fi
[[ $repeat =~ ^[1-9][0-9]*$ ]] || fail "REPEAT must be a whole number above 0"
for n in $sizes $search_returns; do
    [[ $n =~ ^[0-9]+$ ]] || fail "sizes must be whole numbers: $n"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/xfr760-bench-XXXXXX")
cleanup() {
    if [[ $backend == server ]]; then
        for f in "$work"/*.args; do
            [[ -e $f ]] && clear_server "$(basename "$f" .args)"
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A string member of the one-line JSON the generator prints (host paths,
# which the generator passes on unescaped unless they hold \ or ").
json_member() {
    sed -n "s/.*\"$2\": \"\\([^\"\\\\]*\\)\".*/\\1/p" "$1"
}

# lay_out NAME RETURNS TYPES: a sample installation in $work/NAME (on the
# server with BACKEND=server), its description in $work/NAME.json.
lay_out() {
    local name=$1 returns=$2 types=$3
    local server=()
    [[ $backend == server ]] && server=(--archive-server "$conninfo")
    if ! "$admin" sample "$work/$name" --returns "$returns" --seed "$seed" --types "$types" \
        "${server[@]}" >"$work/$name.json" 2>"$work/$name.err"; then
        cat "$work/$name.err" >&2
        fail "xfr760-admin sample failed for $name"
    fi
    if [[ -n $exports ]]; then
        local input file keep
        input=$(json_member "$work/$name.json" input_dir)
        for file in "$input"/*; do
            keep=0
            for e in $exports; do
                [[ $(basename "$file") == "$e" ]] && keep=1
            done
            [[ $keep -eq 1 ]] || rm -f "$file"
        done
    fi
    echo "$returns $types" >"$work/$name.args"
}

# clear_server NAME: drops the files the server holds for the installation
# $work/NAME (their names there begin with the installation's folder and "|").
clear_server() {
    psql "$conninfo" -X -q -v ON_ERROR_STOP=1 -v prefix="$work/$1|" >/dev/null <<'SQL'
SELECT set_config('xfr760.prefix', :'prefix', false);
DO $$
DECLARE
    f record;
    t record;
    p bytea := convert_to(current_setting('xfr760.prefix'), 'UTF8');
BEGIN
    IF to_regclass('xbtr_files') IS NULL THEN
        RETURN;
    END IF;
    FOR f IN SELECT id FROM xbtr_files WHERE substring(path FROM 1 FOR length(p)) = p LOOP
        FOR t IN SELECT tablename FROM pg_tables
                 WHERE schemaname = current_schema() AND tablename LIKE 'xbtr' || f.id || '\_%' LOOP
            EXECUTE 'DROP TABLE ' || quote_ident(t.tablename);
        END LOOP;
        DELETE FROM xbtr_files WHERE id = f.id;
    END LOOP;
END
$$;
SQL
}

# make_firm NAME RETURNS TYPES: a sample installation in $work/NAME and an
# untouched copy of it in $work/NAME.orig for the runs that start afresh (on
# a server: laid out again for each run).
make_firm() {
    local name=$1
    [[ $backend == server ]] && clear_server "$name"
    lay_out "$@"
    [[ $backend == server ]] || cp -a "$work/$name" "$work/$name.orig"
}

restore_firm() {
    rm -rf "${work:?}/$1"
    if [[ $backend == server ]]; then
        local returns types
        read -r returns types <"$work/$1.args"
        clear_server "$1"
        lay_out "$1" "$returns" "$types"
        return
    fi
    cp -a "$work/$1.orig" "$work/$1"
}

# remove_firm NAME: the firm, its copy and what the server holds of it.
remove_firm() {
    [[ $backend == server ]] && clear_server "$1"
    rm -rf "${work:?}/$1" "${work:?}/$1.orig"
}

# The server's processes' CPU time so far, in clock ticks: the postmaster's
# own, its children's that ended (cutime, cstime) and its living children's.
# Empty when the server is not on this machine.
postmaster=
server_ticks() {
    [[ -n $postmaster && -r /proc/$postmaster/stat ]] || return 0
    local total pid
    total=$(awk '{ print $14 + $15 + $16 + $17 }' "/proc/$postmaster/stat")
    for pid in $(pgrep -P "$postmaster"); do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}

# Records of an input file: its length over the length of its first line
# (record and CR LF); a trailing end-of-file mark is not a record.
records_of() {
    local file=$1 line size
    [[ -s $file ]] || {
        echo 0
        return
    }
    line=$(head -n 1 "$file" | wc -c)
    size=$(stat -c %s "$file")
    echo $((size / line))
}

# timed_run NAME: one run of xfr760 on the firm, as its run-xfr760 script
# starts it (the JSON's environment, working folder and ten arguments; the
# script execs xfr760, so GNU time measures xfr760 itself). Appends
# "wall peak_kib cpu written_bytes growth_bytes" to $work/NAME.times.
timed_run() {
    local name=$1 status=0 before after ticks0 ticks1 server_cpu=0
    before=$(du -sb "$work/$name" | cut -f1)
    ticks0=$(server_ticks)
    /usr/bin/time -f '%e %M %U %S %O' -o "$work/time.out" \
        "$work/$name/run-xfr760" "$xfr760" >"$work/run.out" 2>"$work/run.err" || status=$?
    if [[ -n $ticks0 ]]; then
        sleep 0.2  # the run's server process ends after it
        ticks1=$(server_ticks)
        server_cpu=$(awk -v a="$ticks0" -v b="$ticks1" -v hz="$(getconf CLK_TCK)" \
            'BEGIN { printf "%.2f", (b - a) / hz }')
    fi
    if [[ $status -ne 0 ]]; then
        cat "$work/run.err" >&2
        fail "xfr760 ended with status $status on $name"
    fi
    after=$(du -sb "$work/$name" | cut -f1)
    tail -n 1 "$work/time.out" | awk -v g=$((after - before)) -v s="$server_cpu" \
        '{ printf "%s %s %.2f %d %d %s\n", $1, $2, $3 + $4 + s, $5 * 512, g, s }' >>"$work/$name.times"
}

# counted_run NAME: one more run on fresh archives under strace, which counts
# the run's send calls (one per round trip to the server). Prints the count.
counted_run() {
    local name=$1
    restore_firm "$name"
    strace -f -c -e trace=sendto,send,sendmsg -o "$work/strace.out" \
        "$work/$name/run-xfr760" "$xfr760" >"$work/run.out" 2>"$work/run.err" ||
        fail "xfr760 failed under strace on $name"
    awk '$NF ~ /^(sendto|send|sendmsg)$/ { n += $4 } END { print n + 0 }' "$work/strace.out"
}

# The control report of the last run: body lines and transferred lines (the
# X column, character 73).
report_counts() {
    local report
    report=$(json_member "$work/$1.json" report)
    awk 'NR > 6 && /^\|/ { lines++; if (substr($0, 73, 1) == "X") done++ }
         END { printf "%d %d\n", lines, done }' "$report"
}

# best NAME: "wall peak_kib cpu written_MB growth_MB" of the repeats, the best
# wall time with its CPU time, the highest peak RSS, and the bytes written and
# the growth of the run with the best wall time.
best() {
    sort -n "$work/$1.times" | awk '
        NR == 1 { wall = $1; cpu = $3; wr = $4 / 1e6; gr = $5 / 1e6; sc = $6 }
        $2 > peak { peak = $2 }
        END { printf "%s %s %s %.1f %.1f %s\n", wall, peak, cpu, wr, gr, sc }'
}

# cpu_stats NAME: "lowest median" CPU time of the repeats.
cpu_stats() {
    awk '{ print $3 }' "$work/$1.times" | sort -n | awk '
        { v[NR] = $1 }
        END { printf "%.2f %.2f\n", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

row_format='%-7s %-8s %7s %8s %8s %8s %8s %8s %9s %9s %8s %8s %11s %10s %9s %12s %7s\n'
header() {
    # shellcheck disable=SC2059
    printf "$row_format" run returns records report xferred wall_s cpu_s rec/s rec/cpu_s peak_KiB \
        cpu_min cpu_med rec/cpu_min written_MB growth_MB server_cpu_s rt/rec
}
row() {
    local label=$1 name=$2 returns=$3 records=$4 counts=$5 trips=${6:--} wall peak cpu lines moved
    local cmin cmed written growth server
    read -r wall peak cpu written growth server <<<"$(best "$name")"
    read -r cmin cmed <<<"$(cpu_stats "$name")"
    read -r lines moved <<<"$counts"
    awk -v f="$row_format" -v l="$label" -v n="$returns" -v r="$records" -v rl="$lines" \
        -v d="$moved" -v w="$wall" -v c="$cpu" -v p="$peak" -v cm="$cmin" -v cd="$cmed" \
        -v wr="$written" -v gr="$growth" -v sc="${server:-0}" -v t="$trips" 'BEGIN {
        printf f, l, n, r, rl, d, w, c, (w > 0 ? sprintf("%.0f", r / w) : "-"),
            (c > 0 ? sprintf("%.0f", r / c) : "-"), p, cm, cd,
            (cm > 0 ? sprintf("%.0f", r / cm) : "-"), wr, gr, sc,
            (t != "-" && r > 0 ? sprintf("%.1f", t / r) : "-")
    }'
}

# floor NAME RECORDS FIRST_RATE SECOND_RATE: REPEAT pairs of floor runs (on
# fresh files, then on the files the first left) on the firm's input; prints
# the floor's records per CPU second (lowest CPU time) and the ratio of the
# floor to each run (FIRST_RATE, SECOND_RATE: the run's rec/cpu_min).
floor() {
    local name=$1 records=$2 rate1=$3 rate2=$4 input dir f1=999999 f2=999999 c
    input=$(json_member "$work/$name.json" input_dir)
    dir=$work/floor
    for ((i = 0; i < repeat; i++)); do
        rm -rf "$dir" && mkdir "$dir"
        c=$("$floor_exe" "$input" "$dir" | awk '{ print $4 }')
        f1=$(awk -v a="$f1" -v b="$c" 'BEGIN { print (b < a ? b : a) }')
        c=$("$floor_exe" "$input" "$dir" | awk '{ print $4 }')
        f2=$(awk -v a="$f2" -v b="$c" 'BEGIN { print (b < a ? b : a) }')
    done
    rm -rf "$dir"
    awk -v r="$records" -v f1="$f1" -v f2="$f2" -v a="$rate1" -v b="$rate2" 'BEGIN {
        printf "floor    first %.2f s CPU, %.0f rec/cpu_s; second %.2f s CPU, %.0f rec/cpu_s\n",
            f1, r / f1, f2, r / f2
        printf "ratio    floor over run: first %.2f, second %.2f (goal: 2 or less)\n",
            (r / f1) / a, (r / f2) / b
    }'
}

# measure NAME LABEL RETURNS [SECOND]: REPEAT times a run on fresh archives
# (and, with a fourth argument, a second run on the archives it left); prints
# the row of each.
measure() {
    local name=$1 label=$2 returns=$3 input records counts1 counts2
    : >"$work/$name.first.times"
    : >"$work/$name.second.times"
    for ((i = 0; i < repeat; i++)); do
        restore_firm "$name"
        timed_run "$name"
        cat "$work/$name.times" >>"$work/$name.first.times"
        rm -f "$work/$name.times"
        counts1=$(report_counts "$name")
        if [[ -n ${4:-} ]]; then
            timed_run "$name"
            cat "$work/$name.times" >>"$work/$name.second.times"
            rm -f "$work/$name.times"
            counts2=$(report_counts "$name")
        fi
    done
    input=$(json_member "$work/$name.json" input_dir)
    records=0
    for file in "$input"/*; do
        records=$((records + $(records_of "$file")))
    done
    local trips1=- trips2=-
    if [[ $backend == server && $round_trips != 0 ]]; then
        trips1=$(counted_run "$name")
        if [[ -n ${4:-} ]]; then
            restore_firm "$name"
            timed_run "$name" && rm -f "$work/$name.times"
            strace -f -c -e trace=sendto,send,sendmsg -o "$work/strace.out" \
                "$work/$name/run-xfr760" "$xfr760" >"$work/run.out" 2>"$work/run.err" ||
                fail "xfr760 failed under strace on $name"
            trips2=$(awk '$NF ~ /^(sendto|send|sendmsg)$/ { n += $4 } END { print n + 0 }' \
                "$work/strace.out")
        fi
    fi
    row "$label" "$name.first" "$returns" "$records" "$counts1" "$trips1"
    if [[ -n ${4:-} ]]; then
        row "$4" "$name.second" "$returns" "$records" "$counts2" "$trips2"
        if [[ $floor != 0 ]]; then
            local c1 c2
            read -r c1 _ <<<"$(cpu_stats "$name.first")"
            read -r c2 _ <<<"$(cpu_stats "$name.second")"
            floor "$name" "$records" "$(awk -v r="$records" -v c="$c1" 'BEGIN { print r / c }')" \
                "$(awk -v r="$records" -v c="$c2" 'BEGIN { print r / c }')"
        fi
    fi
}

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "machine  $(nproc) cores, $(uname -m), $cpu, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
echo "load     $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the start"
echo "binary   $xfr760 ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || true))"
echo "repeats  $repeat, best wall time; seed $seed"
echo "archives $backend${conninfo:+ ($conninfo)}"
if [[ $backend == server ]]; then
    # The postmaster: the parent of the server's processes.
    for pid in $(psql "$conninfo" -X -Atc \
        'SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid()' 2>/dev/null || true); do
        parent=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ' || true)
        if [[ -n $parent && $(ps -o comm= -p "$parent" 2>/dev/null) == postgres ]]; then
            postmaster=$parent
            break
        fi
    done
    if [[ -n $postmaster && -r /proc/$postmaster/stat ]]; then
        echo "server   postmaster $postmaster on this machine: its CPU time is counted"
    else
        postmaster=
        echo "server   not on this machine: server_cpu_s is 0, cpu_s the run's alone"
    fi
fi
[[ -z $exports ]] || echo "exports  $exports"
echo
echo "Mixed firms (declaration types 0 to 5 in turn). 'first': fresh archives, returns"
echo "created; 'second': a second run on the archives the first left, returns updated."
header
for n in $sizes; do
    make_firm "mixed$n" "$n" 012345
    measure "mixed$n" first "$n" second
    remove_firm "mixed$n"
done

if [[ $search_returns -gt 0 ]]; then
    echo
    echo "Search cost: $search_returns returns all of declaration type 0 (open search) against"
    echo "all of type 1 (typed search); first runs, every front-page record a new return."
    header
    make_firm open "$search_returns" 0
    make_firm typed "$search_returns" 1
    measure open open "$search_returns"
    measure typed typed "$search_returns"
    read -r t_open _ c_open _ <<<"$(best open.first)"
    read -r t_typed _ c_typed _ <<<"$(best typed.first)"
    # A new return costs the open search 5 x 100 x 6 = 3000 probes and the
    # typed search 6 + 5 x 6 = 36: the difference is 2964 missed probes.
    awk -v to="$t_open" -v tt="$t_typed" -v co="$c_open" -v ct="$c_typed" \
        -v n="$search_returns" 'BEGIN {
        printf "open search of a new return, over the typed search: %.2f ms wall, %.2f ms CPU",
            (to - tt) * 1000 / n, (co - ct) * 1000 / n
        printf " (%.2f us CPU a probe)\n", (co - ct) * 1e6 / n / 2964
    }'
fi
