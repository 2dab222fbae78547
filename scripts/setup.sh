#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian/Ubuntu).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
while read -r pkg probe; do
  [ -z "$pkg" ] || [ "${pkg#\#}" != "$pkg" ] && continue
  if ! eval "$probe" >/dev/null 2>&1; then missing+=("$pkg"); fi
done < "$here/packages.txt"
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq </dev/null
  $sudo apt-get install -y -qq "${missing[@]}" </dev/null
fi
