#!/usr/bin/env bash
# The Debian packages as a user meets them. Builds them with the README's
# package command, has lintian check them (any tag it reports, of any level,
# fails the test), checks what each holds and says of itself, installs them
# with apt-get, builds a host against them with find_package and one with
# pkg-config, runs both and qxlog and checks the files they wrote, then
# removes the packages again; the removal also runs when a step fails.
# Installs system packages: for CI (root) and disposable machines only.
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(libqxcommon5 libqxcommon-dev qxlog)
version=5.0.0.1
for p in "${packages[@]}"; do
  if dpkg -s "$p" >/dev/null 2>&1; then
    echo "$p is installed already; this test installs and removes its own, so remove it first" >&2
    exit 1
  fi
done
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$triplet

fail() {
  echo "package test: $*" >&2
  exit 1
}

package_command=$(sed -n '/<!-- package-command -->/{n;n;p;}' README.md)
[ -n "$package_command" ] || fail "README.md has no package command after its marker"
echo "== README package command: $package_command"
rm -f build/deb/*.deb
bash -c "$package_command"

work=$(mktemp -d)
installed=false
remove_packages() {
  if $installed; then
    echo "== removing ${packages[*]}"
    dpkg --purge "${packages[@]}" >/dev/null || echo "package test: dpkg --purge failed" >&2
  fi
  rm -rf "$work"
}
trap remove_packages EXIT

# ---- What the packages hold and say -----------------------------------------
deb() { echo "build/deb/$1_${version}_$(dpkg --print-architecture).deb"; }
# Files and links of a package, one path a line (./usr/...), no directories.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
for p in "${packages[@]}"; do
  [ -f "$(deb "$p")" ] || fail "no package $(deb "$p")"
  [ "$(dpkg-deb -f "$(deb "$p")" Package)" = "$p" ] || fail "$(deb "$p") is not named $p"
  [ "$(dpkg-deb -f "$(deb "$p")" Version)" = "$version" ] || fail "$p is not version $version"
done

# lintian, as Debian checks its own packages, with every level of tag shown
# and none overridden: a tag of any level fails the test.
echo "== lintian"
lintian --no-override --display-level '>=pedantic' --fail-on error,warning,info,pedantic \
  "$(deb libqxcommon5)" "$(deb libqxcommon-dev)" "$(deb qxlog)" ||
  fail "lintian reports the tags above"

docs() { printf '%s\n' "./usr/share/doc/$1/changelog.gz" "./usr/share/doc/$1/copyright"; }
expected_runtime=$( (printf '%s\n' ".$libdir/libqxcommon.so.5" ".$libdir/libqxcommon.so.5.0.0"
  docs libqxcommon5) | sort)
[ "$(contents "$(deb libqxcommon5)")" = "$expected_runtime" ] ||
  fail "libqxcommon5 holds $(contents "$(deb libqxcommon5)" | tr '\n' ' '), not the library alone"
expected_dev=$(printf '%s\n' ./usr/include/qxcommon.h ./usr/include/qxcommon.hpp \
  ".$libdir/cmake/qxcommon/qxcommonConfig.cmake" \
  ".$libdir/cmake/qxcommon/qxcommonConfigVersion.cmake" \
  ".$libdir/cmake/qxcommon/qxcommonTargets-relwithdebinfo.cmake" \
  ".$libdir/cmake/qxcommon/qxcommonTargets.cmake" \
  ".$libdir/libqxcommon.so" ".$libdir/pkgconfig/qxcommon.pc" "$(docs libqxcommon-dev)" | sort)
[ "$(contents "$(deb libqxcommon-dev)")" = "$expected_dev" ] ||
  fail "libqxcommon-dev holds $(contents "$(deb libqxcommon-dev)" | tr '\n' ' ')"
for f in ./usr/bin/qxlog ./usr/share/man/man1/qxlog.1.gz $(docs qxlog); do
  contents "$(deb qxlog)" | grep -qxF "$f" || fail "qxlog holds no $f"
done
# The three packages' copyright files and changelogs are the same files, as
# Multi-Arch: same asks of the library's packages on every architecture.
mkdir "$work/docs"
for p in "${packages[@]}"; do dpkg-deb -x "$(deb "$p")" "$work/docs/$p"; done
for p in libqxcommon5 libqxcommon-dev; do
  for f in copyright changelog.gz; do
    cmp "$work/docs/$p/usr/share/doc/$p/$f" "$work/docs/qxlog/usr/share/doc/qxlog/$f" ||
      fail "$p's $f differs from qxlog's"
  done
done
zcat "$work/docs/qxlog/usr/share/doc/qxlog/changelog.gz" | head -1 | grep -qF "qxcommon ($version) " ||
  fail "the changelog's first entry is not of version $version"

# Every file the build installs is in exactly one package.
DESTDIR="$work/all" cmake --install build/deb >/dev/null
(cd "$work/all" && find . ! -type d | sort) >"$work/installed"
for p in "${packages[@]}"; do contents "$(deb "$p")"; done | sort >"$work/packaged"
if ! diff -u "$work/installed" "$work/packaged"; then
  fail "the packages do not hold exactly what the build installs (- not packaged, + packaged twice or more)"
fi

for p in libqxcommon5 libqxcommon-dev; do
  [ "$(dpkg-deb -f "$(deb "$p")" Multi-Arch)" = same ] || fail "$p is not Multi-Arch: same"
done
# ldconfig runs by its trigger alone, and the symbols file names exactly the
# library's exports.
mkdir "$work/control"
dpkg-deb -e "$(deb libqxcommon5)" "$work/control"
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "libqxcommon5 has no ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "libqxcommon5 has a $script script"
done
exported=$(objdump -T "$work/docs/libqxcommon5$libdir/libqxcommon.so.5" |
  awk '$2 == "g" && $(NF - 1) == "QXCOMMON_5" { print $NF "@QXCOMMON_5" }' | sort)
listed=$(awk '/^ / { print $1 }' "$work/control/symbols" | sort)
[ "$exported" = "$listed" ] ||
  fail "the symbols file lists $(echo $listed), the library exports $(echo $exported)"
[ "$(echo "$exported" | grep -vc '^QXCOMMON_5@')" -eq 9 ] ||
  fail "the library exports $(echo $exported), not the nine functions"

dpkg-deb -f "$(deb libqxcommon5)" Depends | grep -q 'libc6 (>= ' ||
  fail "libqxcommon5 has no computed dependency on libc6"
dpkg-deb -f "$(deb libqxcommon-dev)" Depends | grep -qF "libqxcommon5 (= $version)" ||
  fail "libqxcommon-dev does not depend on libqxcommon5 $version"
dpkg-deb -f "$(deb qxlog)" Depends | grep -qF "libqxcommon5 (>= $version), libqxcommon5 (<< 5.1)" ||
  fail "qxlog does not depend on the libqxcommon5 versions that accept it"
dpkg-deb -f "$(deb qxlog)" Depends | grep -q 'libc6 (>= ' || fail "qxlog has no computed dependency on libc6"
mkdir "$work/runtime"
dpkg-deb -x "$(deb libqxcommon5)" "$work/runtime"
file -L "$work/runtime$libdir/libqxcommon.so.5" | grep -q ', stripped' ||
  fail "the library in libqxcommon5 is not stripped"

# ---- Installed as a user installs them --------------------------------------
echo "== installing ${packages[*]}"
installed=true
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "./$(deb libqxcommon5)" "./$(deb libqxcommon-dev)" "./$(deb qxlog)" >/dev/null
# Where /lib is /usr/lib, the cache and ldd may name either; both are the
# same file.
same_file() { [ "$(readlink -f "$1")" = "$(readlink -f "$2")" ]; }
cached=$(ldconfig -p | awk '$1 == "libqxcommon.so.5" { print $NF }')
same_file "$cached" "$libdir/libqxcommon.so.5" ||
  fail "the dynamic linker's cache does not know $libdir/libqxcommon.so.5 (it names \"$cached\")"

# The entry a consumer wrote below DIR, without its stamp.
entry_of() {
  local files=("$1"/nested/logs/consumer_*.log)
  [ "${#files[@]}" -eq 1 ] && [ -f "${files[0]}" ] || fail "no one log file below $1: ${files[*]}"
  sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} //' "${files[0]}"
}
uses_installed_library() {
  local loaded
  loaded=$(ldd "$1" | awk '$1 == "libqxcommon.so.5" { print $3 }')
  same_file "$loaded" "$libdir/libqxcommon.so.5" ||
    fail "$1 does not load $libdir/libqxcommon.so.5 but \"$loaded\""
}

echo "== a consumer built with find_package(qxcommon)"
cmake -S tests/package/consumer -B "$work/cmake-build" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build "$work/cmake-build" >/dev/null
uses_installed_library "$work/cmake-build/consumer"
printed=$("$work/cmake-build/consumer" "$work/cmake-run")
grep -qF "FileVersion:     5, 0, 0, 1" <<<"$printed" ||
  fail "the find_package consumer printed no version text: $printed"
[ "$(entry_of "$work/cmake-run")" = "[INF] built with cmake" ] ||
  fail "the find_package consumer's file holds: $(entry_of "$work/cmake-run")"

# A package of that host would depend on the versions of the library that
# accept it: dpkg-shlibdeps reads them from the installed library's shlibs.
mkdir -p "$work/shlibdeps/debian"
: >"$work/shlibdeps/debian/control"
shlibdeps=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "$work/cmake-build/consumer" 2>/dev/null)
grep -qF "libqxcommon5 (>= $version), libqxcommon5 (<< 5.1)" <<<"$shlibdeps" ||
  fail "dpkg-shlibdeps gives the consumer: $shlibdeps"

echo "== a consumer built with pkg-config"
# The .pc file names /usr as it is, so pkg-config leaves out the system's
# directories, as for Debian's own files.
[ "$(pkg-config --variable=prefix qxcommon)" = /usr ] ||
  fail "qxcommon.pc's prefix is $(pkg-config --variable=prefix qxcommon)"
[ "$(pkg-config --cflags --libs qxcommon | xargs)" = "-lqxcommon" ] ||
  fail "pkg-config answers \"$(pkg-config --cflags --libs qxcommon)\", not -lqxcommon alone"
# shellcheck disable=SC2046 # pkg-config's answer is split into its flags
g++ -std=c++17 -Wall -Wextra -Werror tests/package/consumer/consumer.cpp \
  -o "$work/consumer-pc" $(pkg-config --cflags --libs qxcommon)
uses_installed_library "$work/consumer-pc"
"$work/consumer-pc" "$work/pc-run" >/dev/null
[ "$(entry_of "$work/pc-run")" = "[INF] built with pkg-config" ] ||
  fail "the pkg-config consumer's file holds: $(entry_of "$work/pc-run")"

echo "== qxlog"
uses_installed_library /usr/bin/qxlog
printf 'one\ntwo\n' | qxlog pipe -d "$work/qxlog" -n tool -m none
[ "$(sed -E 's/^[0-9-]{10} [0-9:]{8} //' "$work"/qxlog/tool_*.log | tr '\n' ' ')" = "one two " ] ||
  fail "qxlog pipe wrote: $(cat "$work"/qxlog/tool_*.log)"

# ---- Removed again ----------------------------------------------------------
installed=false
echo "== removing ${packages[*]}"
dpkg --purge "${packages[@]}" >/dev/null
for p in "${packages[@]}"; do
  if dpkg -s "$p" >/dev/null 2>&1; then fail "$p is still installed"; fi
done
for f in /usr/include/qxcommon.h /usr/bin/qxlog "$libdir/libqxcommon.so.5" "$libdir/cmake/qxcommon"; do
  [ ! -e "$f" ] || fail "$f is left after the removal"
done
if ldconfig -p | grep -q libqxcommon.so.5; then
  fail "the dynamic linker's cache still lists libqxcommon.so.5"
fi
echo "package test: the three packages build, install, serve both consumers and qxlog, and go"
