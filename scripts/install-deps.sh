#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libzip-dev libarchive-dev libssl-dev zlib1g-dev libdeflate-dev libsodium-dev libicu-dev libzxcvbn-dev
    googletest libgtest-dev
    qt6-base-dev qt6-declarative-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-translations-l10n qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-layouts qml6-module-qtquick-shapes qml6-module-qtquick-window
    qml6-module-qtquick-templates qml6-module-qtquick-dialogs qml6-module-qttest
    qml6-module-qtqml-workerscript
    p7zip-full zip unzip libarchive-tools tar gzip bzip2 xz-utils zstd python3 openssl strace bc
    xvfb xauth xdotool imagemagick openbox dbus-daemon dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0 python3-dbus fontconfig fonts-noto-cjk fonts-noto-color-emoji libx11-6
    g++-mingw-w64-x86-64 mingw-w64-tools wine64 desktop-file-utils shared-mime-info libglib2.0-bin
    openbox
)

missing=()
for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
