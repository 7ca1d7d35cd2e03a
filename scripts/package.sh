#!/usr/bin/env bash
# Builds the Debian package of updatetool, updatetool-cli, updatepack and phonesim from a build tree
# (configured and built first when it is not there) and prints its path.
#   scripts/package.sh [BUILD_DIR]     (default: build; the package goes to BUILD_DIR/package/)
# The package's files are installed into BUILD_DIR/package/root and stripped; its control fields come
# from the build tree (packaging/debian/control.in with the project's version), the library
# dependencies from dpkg-shlibdeps. With SOURCE_DATE_EPOCH (else the commit's date when the sources are
# a git checkout) every member of the package carries that time, so that the same build gives the same
# package.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build}"

if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --parallel "$(nproc)"
else
  scripts/build.sh "$build"
fi
build="$(cd "$build" && pwd)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
  export SOURCE_DATE_EPOCH
fi

out="$build/package"
stage="$out/root"
rm -rf "$out"
mkdir -p "$stage/DEBIAN"
DESTDIR="$stage" cmake --install "$build" --prefix /usr > "$out/install.log"
# As Debian's own packages are: programs stripped of symbols, debug information and comment sections;
# files rw-r--r--, programs and folders rwxr-xr-x, whatever the umask of the build.
for program in "$stage"/usr/bin/*; do
  strip --remove-section=.comment --remove-section=.note "$program"
done
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*

version="$(sed -n 's/^Version: //p' "$build/packaging/control")"
changelog_version="$(sed -n '1s/^updatetool (\([^)]*\)).*/\1/p' packaging/debian/changelog)"
if [ "$changelog_version" != "$version" ]; then
  echo "package: packaging/debian/changelog starts with version $changelog_version, the project is $version:" \
       "add its entry" >&2
  exit 1
fi
architecture="$(dpkg --print-architecture)"

# The library dependencies of the programs (dpkg-shlibdeps reads a source package's control file).
mkdir -p "$out/shlibdeps/debian"
printf 'Source: updatetool\n\nPackage: updatetool\nArchitecture: any\n' > "$out/shlibdeps/debian/control"
depends="$(cd "$out/shlibdeps" && dpkg-shlibdeps -O "$stage"/usr/bin/* 2> shlibdeps.log | sed -n 's/^shlibs:Depends=//p')" ||
  { cat "$out/shlibdeps/shlibdeps.log" >&2; exit 1; }
installed_size="$(du -s -k --apparent-size "$stage/usr" | cut -f1)"
{
  sed -n '/^Package:/,/^Priority:/p' "$build/packaging/control"
  echo "Architecture: $architecture"
  echo "Installed-Size: $installed_size"
  echo "Depends: $depends"
  sed -n '/^Description:/,$p' "$build/packaging/control"
} > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

# dpkg-deb sorts the members and, with SOURCE_DATE_EPOCH, dates them all at that time.
deb="$out/updatetool_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > "$out/dpkg-deb.log"
echo "$deb"
