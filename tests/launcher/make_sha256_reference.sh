#!/usr/bin/env bash
# Remakes sha256sum_reference.txt: sha256sum (coreutils) is the independent oracle for the digests
# of the samples that write_sha256_samples writes. Run from the top of the tree after a Linux build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/linux/tests/launcher/write_sha256_samples "$work"
(cd "$work" && sha256sum text-55 text-64 text-1000 random-1mib random-3mib-17) >"$here/sha256sum_reference.txt"
