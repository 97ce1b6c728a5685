#!/usr/bin/env bash
# Copies the show's own files, as the content build leaves them, into seed folders of the fuzz
# targets that read each kind: fuzz/show_seeds.sh BUILD_DIR OUT_DIR. Nothing to do (and no
# error) when the show has not been built.
set -uo pipefail
work=${1:-build}/content
out=${2:-build-fuzz/fuzz/show-seeds}
[ -d "$work" ] || { echo "show seeds: no $work yet; only the fixed seeds are used"; exit 0; }
copy() {  # target, files...
  local target=$1; shift
  mkdir -p "$out/$target"
  for f in "$@"; do
    # Larger files would only be cut at the fuzzers' input limit.
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 1048576 ] && cp "$f" "$out/$target/"
  done
  return 0
}
shopt -s nullglob globstar
copy fuzz_mesh "$work"/**/*.3do
copy fuzz_scene "$work"/**/*.scn
copy fuzz_keyframes "$work"/**/*.anm
copy fuzz_textures "$work"/**/*.tex
copy fuzz_module "$work"/**/*.dms
copy fuzz_obj "$work"/**/*.obj
copy fuzz_mtl "$work"/**/*.mtl
copy fuzz_png "$work"/**/*.png
copy fuzz_wav "$work"/**/*.wav
copy fuzz_midi "$work"/**/*.mid
# Bank and scene descriptions are both JSON; each target refuses the other kind quickly.
copy fuzz_scene_json "$work"/**/*.json
copy fuzz_bank_json "$work"/**/*.json
echo "show seeds: $(find "$out" -type f | wc -l) files from $work"
