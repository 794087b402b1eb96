#!/usr/bin/env bash
# Installs every build and test dependency that is missing. Safe to run again.
set -euo pipefail

# With --bench, also the programs that benchmarks compare against.

packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libx11-dev libxext-dev libxtst-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libcurl4-gnutls-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libmp3lame-dev libopusfile-dev libsndfile1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev clang-format
    libebur128-dev libsamplerate0-dev libsoxr-dev libqm-dsp-dev
    xvfb xauth jackd2 fonts-nanum xdotool imagemagick locales openbox x11-utils
    espeak-ng sox opus-tools lame mpg123 mp3val vorbis-tools flac tesseract-ocr
    python3-numpy python3-scipy
    strace gdb
)

if [ "${1:-}" = "--bench" ]; then
    packages+=(ffmpeg aubio-tools fluidsynth fluid-soundfont-gm)
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # jackd2 asks about real-time priority; keep the default.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections || true
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests need a locale that writes numbers with a decimal comma.
if ! locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
    echo "Generating the de_DE.UTF-8 locale"
    if grep -qE '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
        $SUDO sed -i -E 's/^# *(de_DE\.UTF-8 UTF-8)/\1/' /etc/locale.gen
    elif ! grep -qE '^de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
        echo "de_DE.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    $SUDO locale-gen
fi
