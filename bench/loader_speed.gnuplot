# Draws docs/loader-speed.svg from loader_bench's two tables: for each file,
# each library's best time per load (best of 9) divided by the floor's, on a log
# scale, loads one after another above and fresh memory for every load
# below. Each bar starts at the floor (1, the dashed line) and ends at the
# library's time, so a load faster than the floor reaches left of the line.
# Each bar's end is labelled with the load's own time in ms, and each file's
# name with its floor's.
#
# Called by scripts/bench as
#   gnuplot -e "repeated='R.tsv'; fresh='F.tsv'; output='OUT.svg'" loader_speed.gnuplot
# Columns of the tables: 1 file, 2 load, 3 stb, 4 sdl, 5 freeimage,
# 8 floor (the lower of floor_new and floor_huge); the first line names them.

set terminal svg size 1000,1480 dynamic font "sans,12" background rgb "white"
set output output
set termoption noenhanced
set encoding utf8
set datafile separator "\t"

# The files by the names the README's tables give them. The colour-mapped
# ones are starred: see the note under the chart.
file_name(f) = \
  f eq "type2_24" ? "type 2, 24-bit" : \
  f eq "type2_32" ? "type 2, 32-bit" : \
  f eq "type10_24" ? "type 10, 24-bit" : \
  f eq "type10_32" ? "type 10, 32-bit" : \
  f eq "type1_map" ? "type 1, 256-colour map *" : \
  f eq "type9_map" ? "type 9, 256-colour map *" : \
  f eq "type10_24_long" ? "type 10, 24-bit, long runs" : \
  f eq "type10_32_raw" ? "type 10, 32-bit, raw packets" : \
  strstrt(f, ".tga") > 0 ? "data/".f : f
tic_label(f, floor_ms) = sprintf("%s\nfloor %s", file_name(f), ms_text(floor_ms))
# Three figures for most times, and never fewer than three decimals below 1 ms.
ms_text(ms) = ms >= 10 ? sprintf("%.1f ms", ms) : ms >= 1 ? sprintf("%.2f ms", ms) : sprintf("%.3f ms", ms)

libraries = "TargaImage::load stb_image SDL2_image FreeImage"
colours = "#d62728 #1f77b4 #2ca02c #9467bd"
# Bar j (1 to 4) of the file on row r: rows go down the chart, one a file.
bar_y(r, j) = r - 0.3 + (j - 1) * 0.2
bar_half = 0.085

# The extent of the figures in both tables: the number of files, and the
# lowest and highest time per load / floor, so that no bar or its label is
# cut off whatever the figures.
rows = 0
lowest = 1
highest = 1
do for [t in repeated." ".fresh] {
  do for [j = 1:4] {
    stats t skip 1 using (column(j + 1) / $8) nooutput
    rows = STATS_records > rows ? STATS_records : rows
    lowest = STATS_min < lowest ? STATS_min : lowest
    highest = STATS_max > highest ? STATS_max : highest
  }
}

set style fill solid 0.85 border rgb "#333333"
set logscale x
# Room left of the lowest bar and right of the highest for their labels.
set xrange [(lowest / 3 < 0.2 ? lowest / 3 : 0.2):(highest * 2.5 > 300 ? highest * 2.5 : 300)]
set xtics ("0.05" 0.05, "0.1" 0.1, "0.2" 0.2, "0.5" 0.5, "1" 1, "2" 2, "5" 5, "10" 10, "20" 20, "50" 50, "100" 100, "200" 200, \
  "500" 500, "1000" 1000, "2000" 2000)
set mxtics 10
set grid xtics lc rgb "#dddddd"
set xtics nomirror
set ytics nomirror scale 0 left offset -18, 0
# Row -1 is left empty for the floor's label; rows run down the chart.
set yrange [rows - 0.4:-1]
set xlabel "time per load / the floor's (log scale); each bar's label: its best time per load"

set key at screen 0.6, screen 0.985 center top horizontal maxcols 4 maxrows 1 reverse Left samplen 2
set lmargin at screen 0.23
set rmargin at screen 0.97
# The floor, at 1: the least any loader that hands back a new picture must
# do, reading the file once and writing the image once.
set arrow 1 from first 1, graph 0 to first 1, graph 1 nohead dt 2 lw 1.5 lc rgb "black" front
set label 1 "floor = 1: reading the file once and writing the image once" at first 1, first -0.75 offset 0.5, 0 left front

set multiplot

do for [panel = 1:2] {
  table = panel == 1 ? repeated : fresh
  if (panel == 1) {
    set tmargin at screen 0.93
    set bmargin at screen 0.53
    set title "Loads one after another in one process (glibc malloc defaults)"
  } else {
    set tmargin at screen 0.46
    set bmargin at screen 0.06
    set title "Fresh memory for every load (mmap threshold 128 KiB)"
    set label 20 "* stb_image expands a colour-mapped image to RGB, 3 bytes a pixel; TargaImage, SDL2_image and FreeImage keep the 1-byte indices." \
      at screen 0.02, screen 0.012 left front
  }
  # Rows are $0, the table's data lines counted from 0; for bar j the time
  # is column j + 1. Labels go right of a bar that ends right of the floor,
  # left of one that ends left of it.
  plot for [j = 1:4] table skip 1 \
         using (column(j + 1) / $8):(bar_y($0, j)):(1):(column(j + 1) / $8):(bar_y($0, j) - bar_half):(bar_y($0, j) + bar_half) \
         with boxxyerror lc rgb word(colours, j) title (panel == 1 ? word(libraries, j) : ""), \
       for [j = 1:4] table skip 1 \
         using (column(j + 1) >= $8 ? column(j + 1) / $8 : 1/0):(bar_y($0, j)):(ms_text(column(j + 1))) \
         with labels left offset 0.4, 0 font "sans,11" notitle, \
       for [j = 1:4] table skip 1 \
         using (column(j + 1) < $8 ? column(j + 1) / $8 : 1/0):(bar_y($0, j)):(ms_text(column(j + 1))) \
         with labels right offset -0.4, 0 font "sans,11" notitle, \
       table skip 1 using (1):($0):ytic(tic_label(strcol(1), $8)) with points pt -1 notitle
}

unset multiplot
