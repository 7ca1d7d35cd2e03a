#!/usr/bin/env bash
# Builds the Debian packages from a build tree (configured and built first when it is not there) and
# prints their paths, the window's package last:
#   updatetool-cli   updatetool-cli, updatepack and phonesim, the udev rule, the README and the example
#                    package: no window libraries, for servers and build machines
#   updatetool       the wizard window (with its menu entry), which depends on updatetool-cli
#   scripts/package.sh [BUILD_DIR]     (default: build; the packages go to BUILD_DIR/package/)
# Each package's files are installed (its CMake install component) into BUILD_DIR/package/NAME and
# stripped; its control fields come from the build tree (packaging/debian/control.in with the project's
# version), the library dependencies from dpkg-shlibdeps. With SOURCE_DATE_EPOCH (else the commit's date
# when the sources are a git checkout) every member is dated at that time, however old its source file,
# so that the same build gives the same packages.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build}"

# The build's own output goes to standard error: standard output is the packages' paths.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --parallel "$(nproc)" >&2
else
  scripts/build.sh "$build" >&2
fi
build="$(cd "$build" && pwd)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse --git-dir > /dev/null 2>&1; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
  export SOURCE_DATE_EPOCH
fi
version="$(sed -n 's/^Version: //p' "$build/packaging/control" | head -n 1)"
changelog_version="$(sed -n '1s/^updatetool (\([^)]*\)).*/\1/p' packaging/debian/changelog)"
if [ "$changelog_version" != "$version" ]; then
  echo "package: packaging/debian/changelog starts with version $changelog_version, the project is $version:" \
       "add its entry" >&2
  exit 1
fi
architecture="$(dpkg --print-architecture)"
out="$build/package"
rm -rf "$out"
mkdir -p "$out"

# package NAME COMPONENT [DEPENDS]: the package NAME of the install component COMPONENT.
package() {
  local name="$1" component="$2" extra="${3:-}"
  local stage="$out/$name"
  mkdir -p "$stage/DEBIAN"
  DESTDIR="$stage" cmake --install "$build" --prefix /usr --component "$component" >> "$out/install.log"
  # As Debian's own packages are: programs stripped of symbols, debug information and comment sections;
  # files rw-r--r--, programs and folders rwxr-xr-x, whatever the umask of the build.
  local programs=("$stage"/usr/bin/*)
  strip --remove-section=.comment --remove-section=.note "${programs[@]}"
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "${programs[@]}"
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  fi

  # The library dependencies of the programs (dpkg-shlibdeps reads a source package's control file).
  local shlibdeps="$out/shlibdeps-$name"
  mkdir -p "$shlibdeps/debian"
  printf 'Source: updatetool\n\nPackage: %s\nArchitecture: any\n' "$name" > "$shlibdeps/debian/control"
  local depends
  depends="$(cd "$shlibdeps" && dpkg-shlibdeps -O "${programs[@]}" 2> shlibdeps.log | sed -n 's/^shlibs:Depends=//p')" ||
    { cat "$shlibdeps/shlibdeps.log" >&2; exit 1; }
  local fields
  fields="$(awk -v name="$name" 'BEGIN { RS = ""; ORS = "\n" } $0 ~ "^Package: " name "\n" { print }' \
            "$build/packaging/control")"
  {
    sed -n '/^Package:/,/^Priority:/p' <<< "$fields"
    echo "Architecture: $architecture"
    echo "Installed-Size: $(du -s -k --apparent-size "$stage/usr" | cut -f1)"
    echo "Depends: $depends${extra:+, $extra}"
    sed -n '/^Description:/,$p' <<< "$fields"
  } > "$stage/DEBIAN/control"
  (cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$stage/DEBIAN/md5sums"
  chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

  # dpkg-deb sorts the members and, with SOURCE_DATE_EPOCH, dates them all at that time.
  local deb="$out/${name}_${version}_${architecture}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >> "$out/dpkg-deb.log"
  echo "$deb"
}

package updatetool-cli updatetool-cli
if grep -q '^UPDATETOOL_GUI:BOOL=ON' "$build/CMakeCache.txt"; then
  package updatetool window "updatetool-cli (= $version)"
fi
