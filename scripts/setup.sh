# Shared set-up of scripts/run and scripts/test: installs the Debian packages
# that are missing, in one apt-get line, and nothing when all are present.
# Sourced, not run.

VIRELLO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What building and running the program needs.
VIRELLO_BUILD_PACKAGES=(
  qt6-base-dev librtmidi-dev libfluidsynth-dev libjack-jackd2-dev fluid-soundfont-gm
  fonts-liberation2 cmake ninja-build g++ pkg-config
)
# What the test suite needs on top: the test libraries, a display server, a
# sound server, a JACK server and a way to type into real windows; and the two
# programs the start-up benchmark (built with the suite) measures ours beside.
VIRELLO_TEST_PACKAGES=(
  libgtest-dev libbenchmark-dev libfftw3-dev xvfb xauth desktop-file-utils appstream dpkg-dev
  pulseaudio pulseaudio-utils jackd2 xdotool x11-apps qsynth vmpk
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

virello_configure_and_build() {
  local dir="$1"; shift
  cmake -G Ninja -S "$VIRELLO_ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir"
}
