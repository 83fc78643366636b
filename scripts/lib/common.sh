# Shared by the scripts: the repository root, and the Debian packages that
# building and testing need.
TICKWISE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# perl and libreadline-dev are for building full EPICS Bases in the lane,
# git for the lane's copies of the module; clang and libclang-rt-dev (its
# sanitizer and libFuzzer runtimes) for the clang lane and the fuzzers;
# libtirpc-dev for asyn's RPC client, built in the lane.
TICKWISE_PACKAGES=(cmake make g++ binutils pkg-config libcom-dev libgtest-dev libbenchmark-dev python3
  perl libreadline-dev git clang libclang-rt-dev libtirpc-dev)

# Installs missing packages when run as root; otherwise prints the install
# line and fails.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${TICKWISE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# How many compilers to run at once: TICKWISE_JOBS, or one per core.
tickwise_jobs() {
  echo "${TICKWISE_JOBS:-$(nproc)}"
}

# configure_and_build BUILD_DIR [CMAKE_ARGS...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$TICKWISE_ROOT" -B "$dir" "$@"
  cmake --build "$dir" -j "$(tickwise_jobs)"
}
