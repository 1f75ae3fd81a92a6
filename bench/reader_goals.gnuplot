# Draws docs/reader-goals.svg from reader_bench's table of loads one after
# another (--case=repeated --best, on one pinned core): for each file, the
# time targa::read takes to decode it to RGBA divided by the floor's, now
# and, where a table of an earlier build is given, then, with the file's
# goal marked; and beside it read's time divided by the fastest other
# library's, with the goal of 0.5 for every file.
#
# Called by scripts/bench as
#   gnuplot -e "now='R.tsv'; before='B.tsv'; output='OUT.svg'" reader_goals.gnuplot
# with before='' when there is no earlier table. Columns of the tables (the
# first line names them): 1 file, 8 floor, 9 read / floor, 10 read / best
# other, 14 the goal of read / floor (0 where none is set).

set terminal svg size 1100,760 dynamic font "sans,12" background rgb "white"
set output output
set termoption noenhanced
set encoding utf8
set datafile separator "\t"

file_name(f) = \
  f eq "type2_24" ? "type 2, 24-bit" : \
  f eq "type2_32" ? "type 2, 32-bit" : \
  f eq "type3_8" ? "type 3, 8-bit grey" : \
  f eq "type2_16" ? "type 2, 16-bit" : \
  f eq "type10_24_raw" ? "type 10, 24-bit, raw packets" : \
  f eq "type10_32_raw" ? "type 10, 32-bit, raw packets" : \
  f eq "type10_24_long" ? "type 10, 24-bit, long runs" : \
  f eq "type10_24" ? "type 10, 24-bit, 9.7 px a packet" : \
  f eq "type10_32" ? "type 10, 32-bit, 9.7 px a packet" : \
  f eq "type1_map" ? "type 1, 256-colour map" : \
  f eq "type9_map" ? "type 9, map, 6.3 px a packet" : \
  f eq "type9_map_8.8" ? "type 9, map, 8.8 px a packet" : \
  strstrt(f, ".tga") > 0 ? "data/".f : f

has_before = strlen(before) > 0
stats now skip 1 using 9 nooutput
rows = STATS_records
highest = STATS_max
if (has_before) {
  stats before skip 1 using 9 nooutput
  highest = STATS_max > highest ? STATS_max : highest
}
half = 0.18

set style fill solid 0.85 border rgb "#333333"
set yrange [rows - 0.5:-0.6]
set ytics nomirror scale 0
set grid xtics lc rgb "#dddddd"
set key at screen 0.5, screen 0.985 center top horizontal reverse Left samplen 2
set multiplot

# Read / floor, with each file's goal as a black tick.
set lmargin at screen 0.25
set rmargin at screen 0.68
set tmargin at screen 0.92
set bmargin at screen 0.08
set xrange [0:(highest * 1.1 > 2.2 ? highest * 1.1 : 2.2)]
set xlabel "read / floor (best of 9, one pinned core; the tick: the goal)"
plot (has_before ? before : now) skip 1 \
       using (has_before ? $9 : 1/0):($0 - half / 2):(0):($9):($0 - half):($0) \
       with boxxyerror lc rgb "#bbbbbb" title (has_before ? "before" : ""), \
     now skip 1 using ($9 / 2):($0 + (has_before ? half / 2 : 0)):($9 / 2):(half / 2) \
       with boxxyerror lc rgb "#d62728" title "now", \
     now skip 1 using ($9):($0 + (has_before ? half / 2 : 0)):(sprintf("%.2f", $9)) \
       with labels left offset 0.4, 0 font "sans,10" notitle, \
     now skip 1 using ($14 > 0 ? $14 : 1/0):($0):(0.32) \
       with yerrorbars pt -1 lw 3 lc rgb "black" title "goal", \
     now skip 1 using (0):($0):ytic(file_name(strcol(1))) with points pt -1 notitle

# Read / the fastest other library, with the goal of 0.5 for every file.
set lmargin at screen 0.72
set rmargin at screen 0.97
set ytics format ""
set xrange [0:1.2]
set xlabel "read / fastest of stb, SDL2_image, FreeImage"
set arrow 1 from first 0.5, graph 0 to first 0.5, graph 1 nohead dt 2 lw 1.5 lc rgb "black" front
unset key
plot now skip 1 using ($10 / 2):($0):($10 / 2):(half) with boxxyerror lc rgb "#1f77b4" notitle, \
     now skip 1 using ($10):($0):(sprintf("%.2f", $10)) with labels left offset 0.4, 0 font "sans,10" notitle, \
     now skip 1 using (0):($0):ytic("") with points pt -1 notitle

unset multiplot
