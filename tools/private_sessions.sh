#!/bin/sh
# private_sessions.sh [--home HOME] COMMAND [ARG...]
#   Runs COMMAND, a server that starts login sessions for the user running it (the tests' and
#   examples' sshd and dropbear), so that no shell startup file of this machine runs in them:
#   in a mount namespace of its own, the user's startup files (~/.profile, ~/.bashrc, ...,
#   ~/.ssh/rc) and the machine-wide ones of sh, bash and zsh read as empty. A session's shell
#   would otherwise run them, whatever they do and however long they take. The rest of the
#   user's home stays as it is, so a checkout or temporary folder inside it is still seen.
#   With --home, HOME (a directory of the caller's, outside the user's home) is mounted over
#   the user's home instead, for a server that reads its keys only from there (dropbear).
#   COMMAND takes over this process (its id is the one the caller started).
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
home=""
if [ "${1:-}" = "--home" ]; then
  home="${2:?--home needs a directory}"
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: private_sessions.sh [--home HOME] COMMAND [ARG...] | --check" >&2
  exit 2
fi
if ! usable; then
  echo "private_sessions: $1 runs with this machine's shell startup files" >&2
  exec "$@"
fi
user_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
# The files a login or non-login shell of sh, bash or zsh reads, and the ones sshd runs at the
# start of every session.
exec unshare --mount --propagation private -- sh -ec '
  home="$1" user_home="$2"
  shift 2
  if [ -n "$home" ]; then mount --bind "$home" "$user_home"; fi
  for f in /etc/profile /etc/bash.bashrc /etc/bash.bash_logout /etc/ssh/sshrc \
           /etc/zsh/zshenv /etc/zsh/zprofile /etc/zsh/zshrc /etc/zsh/zlogin /etc/zsh/zlogout \
           "$user_home/.profile" "$user_home/.bashrc" "$user_home/.bash_profile" \
           "$user_home/.bash_login" "$user_home/.bash_logout" "$user_home/.zshenv" \
           "$user_home/.zprofile" "$user_home/.zshrc" "$user_home/.zlogin" \
           "$user_home/.zlogout" "$user_home/.ssh/rc"; do
    if [ -f "$f" ]; then mount --bind /dev/null "$f"; fi
  done
  exec "$@"' private_sessions "$home" "$user_home" "$@"
