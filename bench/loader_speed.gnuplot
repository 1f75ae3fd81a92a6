# Draws docs/loader-speed.svg from loader_bench's two tables: for each file,
# each library's median time per load divided by the floor's (floor = 1),
# as grouped bars on a log scale, loads one after another above and fresh
# memory for every load below. The dashed line at 1 is the floor.
#
# Called by scripts/bench as
#   gnuplot -e "repeated='R.tsv'; fresh='F.tsv'; output='OUT.svg'" loader_speed.gnuplot
# Columns of the tables: 1 file, 2 load, 3 stb, 4 sdl, 5 freeimage,
# 8 floor (the lower of floor_new and floor_huge).

set terminal svg size 1200,900 dynamic font "sans,11" background rgb "white"
set output output
set termoption noenhanced
set datafile separator "\t"

set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border rgb "#333333"
set boxwidth 0.9
set logscale y
set yrange [0.5:*]
set ytics (0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500)
set grid ytics lc rgb "#dddddd"
set xtics nomirror
set key outside bottom center horizontal
set bmargin 4
# The floor, at 1.
set arrow from graph 0, first 1 to graph 1, first 1 nohead dt 2 lw 1.5 lc rgb "black" front
set ylabel "time per load / floor"

set multiplot layout 2,1

do for [panel = 1:2] {
  table = panel == 1 ? repeated : fresh
  set title (panel == 1 \
    ? "Loads one after another in one process (glibc malloc defaults)" \
    : "Fresh memory for every load (mmap threshold 128 KiB)")
  # skip 1: the first line of each table names the columns.
  plot table skip 1 using ($2/$8):xtic(1) title "TargaImage::load" lc rgb "#d62728", \
       ''    skip 1 using ($3/$8) title "stb_image" lc rgb "#1f77b4", \
       ''    skip 1 using ($4/$8) title "SDL2_image" lc rgb "#2ca02c", \
       ''    skip 1 using ($5/$8) title "FreeImage" lc rgb "#9467bd"
}

unset multiplot
