#!/bin/sh
# Plays a whole run of the show on the virtual clock and compares every frame's hash and the
# sound card's output with the stored values in this folder.
#
#   golden.sh MIRVEL RUN            compare (RUN is "normal" or "hidden")
#   golden.sh MIRVEL RUN --update   store the run's values as the new golden ones
#
# `make golden` updates both runs; a commit that changes them says why.
set -eu
mirvel=$1
run=$2
update=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $run in
  # the default card at 44100 Hz
  normal) "$mirvel" --headless --card 4 --keys c --frame-hashes "$work/frames" --wav "$work/sound.wav" >/dev/null ;;
  # the hidden part plays without sound
  hidden) "$mirvel" --headless --frame-hashes "$work/frames" qiva >/dev/null ;;
  *) echo "golden.sh: unknown run $run" >&2; exit 2 ;;
esac
if [ -f "$work/sound.wav" ]; then
  sha256sum < "$work/sound.wav" | cut -d' ' -f1 > "$work/sound"
fi

if [ "$update" = --update ]; then
  cp "$work/frames" "$here/$run.frames"
  [ -f "$work/sound" ] && cp "$work/sound" "$here/$run.sound"
  echo "golden.sh: stored $(wc -l < "$work/frames") frame hashes for the $run run"
  exit 0
fi

status=0
if ! cmp -s "$work/frames" "$here/$run.frames"; then
  echo "golden.sh: the $run run's frames differ from $run.frames; first difference:" >&2
  diff "$here/$run.frames" "$work/frames" | head -4 >&2 || true
  status=1
fi
if [ -f "$here/$run.sound" ] && ! cmp -s "$work/sound" "$here/$run.sound"; then
  echo "golden.sh: the $run run's sound differs: sha256 $(cat "$work/sound"), stored $(cat "$here/$run.sound")" >&2
  status=1
fi
exit $status
