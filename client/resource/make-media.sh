#!/usr/bin/env bash
# Makes the pictures and sounds of the client (kept in client/resource/media,
# run again only to change them):
#   qrcode.png           the QR code of the idle screen (qrencode)
#   phone.png, computer.png, tavro.ico
#                        the idle screen's pictures and the program's icon
#                        (drawn by make_pictures.py)
#   snapshot.wav, record_start.wav, record_stop.wav
#                        the toolbar's sounds (sox)
# Needs the packages qrencode, sox and python3 (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/media"

# The link leads to the phone app's page, web::kPhoneAppPage of
# client/app/settings/web_pages.h (the QR check of tests/view reads the code
# back and compares); 4 pixels a module, a 2-module margin.
pages=../../app/settings/web_pages.h
host="$(sed -n 's/^#define TAVRO_WEB_HOST L"\([^"]*\)"$/\1/p' "$pages")"
path="$(sed -n 's/.*kPhoneAppPage = TAVRO_WEB_SERVER L"\([^"]*\)";$/\1/p' "$pages")"
[ -n "$host" ] && [ -n "$path" ] || { echo "no phone app page in $pages" >&2; exit 1; }
qrencode -l M -s 4 -m 2 -o qrcode.png "https://$host$path"

python3 ../make_pictures.py .

# A shutter: a short burst of noise, fading out.
sox -n -r 22050 -b 16 -c 1 snapshot.wav synth 0.15 whitenoise fade q 0.002 0.15 0.12 vol 0.4
# Recording starts: a rising chirp; stops: a falling one.
sox -n -r 22050 -b 16 -c 1 record_start.wav synth 0.25 sine 660-990 fade h 0.01 0.25 0.06 vol 0.5
sox -n -r 22050 -b 16 -c 1 record_stop.wav synth 0.25 sine 990-660 fade h 0.01 0.25 0.06 vol 0.5
