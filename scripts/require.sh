# Checks for the tools and libraries the build and the tests need, and says how to install what
# is missing. "require_tools build" checks only what the build needs.
require_tools() {
  local missing=() packages=()
  need() { command -v "$1" >/dev/null 2>&1 || { missing+=("$1"); packages+=("$2"); }; }
  need cmake cmake
  need g++ g++
  need iconv libc-bin
  [ -e /usr/include/term.h ] || { missing+=("terminfo headers"); packages+=(libncurses-dev); }
  if [ "${1:-}" != build ]; then
    [ -e /usr/include/gtest/gtest.h ] || { missing+=("GoogleTest"); packages+=(libgtest-dev); }
    need groff groff
    need man man-db
    if ! command -v tmux >/dev/null 2>&1; then
      # The terminal tests run the programs in a real terminal under tmux: install it when we can.
      if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "tmux is missing: installing it with apt-get" >&2
        apt-get install -y tmux >/dev/null 2>&1 || { apt-get update >/dev/null 2>&1 && apt-get install -y tmux >/dev/null 2>&1; } || true
      fi
      need tmux tmux
    fi
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing: ${missing[*]}" >&2
    echo "install with: sudo apt-get install ${packages[*]}" >&2
    exit 1
  fi
}
