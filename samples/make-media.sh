#!/usr/bin/env bash
# Draws the sample keepsake's pictures, video and sound. The files it made are committed, so
# neither the build nor the tests run this; it needs ffmpeg, which the project does not install.
set -euo pipefail
cd "$(dirname "$0")/our-story"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Harbour at dawn: a warm sky over rippling water, the sun on the horizon.
ff -f lavfi -i "color=c=black:s=640x400:d=1,format=rgb24" -frames:v 1 -vf "geq=\
r='if(lt(hypot(X-410,Y-205),46),255,if(gt(Y,230+3*sin(X/9+Y/3)),40+60*exp(-abs(X-410)/60)*(1+sin(Y*1.7))/2,120+135*Y/230))':\
g='if(lt(hypot(X-410,Y-205),46),214,if(gt(Y,230+3*sin(X/9+Y/3)),70+50*exp(-abs(X-410)/60)*(1+sin(Y*1.7))/2,70+110*Y/230))':\
b='if(lt(hypot(X-410,Y-205),46),150,if(gt(Y,230+3*sin(X/9+Y/3)),110,150-40*Y/230))'" \
  -q:v 5 pictures/harbour-at-dawn.jpg

# Meadow: two rolling green hills under a clear sky.
ff -f lavfi -i "color=c=black:s=640x400:d=1,format=rgb24" -frames:v 1 -vf "geq=\
r='if(gt(Y,300+30*sin(X/70)),60+20*sin(X/5),if(gt(Y,250+40*sin(X/110+2)),100+20*sin(X/7),150+80*Y/300))':\
g='if(gt(Y,300+30*sin(X/70)),140+20*sin(X/5),if(gt(Y,250+40*sin(X/110+2)),170+20*sin(X/7),200+40*Y/300))':\
b='if(gt(Y,300+30*sin(X/70)),50,if(gt(Y,250+40*sin(X/110+2)),70,255))'" \
  -q:v 5 pictures/meadow.jpg

# Lanterns: soft lights glowing in a night sky.
ff -f lavfi -i "color=c=black:s=640x400:d=1,format=rgb24" -frames:v 1 -vf "geq=\
r='min(255,20+230*(exp(-(pow(X-150,2)+pow(Y-140,2))/900)+exp(-(pow(X-330,2)+pow(Y-90,2))/700)+exp(-(pow(X-500,2)+pow(Y-200,2))/1100)+exp(-(pow(X-250,2)+pow(Y-290,2))/600)))':\
g='min(255,20+150*(exp(-(pow(X-150,2)+pow(Y-140,2))/900)+exp(-(pow(X-330,2)+pow(Y-90,2))/700)+exp(-(pow(X-500,2)+pow(Y-200,2))/1100)+exp(-(pow(X-250,2)+pow(Y-290,2))/600)))':\
b='min(255,60+40*(exp(-(pow(X-150,2)+pow(Y-140,2))/900)+exp(-(pow(X-330,2)+pow(Y-90,2))/700)+exp(-(pow(X-500,2)+pow(Y-200,2))/1100)+exp(-(pow(X-250,2)+pow(Y-290,2))/600)))'" \
  -q:v 5 pictures/lanterns.jpg

# First dance: three seconds of a slow fractal zoom over a gentle A major chord.
ff -f lavfi -i "mandelbrot=s=320x240:r=24:start_scale=2.5:end_scale=0.6:end_pts=72" \
  -f lavfi -i "aevalsrc='0.2*(sin(2*PI*220*t)+sin(2*PI*277.18*t)+sin(2*PI*329.63*t))*min(1,t*2)*min(1,(3-t)*2)':s=44100:d=3" \
  -t 3 -c:v libx264 -profile:v baseline -pix_fmt yuv420p -crf 32 -preset veryslow \
  -c:a aac -b:a 48k -ac 1 -movflags +faststart -map_metadata -1 media/first-dance.mp4

# Chime: three bell notes, C, E and G, each fading.
ff -f lavfi -i "aevalsrc='0.3*(sin(2*PI*1046.5*t)*exp(-4*t)+gte(t,0.5)*sin(2*PI*1318.5*t)*exp(-4*(t-0.5))+gte(t,1)*sin(2*PI*1568*t)*exp(-3*(t-1)))':s=44100:d=2" \
  -c:a aac -b:a 48k -ac 1 -map_metadata -1 media/chime.m4a
