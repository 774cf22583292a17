#!/usr/bin/env bash
# Copies the package sources (the files git tracks or would track, none of
# the ignored build output or caches) into DEST, for builds with private
# flags that must not leave objects in the checkout.
set -euo pipefail
dest=$1
cd "$(dirname "$0")/.."
mkdir -p "$dest"
git ls-files --cached --others --exclude-standard -z |
  tar --null -cf - -T - | tar -xf - -C "$dest"
