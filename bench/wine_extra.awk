#!/usr/bin/awk -f
# What Wine adds to each decoder, from two tables of bench and dll_bench:
# the 32-bit Linux one, then the Windows one.  For each group: the time of
# one pass over its pages under Wine less the time at 32 bits on Linux, in
# microseconds per MB of rows written, for morvane and for libtiff, and
# the two ratios side by side.
#   wine_extra.awk LINUX32_TABLE WINDOWS_TABLE
function row(line, f) {  # the group's name is the first 32 columns
    name = substr(line, 1, 32); sub(/ +$/, "", name)
    return split(substr(line, 33), f)
}
FNR == 1 { next }
/^ / || !/^[a-z]/ || /^(ratio|worst)/ { next }
{
    if (row($0, f) != 6) next
    if (FILENAME == ARGV[1]) { lin_m[name] = f[1] / f[4]; lin_t[name] = f[1] / f[5]; lin_r[name] = f[6]; next }
    if (!(name in lin_m)) next
    order[++n] = name; mb[name] = f[3]; win_m[name] = f[1] / f[4]; win_t[name] = f[1] / f[5]; win_r[name] = f[6]
}
END {
    printf "%-32s %14s %14s %10s %10s\n", "group", "morvane us/MB", "libtiff us/MB", "linux32", "windows"
    for (i = 1; i <= n; ++i) {
        g = order[i]
        if (mb[g] <= 0.01) { printf "%-32s %14s %14s %10.2f %10.2f\n", g, "-", "-", lin_r[g], win_r[g]; continue }
        printf "%-32s %14.0f %14.0f %10.2f %10.2f\n", g, (win_m[g] - lin_m[g]) * 1e6 / mb[g],
            (win_t[g] - lin_t[g]) * 1e6 / mb[g], lin_r[g], win_r[g]
    }
    print "us/MB: the Windows time less the 32-bit Linux time of a pass over the group, per MB of rows;"
    print "linux32, windows: morvane's time over libtiff's in each run"
}
