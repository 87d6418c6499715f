#!/usr/bin/env bash
# Installs every package the build, the tests, the sanitizer and the fuzz stages need, once,
# so that stages run side by side do not race for the package manager.
source "$(dirname "$0")/common.sh"

# Peers that conflict with another peer as Debian packages run from their packages unpacked
# (not installed) under $VARNOK_PEERS_DIR/<name> (/var/cache/varnok by default, tools/common.sh):
#   unpack_debs DEST PACKAGE...   (warns and goes on when a download fails: those tests skip)
unpack_debs() {
  local dest="$1"
  shift
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  local tmp
  tmp="$(mktemp -d)"
  # A machine whose package lists were never fetched knows no package to download yet.
  if ! (cd "$tmp" && apt-get download "$@" >/dev/null 2>&1) &&
    ! { $sudo apt-get update -qq && (cd "$tmp" && apt-get download "$@" >/dev/null); }; then
    echo "packages.sh: could not download $*; the tests of these peers will skip" >&2
    rm -rf "$tmp"
    return 0
  fi
  $sudo mkdir -p "$dest"
  for deb in "$tmp"/*.deb; do $sudo dpkg-deb -x "$deb" "$dest"; done
  rm -rf "$tmp"
}

# cyrus-imapd and dovecot-imapd conflict as Debian packages: the IMAP tests run Cyrus from its
# packages unpacked under $VARNOK_PEERS_DIR/cyrus (tests/interop/imap_peers.py); the libraries
# it loads and saslpasswd2 for its users are installed as usual.
unpack_cyrus() {
  local dest="$VARNOK_PEERS_DIR/cyrus"
  [ -x "$dest/usr/lib/cyrus/bin/master" ] && return 0
  install_packages libclamav12 libcom-err2 libical3 libicu72 libjansson4 libkrb5-3 \
    libldap-2.5-0 libpcre3 libpq5 libsasl2-2 libsasl2-modules libsqlite3-0 libssl3 libwrap0 \
    libxapian30 libxml2 libzephyr4 zlib1g sasl2-bin
  unpack_debs "$dest" cyrus-imapd cyrus-common
}
unpack_cyrus
mapfile -t TEST_PACKAGES < <(cat "$ROOT"/tools/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

# proftpd, pure-ftpd and vsftpd conflict as Debian packages: the FTP tests run proftpd and
# pure-ftpd from their packages unpacked under $VARNOK_PEERS_DIR/proftpd (with mod_proxy, a
# forward FTP proxy for the proxy-login tests) and $VARNOK_PEERS_DIR/pure-ftpd; the libraries
# they load are installed.
unpack_proftpd() {
  local dest="$VARNOK_PEERS_DIR/proftpd"
  [ -x "$dest/usr/sbin/proftpd" ] && [ -e "$dest/usr/lib/proftpd/mod_proxy.so" ] && return 0
  install_packages libpcre2-posix3 libhiredis0.14 libmemcached11 libmemcachedutil2 \
    libsodium23 libsqlite3-0
  unpack_debs "$dest" proftpd-core proftpd-mod-crypto proftpd-mod-proxy
}
unpack_pureftpd() {
  local dest="$VARNOK_PEERS_DIR/pure-ftpd"
  [ -x "$dest/usr/sbin/pure-ftpd" ] && return 0
  install_packages libcap2 libcrypt1 libpam0g libsodium23 libssl3
  unpack_debs "$dest" pure-ftpd
}
unpack_proftpd
unpack_pureftpd
