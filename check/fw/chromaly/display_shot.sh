#!/bin/sh
# Runs vboard with its display window on the X server of $DISPLAY (the
# test starts this under xvfb-run), waits until the image's LED cycle has
# begun, takes screenshots of the window, presses key 1 with the mouse and
# key 2 with the keyboard, and ends the run.  usage:
#   display_shot.sh VBOARD IMAGE OUTDIR KEY1_X KEY1_Y
# (KEY1_X, KEY1_Y: a point on the KEY1 button in the window.)  OUTDIR gets panel.png (vboard --lcd), shot.png, shot_key1.png, err.txt.
VB=$1 IMG=$2 OUT=$3 KX=$4 KY=$5
TITLE="vboard LCD"
"$VB" "$IMG" --display --lcd "$OUT/panel.png" --run-for 60 </dev/null >"$OUT/out.txt" 2>"$OUT/err.txt" &
pid=$!
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  n=$(($1 * 10)); shift
  until "$@" >/dev/null 2>&1; do
    n=$((n - 1))
    [ $n -le 0 ] && { echo "timed out: $*" >&2; kill $pid; exit 1; }
    sleep 0.1
  done
}
wait_for 20 xwininfo -name "$TITLE"
wait_for 30 grep -q "LED1:on LED2:off LED3:off" "$OUT/err.txt"
sleep 0.3
import -window "$TITLE" "$OUT/shot.png" || { kill $pid; exit 1; }
win=$(xdotool search --name "$TITLE" | head -n 1)
xdotool mousemove --window "$win" "$KX" "$KY" mousedown 1
wait_for 10 grep -q "key 1 pressed" "$OUT/err.txt"
sleep 0.2
import -window "$TITLE" "$OUT/shot_key1.png"
xdotool mouseup 1
wait_for 10 grep -q "key 1 released" "$OUT/err.txt"
xdotool windowfocus --sync "$win" keydown 2
wait_for 10 grep -q "key 2 pressed" "$OUT/err.txt"
xdotool keyup 2
wait_for 10 grep -q "key 2 released" "$OUT/err.txt"
kill -TERM $pid
wait $pid
exit 0
