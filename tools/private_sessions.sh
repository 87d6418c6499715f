#!/bin/sh
# private_sessions.sh HOME COMMAND [ARG...]
#   Runs COMMAND, a server that starts login sessions for the user running it (the tests' and
#   examples' sshd and dropbear), so that no shell startup file of this machine runs in them:
#   in a mount namespace of its own, HOME (a directory of the caller's, outside the user's
#   home) stands in for the user's home directory, and the machine-wide startup files of sh,
#   bash and zsh read as empty. A session's shell would otherwise run the user's ~/.profile,
#   ~/.bashrc and /etc/profile, whatever they do and however long they take. COMMAND takes
#   over this process (its id is the one the caller started).
#   Without root or util-linux's unshare there is no namespace: COMMAND runs as it is, with a
#   note on stderr (an sshd whose configuration sets its sessions' HOME still keeps the user's
#   own files away).
# private_sessions.sh --check
#   Exits 0 when the namespace can be made; otherwise prints why and exits 1.
set -eu

usable() {
  if [ "$(id -u)" != 0 ]; then
    echo "private_sessions: a mount namespace needs root" >&2
    return 1
  fi
  if ! command -v unshare >/dev/null 2>&1 || ! command -v mount >/dev/null 2>&1; then
    echo "private_sessions: a mount namespace needs util-linux's unshare and mount" >&2
    return 1
  fi
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "private_sessions: unshare could not make a mount namespace here" >&2
    return 1
  fi
}

if [ "${1:-}" = "--check" ]; then
  usable
  exit
fi
if [ $# -lt 2 ]; then
  echo "usage: private_sessions.sh HOME COMMAND [ARG...] | --check" >&2
  exit 2
fi
home="$1"
shift
if ! usable; then
  echo "private_sessions: $1 runs without a home of its own" >&2
  exec "$@"
fi
user_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
# The files a login or non-login shell of sh, bash or zsh reads before the user's own, and
# the one sshd runs at the start of every session.
exec unshare --mount --propagation private -- sh -ec '
  home="$1" user_home="$2"
  shift 2
  mount --bind "$home" "$user_home"
  for f in /etc/profile /etc/bash.bashrc /etc/bash.bash_logout /etc/ssh/sshrc \
           /etc/zsh/zshenv /etc/zsh/zprofile /etc/zsh/zshrc /etc/zsh/zlogin /etc/zsh/zlogout; do
    if [ -f "$f" ]; then mount --bind /dev/null "$f"; fi
  done
  exec "$@"' private_sessions "$home" "$user_home" "$@"
