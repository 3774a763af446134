#!/bin/sh
# on_small_tmpfs.sh WORK PROGRAM ARGS...: runs the test program with a small tmpfs under WORK for it
# to fill (KSN_TEST_FULL_DISK) and an empty read-only one (KSN_TEST_READ_ONLY_DISK), and unmounts
# both when it ends. Where they cannot be mounted (not root, no mount in a container), the program
# runs without them and its cases on them skip, saying why.
set -u
work=$1
shift
full="$work/full"
read_only="$work/read-only"
mkdir -p "$full" "$read_only"
# A run that was killed may have left its disks mounted.
umount "$full" 2>/dev/null
umount "$read_only" 2>/dev/null
mounted=""
cleanup() {
  for folder in $mounted; do umount "$folder" 2>/dev/null; done
}
trap cleanup EXIT INT TERM
if mount -t tmpfs -o size=1m,mode=0777 tmpfs "$full" 2>/dev/null; then
  mounted="$full"
  export KSN_TEST_FULL_DISK="$full"
else
  echo "on_small_tmpfs: no tmpfs could be mounted at $full"
fi
if mount -t tmpfs -o ro,size=64k tmpfs "$read_only" 2>/dev/null; then
  mounted="$mounted $read_only"
  export KSN_TEST_READ_ONLY_DISK="$read_only"
else
  echo "on_small_tmpfs: no read-only tmpfs could be mounted at $read_only"
fi
"$@"
