#!/usr/bin/env bash
# Makes the HCA oracle files in tests/sound/data/hca: the project's writer makes the inputs, and
# ffmpeg, as an independent decoder run as a black box, decodes each to raw signed 16-bit PCM.
# Cases that ffmpeg cannot decode the way the format means (see hca_oracle_cases.hpp) get no
# output of their own; the test compares them with the case they name. Needs ffmpeg and the
# linux build; rerun after changing the cases or the writer, and commit what it writes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out="$here/data/hca"
cd "$root"
cmake --build --preset linux -j2 --target hca_write_oracle_inputs >/dev/null
mkdir -p "$out"
rm -f "$out"/*.hca "$out"/*.s16le
build/linux/tests/sound/hca_write_oracle_inputs "$out" | while read -r name reference; do
  [ "$name" = "$reference" ] || continue
  ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$out/$name.hca" -f s16le -acodec pcm_s16le "$out/$name.s16le"
done
ffmpeg -version | head -1 > "$out/ffmpeg_version.txt"
ls -l "$out"
