#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (run as root). Skips apt when all is there.
set -euo pipefail
# A font is needed even offscreen: a bare machine has none, and widgets would measure empty text.
# qt5keychain-dev reaches the desktop keyring; libsecret-1-0 is what it speaks to the Secret Service through.
# dbus-daemon and gnome-keyring give the keyring test a Secret Service of its own; clang-format, the format check.
# Qt's SVG and further image plugins, as desktops have them, so that the thumbnail tests run their SVG, ICNS,
# TIFF and WebP rows. openbox is the window manager of the tests that need one on the virtual X server.
# qttranslations5-l10n holds Qt's own texts (file chooser, message box buttons) in Russian.
packages=(cmake g++ make qtbase5-dev qtbase5-dev-tools libsqlite3-dev libssl-dev zlib1g-dev fonts-dejavu-core
          xvfb xauth qt5keychain-dev libsecret-1-0 dbus-daemon gnome-keyring clang-format libqt5svg5
          qt5-image-formats-plugins openbox qttranslations5-l10n)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
