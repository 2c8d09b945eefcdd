#!/usr/bin/env bash
# The idle screen's QR code (client/resource/media/qrcode.png, made by
# client/resource/make-media.sh) leads to the phone app's page that the
# program opens itself: Debian's zbarimg reads the code, and a program built
# with the host's g++ prints web::kPhoneAppPage of web_pages.h. Skipped
# without the tools (a failure when CI is set).
#   qr-check.sh SOURCE_DIR OUT_DIR
set -euo pipefail
src="$1"; out="$2"
. "$src/tests/harness/skip.sh"
need_native_tool zbarimg zbar-tools
need_native_tool g++ g++
mkdir -p "$out"
cat >"$out/phone_app_page.cpp" <<'EOF'
#include <cstdio>
#include "client/app/settings/web_pages.h"
int main() {
  for (const wchar_t* p = web::kPhoneAppPage; *p; ++p) {
    if (*p < 0x21 || *p > 0x7e) return 1;  // an address is printable ASCII
    std::putchar(static_cast<char>(*p));
  }
  return 0;
}
EOF
g++ -std=c++17 -Wall -Wextra -Werror -I"$src" "$out/phone_app_page.cpp" -o "$out/phone_app_page"
want="$("$out/phone_app_page")" || { echo "FAILED: web::kPhoneAppPage is not a printable address"; exit 1; }
got="$(zbarimg --raw -q "$src/client/resource/media/qrcode.png" 2>/dev/null)" || true
if [ "$got" != "$want" ]; then
  echo "FAILED: the QR code leads to '$got', the program to '$want' (run client/resource/make-media.sh)"
  exit 1
fi
echo "ok: the QR code leads to $want"
