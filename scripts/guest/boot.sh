#!/usr/bin/env bash
# Boots the guest machine for one job and waits for it to power off.
# Usage: boot.sh IMAGE_DIR JOB_DIR TIMEOUT_SECONDS
# JOB_DIR is shared with the guest (read-write, as /job); the guest's init runs
# /job/job.sh and leaves its exit code in /job/job.rc. The guest's console is
# written to JOB_DIR/console.log. Each boot starts from the image as it was
# made and keeps nothing (TAVRO_GUEST_KEEP=1 keeps what the job writes to the
# guest's disk: the image's own preparation). TAVRO_GUEST_SHARES: more host
# folders (space-separated, no spaces in them) the guest sees read-write at the
# same paths, so that paths of the checkout and its build mean the same there.
# Exits with the job's code, or 1 with a message when the guest does not run
# the job to its end in time.
set -euo pipefail
image="$1"; job="$(cd "$2" && pwd)"; limit="$3"
log() { echo "[guest] $*" >&2; }
for f in vmlinuz initrd.img root.img; do
  [ -f "$image/$f" ] || { log "no guest machine in $image (missing $f)"; exit 1; }
done
[ -x "$job/job.sh" ] || { log "no job.sh in $job"; exit 1; }
rm -f "$job/job.rc" "$job/console.log"

shares=(-virtfs "local,path=$job,mount_tag=job,security_model=none,id=job")
mounts="job:/job"
n=0
for dir in ${TAVRO_GUEST_SHARES:-}; do
  [ -d "$dir" ] || { log "no folder $dir to share"; exit 1; }
  n=$((n + 1))
  shares+=(-virtfs "local,path=$dir,mount_tag=s$n,security_model=none,id=s$n")
  mounts+=",s$n:$dir"
done

# No KVM here: the emulator translates (one host thread for each processor).
cpus="$(nproc)"; [ "$cpus" -gt 8 ] && cpus=8
snapshot=(-snapshot); [ "${TAVRO_GUEST_KEEP:-0}" = 1 ] && snapshot=()
# smap=off: with it, the guest kernel takes a fault on every Wine process
# (SMAP refuses the kernel's read of the user stack on a user-mode iret).
cmd=(qemu-system-x86_64 -nodefaults -no-reboot -display none -nic none
  -accel tcg,thread=multi -cpu max,smap=off,la57=off -smp "$cpus" -m 6G
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
  -append "console=ttyS0 root=/dev/vda rw init=/sbin/tavro-init panic=-1 quiet loglevel=4 tavro.mounts=$mounts"
  -drive "file=$image/root.img,format=raw,if=virtio,cache=unsafe" "${snapshot[@]}"
  "${shares[@]}"
  -serial "file:$job/console.log")
t=$SECONDS
status=0
# In the background, so that a signal ends the wait at once: whoever ends
# this script (the leg, the image maker, the test command) ends the guest.
timeout --kill-after=15 "$limit" "${cmd[@]}" </dev/null >"$job/qemu.log" 2>&1 &
qemu=$!
trap 'kill -TERM "$qemu" 2>/dev/null' EXIT
trap 'exit 1' INT TERM HUP
wait "$qemu" || status=$?
trap - EXIT INT TERM HUP
if [ "$status" = 124 ] || [ "$status" = 137 ]; then
  log "the guest did not finish its job within $limit s; its console: $job/console.log"
  tail -30 "$job/console.log" >&2 || true
  exit 1
fi
if [ ! -f "$job/job.rc" ]; then
  log "the guest machine ended (qemu: $status) without running its job; its console: $job/console.log"
  cat "$job/qemu.log" >&2
  tail -30 "$job/console.log" >&2 || true
  exit 1
fi
rc="$(cat "$job/job.rc")"
log "the guest ran its job in $((SECONDS - t)) s (exit code $rc)"
exit "$rc"
