#!/usr/bin/env bash
# Decodes the oracle streams (tests/support/atrac9_oracle_cases.hpp) with ffmpeg's own ATRAC9 decoder
# and keeps its output as signed 16-bit little-endian files in tests/sound/atrac9_oracle/. Run after
# building the native tree (atrac9_fixture_writer); the tests need only the files this writes. Every
# stream must decode without an error: the cases keep out what ffmpeg refuses.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
writer=${1:-$here/build/linux/tests/sound/atrac9_fixture_writer}
out=$here/tests/sound/atrac9_oracle
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" "$work"
mkdir -p "$out"
rm -f "$out"/*.s16
for file in "$work"/*.at9; do
  name=$(basename "$file" .at9)
  ffmpeg -nostdin -hide_banner -loglevel error -xerror -threads 1 -i "$file" -f s16le -acodec pcm_s16le "$out/$name.s16"
done
ffmpeg -hide_banner -version | head -1 > "$out/VERSION"
