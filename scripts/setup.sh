# SPDX-License-Identifier: GPL-3.0-or-later
# Shared set-up of scripts/run and scripts/test: installs the Debian packages
# that are missing, in one apt-get line, and nothing when all are present.
# Sourced, not run.

VIRELLO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running the program needs.
VIRELLO_BUILD_PACKAGES=(
  qt6-base-dev qt6-base-private-dev libx11-dev librtmidi-dev libfluidsynth-dev libjack-jackd2-dev libaubio-dev libpulse-dev
  libspeexdsp-dev
  fluid-soundfont-gm qt6-translations-l10n
  fonts-liberation2 cmake ninja-build g++ pkg-config
)
# What the test suite needs on top: the test libraries, an X server and a
# Wayland compositor, the two sound servers of users' desktops (PulseAudio, and
# PipeWire with its session manager and bus), a JACK server, ALSA's PulseAudio
# plugin (an ALSA device the tests can take away), ways to type into
# real windows and keyboard layouts to switch, Debian's package checker, and the
# two programs the start-up benchmark (built with the suite) measures ours beside.
VIRELLO_TEST_PACKAGES=(
  libgtest-dev libbenchmark-dev libfftw3-dev ccache xvfb xauth desktop-file-utils appstream dpkg-dev lintian
  pulseaudio pulseaudio-utils libasound2-plugins jackd2 xdotool x11-apps x11-xkb-utils
  pipewire pipewire-pulse wireplumber dbus-daemon at-spi2-core
  sway wtype qt6-wayland qsynth vmpk
  swh-plugins ladspa-sdk
)

virello_missing_packages() {
  local pkg
  for pkg in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)" != "install ok installed" ]; then
      printf '%s\n' "$pkg"
    fi
  done
}

virello_install() {
  local missing
  mapfile -t missing < <(virello_missing_packages "$@")
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "virello: servono i pacchetti ${missing[*]} ma sudo manca" >&2; return 1; }
    sudo=(sudo)
  fi
  echo "virello: installo ${missing[*]}"
  # jackd2 asks whether to allow real-time priority; answer for it so nothing waits for a keyboard.
  echo 'jackd2 jackd/tweak_rt_limits boolean false' | "${sudo[@]}" debconf-set-selections
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# A compiler cache, where one is installed: the suite builds the program three
# times (plain, ThreadSanitizer, AddressSanitizer), and again in every clone.
VIRELLO_CMAKE_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$VIRELLO_ROOT}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
  VIRELLO_CMAKE_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

virello_configure_and_build() {
  local dir="$1"; shift
  cmake -G Ninja -S "$VIRELLO_ROOT" -B "$dir" "${VIRELLO_CMAKE_LAUNCHER[@]}" "$@" >/dev/null
  cmake --build "$dir"
}
