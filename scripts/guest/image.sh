#!/usr/bin/env bash
# Makes the guest machine that runs the 32-bit programs (this machine's kernel
# runs no 32-bit x86 code; an emulated amd64 Debian with its own kernel does):
# a Debian 12 root file system with Wine (64- and 32-bit) and Xvfb, packed into
# an ext4 image, the guest's kernel and initrd beside it, and a Wine prefix
# made by booting it once. Cached outside the checkout, keyed by the content of
# the guest's scripts, shared by checkouts; runs take turns. Prints the image
# folder on its last line.
# Needs root (the root file system keeps its owners), mmdebstrap, mke2fs and
# qemu-system-x86_64 (scripts/setup.sh installs them). Every step is bounded:
#   TAVRO_GUEST_LOCK_TIMEOUT      the wait for another run making an image (3600 s)
#   TAVRO_GUEST_DOWNLOAD_TIMEOUT  downloading and unpacking the packages (1800 s)
# and every step is checked: the first that fails ends the script.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
log() { echo "[guest] $*" >&2; }

KEY="$(cat "$HERE/image.sh" "$HERE/init" "$HERE/prepare-prefix.sh" | sha256sum | cut -c1-16)"
CACHE_ROOT="${TAVRO_GUEST_CACHE:-/var/cache/tavro-guest}"
IMAGE="$CACHE_ROOT/$KEY"

# Packages of the guest: its kernel, Wine for both architectures, a virtual
# display, the 32-bit OpenGL that Wine's Direct3D (DXVA2 decoding) draws with
# in 32-bit programs, and busybox (the init's mount and ip). No recommends.
PACKAGES=(linux-image-amd64 busybox wine wine64 wine32:i386 xvfb libgl1:i386 libgl1-mesa-dri:i386)
# Nothing of these is read in the guest; not unpacking them keeps the image
# small and quick to make.
EXCLUDES=(
  '/usr/share/doc/*' '/usr/share/man/*' '/usr/share/info/*' '/usr/share/locale/*' '/usr/share/lintian/*'
  '/lib/modules/*/kernel/drivers/gpu/*' '/lib/modules/*/kernel/drivers/media/*'
  '/lib/modules/*/kernel/drivers/net/wireless/*' '/lib/modules/*/kernel/drivers/net/ethernet/*'
  '/lib/modules/*/kernel/drivers/infiniband/*' '/lib/modules/*/kernel/drivers/staging/*'
  '/lib/modules/*/kernel/drivers/iio/*' '/lib/modules/*/kernel/drivers/bluetooth/*'
  '/lib/modules/*/kernel/drivers/usb/*' '/lib/modules/*/kernel/drivers/hid/*'
  '/lib/modules/*/kernel/drivers/scsi/*' '/lib/modules/*/kernel/drivers/isdn/*'
  '/lib/modules/*/kernel/sound/*' '/lib/modules/*/kernel/net/wireless/*'
  '/lib/modules/*/kernel/net/mac80211/*' '/lib/modules/*/kernel/net/bluetooth/*'
  )

# The guest's package sources: the binary entries of this machine's own apt
# sources (deb822 or one-line), so the guest uses the same mirror.
host_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && grep -E '^[[:space:]]*deb[[:space:]]' "$f" || true
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Paragraphs whose Types include "deb", with only that type kept.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         { keep = 0; out = "";
           n = split($0, lines, "\n");
           for (i = 1; i <= n; i++) {
             if (lines[i] ~ /^Types:/) {
               if (lines[i] ~ /[: ]deb( |$)/) { keep = 1 }
               lines[i] = "Types: deb"
             }
             if (lines[i] !~ /^#/) out = out lines[i] "\n"
           }
           if (keep) print out }' "$f"
  done
}

# apt options of this machine that the guest's download needs too (a proxy).
host_apt_options() {
  local k v
  for k in Acquire::http::Proxy Acquire::https::Proxy; do
    v="$(apt-config shell V "$k" | sed -n "s/^V='\(.*\)'$/\1/p")"
    [ -n "$v" ] && echo "$k \"$v\";"
  done
  return 0
}

make_image() {
  local work="$1" sources="$1/sources" root="$1/root"
  host_sources > "$sources"
  [ -s "$sources" ] || { log "no Debian package source in this machine's apt configuration"; return 1; }
  # (apt's time-outs: a stalled connection fails and is tried again instead
  # of holding the download until its bound.)
  local args=(--variant=essential --architectures=amd64,i386 --include="$(IFS=,; echo "${PACKAGES[*]}")"
              --dpkgopt=force-unsafe-io
              --aptopt='Acquire::http::Timeout "60"' --aptopt='Acquire::https::Timeout "60"'
              --aptopt='Acquire::Retries "3"'
              --essential-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" && printf "%s\n" virtio_pci virtio_blk ext4 9p 9pnet_virtio > "$1/etc/initramfs-tools/modules" && echo MODULES=list > "$1/etc/initramfs-tools/conf.d/tavro.conf"')
  local e opt
  for e in "${EXCLUDES[@]}"; do args+=(--dpkgopt="path-exclude=$e"); done
  while IFS= read -r opt; do args+=(--aptopt="$opt"); done < <(host_apt_options)
  log "making the root file system (Debian packages: ${PACKAGES[*]})"
  local t=$SECONDS limit="${TAVRO_GUEST_DOWNLOAD_TIMEOUT:-1800}" rc=0
  # (timeout sends its signal to mmdebstrap's whole process group;
  # mmdebstrap unmounts what it mounted in the root when it gets it.)
  timeout --kill-after=60 "$limit" mmdebstrap "${args[@]}" bookworm "$root" "$sources" \
    >"$work/mmdebstrap.log" 2>&1 || rc=$?
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then
    tail -20 "$work/mmdebstrap.log" >&2
    log "downloading and unpacking the guest's Debian packages did not end within $limit s" \
        "(is the mirror or proxy of this machine's apt reachable? log: $work/mmdebstrap.log)"
    return 1
  fi
  [ "$rc" = 0 ] || { tail -40 "$work/mmdebstrap.log" >&2; log "mmdebstrap failed (log: $work/mmdebstrap.log)"; return 1; }
  log "root file system made in $((SECONDS - t)) s ($(du -sh "$root" | cut -f1))"
  install -m 755 "$HERE/init" "$root/sbin/tavro-init"
  cp "$root"/boot/vmlinuz-* "$work/vmlinuz"
  cp "$root"/boot/initrd.img-* "$work/initrd.img"
  rm -rf "$root"/var/cache/apt/archives/*.deb "$root"/var/lib/apt/lists/*
  # Room for the Wine prefix and what a run writes.
  local mb; mb=$(( $(du -sm "$root" | cut -f1) + 2048 ))
  t=$SECONDS
  truncate -s "${mb}M" "$work/root.img"
  mke2fs -q -t ext4 -L tavro-guest -d "$root" "$work/root.img" \
    || { log "mke2fs failed"; return 1; }
  rm -rf "$root"
  log "ext4 image made in $((SECONDS - t)) s (${mb} MB)"
  # Boot once, keeping what it writes: the Wine prefix, so that no run waits
  # for wineboot.
  t=$SECONDS
  mkdir -p "$work/prepare"
  cp "$HERE/prepare-prefix.sh" "$work/prepare/job.sh"
  TAVRO_GUEST_KEEP=1 "$HERE/boot.sh" "$work" "$work/prepare" 1200 \
    || { log "the guest did not prepare its Wine prefix (console: $work/prepare/console.log)"; return 1; }
  log "Wine prefix made in $((SECONDS - t)) s"
}

# Removes the folder of an unfinished image. An mmdebstrap that was stopped
# may have left the kernel's file systems mounted in its root: they are
# unmounted first, and the removal never crosses into another file system.
remove_unfinished() {
  local dir="$1" m
  [ -e "$dir" ] || return 0
  for m in $(findmnt -rn -o TARGET | awk -v d="$dir/" 'index($0, d) == 1' | sort -r); do
    umount -l "$m" || { log "cannot unmount $m"; return 1; }
  done
  rm -rf --one-file-system "$dir"
}

mkdir -p "$CACHE_ROOT"
exec 8>"$CACHE_ROOT/.lock"
lock_limit="${TAVRO_GUEST_LOCK_TIMEOUT:-3600}"
if ! flock -w "$lock_limit" 8; then
  log "another run has been making a guest machine for more than $lock_limit s" \
      "(it holds $CACHE_ROOT/.lock): giving up"
  exit 1
fi
if [ ! -f "$IMAGE/.done" ]; then
  work="$CACHE_ROOT/$KEY.tmp"
  remove_unfinished "$IMAGE"
  remove_unfinished "$work"
  mkdir -p "$work"
  t0=$SECONDS
  # Called plainly (not as a condition), so that set -e holds inside it: the
  # first step that fails ends the script, with this message.
  trap 'log "the guest machine could not be made: the 32-bit programs cannot be run"' EXIT
  make_image "$work"
  trap - EXIT
  rm -rf "$work/prepare"
  touch "$work/.done"
  mv "$work" "$IMAGE"
  log "guest machine made in $((SECONDS - t0)) s: $IMAGE"
  # Earlier images (of other versions of these scripts) go: each is gigabytes.
  find "$CACHE_ROOT" -mindepth 1 -maxdepth 1 -type d ! -name "$KEY" -mmin +1440 -exec rm -rf {} + 2>/dev/null || true
fi
echo "$IMAGE"
