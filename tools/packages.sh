#!/usr/bin/env bash
# Installs every package the build, the tests, the sanitizer and the fuzz stages need, once,
# so that stages run side by side do not race for the package manager.
source "$(dirname "$0")/common.sh"
mapfile -t TEST_PACKAGES < <(cat "$ROOT"/tools/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

# proftpd and vsftpd conflict as Debian packages: the FTP tests run proftpd from its packages
# unpacked (not installed) under /var/cache/varnok/proftpd; the libraries it loads are installed.
unpack_proftpd() {
  local dest=/var/cache/varnok/proftpd
  [ -x "$dest/usr/sbin/proftpd" ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  install_packages libpcre2-posix3 libhiredis0.14 libmemcached11 libmemcachedutil2
  local tmp
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get download proftpd-core proftpd-mod-crypto >/dev/null) || { rm -rf "$tmp"; return 0; }
  $sudo mkdir -p "$dest"
  for deb in "$tmp"/*.deb; do $sudo dpkg-deb -x "$deb" "$dest"; done
  rm -rf "$tmp"
}
unpack_proftpd
