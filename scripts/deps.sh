#!/usr/bin/env bash
# Installs what the build (and, with --test, the tests; with --smsc, the
# SMSC simulator of scripts/run.sh) need, quietly and only when it is
# missing. Debian 12.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

build_pkgs=(build-essential cmake ninja-build ccache pkg-config libssl-dev libsqlite3-dev)
# The outside programs the MMSC's content adaptation starts: ImageMagick, and
# SoX with its AMR-NB format (the module in libsox-fmt-base, the codec in
# opencore's libopencore-amrnb0).
media_pkgs=(imagemagick sox libsox-fmt-base libopencore-amrnb0)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev python3 curl openssl nodejs npm clang)

want=("${build_pkgs[@]}" "${media_pkgs[@]}")
if [[ "${1:-}" == "--smsc" ]]; then
  # The simulator is a node script on the npm package "smpp": node and npm
  # only, not the test toolchain.
  want+=(nodejs npm)
elif [[ "${1:-}" == "--test" ]]; then
  want+=("${test_pkgs[@]}")
  [[ -f "$here/tests/peers/apt-packages.txt" ]] && \
    mapfile -t -O "${#want[@]}" want < <(grep -v '^\s*#' "$here/tests/peers/apt-packages.txt" | sed '/^\s*$/d')
fi

missing=()
for p in "${want[@]}"; do
  # A tool that is on PATH from elsewhere (node, npm, python3) counts as there.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm|python3|curl|openssl) command -v "$p" >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  # Kannel's, lighttpd's, Apache's, nginx's, postfix's and dovecot's packages would start their daemons: a
  # policy-rc.d that refuses service starts is in place while they install
  # (unless one already is). The tests run these servers as plain programs.
  policy=/usr/sbin/policy-rc.d
  added_policy=0
  if [[ ( " ${missing[*]} " == *" kannel"* || " ${missing[*]} " == *" lighttpd"* || " ${missing[*]} " == *" apache2"* ||
          " ${missing[*]} " == *" postfix "* || " ${missing[*]} " == *" dovecot"* || " ${missing[*]} " == *" nginx"* ) &&
        ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    added_policy=1
  fi
  # Postfix (its smtp-sink and smtp-source are the mail benchmark's peers)
  # asks for a mail configuration: none, so it never waits and sends nothing.
  if [[ " ${missing[*]} " == *" postfix "* ]]; then
    echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
  fi
  # tshark's package asks whether non-root users may capture: answer no
  # beforehand, so the install never waits for a question.
  if [[ " ${missing[*]} " == *" tshark "* ]]; then
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
  fi
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [[ $added_policy -eq 1 ]]; then $sudo rm -f "$policy"; fi
fi

# npm peers of the end-to-end tests (and the simulator), pinned by their
# lock file.
if [[ ( "${1:-}" == "--test" || "${1:-}" == "--smsc" ) && -f "$here/tests/peers/package.json" ]]; then
  if [[ ! -d "$here/tests/peers/node_modules" || "$here/tests/peers/package-lock.json" -nt "$here/tests/peers/node_modules" ]]; then
    (cd "$here/tests/peers" && npm ci --silent --no-audit --no-fund >/dev/null && touch node_modules)
  fi
fi
