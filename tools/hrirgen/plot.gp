# Draws what prt_hrirgen measured on the sets it built (the plot data it writes beside them):
#   gnuplot -e "dir='DIR'" plot.gp      reads DIR/hrir_responses.dat, DIR/hrir_itd.dat,
#                                       writes DIR/hrir_sets.png
if (!exists("dir")) dir = "."
set terminal pngcairo size 1100,1300 font ",11"
set output dir."/hrir_sets.png"
set multiplot layout 3,1 title "HRIR sets at 48 kHz, as the reader restores them (each ear scaled to a peak of 0.9)"
set grid
set key bottom right
set logscale x
set xrange [50:20000]
set xtics ("50" 50, "100" 100, "200" 200, "500" 500, "1k" 1000, "2k" 2000, "5k" 5000, "10k" 10000, "16k" 16000)
set xlabel "Hz"
set ylabel "dB, third-octave smoothed"
set arrow from 100, graph 0 to 100, graph 1 nohead dt 3
set arrow from 16000, graph 0 to 16000, graph 1 nohead dt 3
r = dir."/hrir_responses.dat"
set title "Diffuse-field response (power average over all directions by solid angle, both ears)"
plot r u 1:2 w l lw 2 lc rgb "#999999" t "measurement, unequalised", \
     r u 1:4 w l lw 2 lc rgb "#1f77b4" t "music (diffuse-field equalised)", \
     r u 1:6 w l lw 2 lc rgb "#d62728" t "movie (free-field equalised to the front)"
set title "Frontal response (azimuth 0, elevation 0, both ears)"
plot r u 1:3 w l lw 2 lc rgb "#999999" t "measurement, unequalised", \
     r u 1:5 w l lw 2 lc rgb "#1f77b4" t "music", \
     r u 1:7 w l lw 2 lc rgb "#d62728" t "movie"
unset logscale x
unset arrow
set xrange [-180:180]
set xtics -180,30,180
set xlabel "azimuth, degrees (+90 = left)"
set ylabel "ITD, microseconds (+ = left ear first)"
set key top right
set title "Interaural time difference in the horizontal plane (slope of the interaural phase, 25 Hz to 1.5 kHz)"
i = dir."/hrir_itd.dat"
plot i u 1:2 w lp pt 7 ps 0.6 lw 2 lc rgb "#999999" t "measurement", \
     i u 1:3 w l lw 2 lc rgb "#1f77b4" t "music", \
     i u 1:4 w l lw 2 dt 2 lc rgb "#d62728" t "movie"
unset multiplot
