#!/usr/bin/env bash
# libusbmuxd's own inetcat (native, the reference client library) against our
# fake usbmuxd (the Windows program under Wine): it must find the fake's
# device by its UDID in the device list, connect through the fake to port
# 5895 of that device, and so reach the phone simulator listening there: the
# phone's Status arrives behind a USB frame header, our framed Start goes
# back, and the start information and the clip's media messages follow.
#   inetcat-check.sh WINE_RUN BIN_DIR SOURCE_DIR
set -euo pipefail
WINE_RUN="$1"; BIN="$2"; SRC="$3"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$HERE/peer-lib.sh"
need_native_tool inetcat libusbmuxd-tools
WORK="$(mktemp -d)"
trap 'stop_all; rm -rf "$WORK"' EXIT

MUX_PORT="$(free_port)"; PHONE_PORT="$(free_port)"
UDID="00008030-001A2B3C4D5E6F70"
CLIP="$(winpath "$SRC/tests/data/bars-320x240-mono.flv")"
# The phone app serves connection after connection (the first is the probe
# below that waits for its port); what it receives goes to record.txt.
start_group "$WORK/phonesim.log" "$WINE_RUN" "$BIN/phonesim.exe" --listen "$PHONE_PORT" --clip "$CLIP" --fast \
  --connections 0 --connect-timeout-ms -1 --name "Inetcat Phone" --record "$(winpath "$WORK/record.txt")"
start_group "$WORK/fake.log" "$WINE_RUN" "$BIN/fake_usbmuxd.exe" --port "$MUX_PORT" \
  --device "7:4776:$UDID:$PHONE_PORT"
wait_port "$MUX_PORT" 60 || { echo "FAILED: the fake usbmuxd does not listen"; cat "$WORK/fake.log"; exit 1; }
wait_port "$PHONE_PORT" 60 || { echo "FAILED: the phone simulator does not listen"; cat "$WORK/phonesim.log"; exit 1; }
export USBMUXD_SOCKET_ADDRESS="127.0.0.1:$MUX_PORT"

# A device the fake does not have is not found.
if timeout 20 inetcat -u 00000000-0000000000000000 5895 </dev/null >"$WORK/none.out" 2>"$WORK/none.err"; then
  echo "FAILED: inetcat connected to a device the fake does not have"; exit 1
fi
echo "ok: an unknown UDID is not found ($(head -1 "$WORK/none.err"))"

# The framed Start (version 1, type 0x58, tag 8811, length 2, then 88 11),
# sent once the phone's Status has had time to arrive; stdin stays open
# until the phone has streamed its clip and closed.
{ sleep 1; printf '\x00\x00\x00\x01\x00\x00\x00\x58\x00\x00\x22\x6b\x00\x00\x00\x02\x88\x11'; sleep 8; } |
  timeout 30 inetcat -u "$UDID" 5895 >"$WORK/phone.out" 2>"$WORK/inetcat.err" || true

python3 - "$WORK/phone.out" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
frames = []
at = 0
while at + 16 <= len(data):
    version, ftype, tag, length = struct.unpack(">4I", data[at:at + 16])
    if version != 1 or at + 16 + length > len(data):
        break
    frames.append((ftype, data[at + 16:at + 16 + length]))
    at += 16 + length
def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        sys.exit(1)
check(len(data) > 0, "bytes arrived through the fake (%d)" % len(data))
check(len(frames) >= 3, "the stream splits into USB frames (%d)" % len(frames))
check(frames[0][1][:3] == b"\x88\x10\x08", "the first frame is the phone's Status, version 8")
start = [f for f in frames if f[0] == 0x12]
check(len(start) == 1 and len(start[0][1]) == 285, "one start information of 285 bytes")
width, height = struct.unpack("<2i", start[0][1][1:9])
check((width, height) == (320, 240), "it announces the clip's 320 x 240")
name = start[0][1][29:29 + 26].decode("utf-16-le")
check(name == "Inetcat Phone", "it carries the phone's name")
video = [f for f in frames if f[1][:1] == b"\x09"]
check(len(video) > 10, "video messages follow (%d)" % len(video))
check(at == len(data), "no bytes outside a frame")
PY
if ! grep -q "^Start" "$WORK/record.txt" 2>/dev/null; then
  echo "FAILED: the phone did not receive the framed Start"; cat "$WORK/record.txt" 2>/dev/null; exit 1
fi
echo "ok: the phone received the Start that inetcat carried"
