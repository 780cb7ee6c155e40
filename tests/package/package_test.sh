#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a throwaway root and runs the
# installed command line tool from there: layout, package fields, desktop entry, and a dry run
# on a small generated project.
# Usage: package_test.sh CPACK BUILD_DIR VERSION
set -euo pipefail

cpack=$1
build=$2
version=$3

# cpack installs from the build tree and writes its records there.
if [[ ! -w $build ]]; then
    echo "Übersprungen: $(id -un) darf den Build-Baum $build nicht beschreiben, den cpack braucht"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FEHLER: $*" >&2
    failures=$((failures + 1))
}

expect_equal() {  # what, expected, actual
    [[ $2 == "$3" ]] || fail "$1: erwartet »$2«, erhalten »$3«"
}

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FEHLER: cpack ist fehlgeschlagen" >&2
    exit 1
fi
debs=("$work"/packages/trelvane_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "FEHLER: genau ein trelvane_*.deb erwartet: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
expect_equal "Dateiname" "trelvane_${version}_$(dpkg --print-architecture).deb" "$(basename "$deb")"

# Package fields; the libraries come from dpkg-shlibdeps, the font and Qt's German texts by hand.
expect_equal "Package" trelvane "$(dpkg-deb -f "$deb" Package)"
expect_equal "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "Maintainer fehlt"
[[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "Description fehlt"
depends=", $(dpkg-deb -f "$deb" Depends),"
for package in libqt6widgets6 libqt6gui6 libqt6core6 libexpat1 fonts-noto-color-emoji \
    qt6-translations-l10n; do
    [[ $depends =~ [,\ ]${package}[\ ,] ]] || fail "Depends nennt $package nicht: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"

# The program folder holds both executables and the cleanup list; bin/ holds relative links.
program_dir=$root/usr/lib/trelvane
for file in trelvane trelvane-cli; do
    [[ -f $program_dir/$file && -x $program_dir/$file && ! -L $program_dir/$file ]] ||
        fail "usr/lib/trelvane/$file fehlt oder ist kein Programm"
    expect_equal "Verweis usr/bin/$file" "../lib/trelvane/$file" \
        "$(readlink "$root/usr/bin/$file" || true)"
    if ldd "$program_dir/$file" | grep -q 'not found'; then
        fail "usr/lib/trelvane/$file findet Bibliotheken nicht: $(ldd "$program_dir/$file")"
    fi
done
[[ -f $program_dir/cluster_cleanup.txt ]] || fail "usr/lib/trelvane/cluster_cleanup.txt fehlt"
for file in usr/share/applications/trelvane.desktop \
    usr/share/icons/hicolor/scalable/apps/trelvane.svg \
    usr/share/bash-completion/completions/trelvane-cli; do
    [[ -f $root/$file ]] || fail "$file fehlt"
done
for page in trelvane trelvane-cli; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "Handbuch $page.1.gz fehlt oder ist kaputt"
done

desktop=$root/usr/share/applications/trelvane.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate lehnt $desktop ab"
desktop_value() { sed -n "s/^$1=//p" "$desktop"; }
expect_equal "Name im Menü" "Trelvane Projekt Umbenenner" "$(desktop_value Name)"
expect_equal "Exec" trelvane "$(desktop_value Exec)"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/$(desktop_value Icon).svg ]] ||
    fail "das Icon $(desktop_value Icon) liegt nicht im hicolor-Thema"

# A small project whose name loses "_Scan" through the default cleanup list.
project=$work/projects/Halle_Scan
pointcloud=$project/Halle_Scan_PointCloud
mkdir -p "$pointcloud/Previews"
registration='{00000000-0000-4000-8000-000000000000}'
cluster='{00000000-0000-4000-8000-000000000001}'
{
    echo "<?xml version='1.0' encoding='utf-8'?>"
    echo '<!DOCTYPE LSDX>'
    echo '<LSDX version="4.0">'
    echo '  <Project name="p" />'
    echo '  <Elements>'
    echo "    <Element type=\"registration\" uuid=\"$registration\" parents=\"\" />"
    echo "    <Element type=\"cluster\" uuid=\"$cluster\" parents=\"$registration\" name=\"C\" />"
    for n in 1 2; do
        echo "lsd $n" >"$pointcloud/$n.lsd"
        echo "png $n" >"$pointcloud/Previews/$n.png"
        echo "    <Element type=\"scan\" uuid=\"{10000000-0000-4000-8000-00000000000$n}\"" \
            "parents=\"$cluster\" name=\"$n\">"
        echo '      <References>'
        echo "        <FilePath type=\"lsd\">$n.lsd</FilePath>"
        echo "        <FilePath type=\"preview\">Previews/$n.png</FilePath>"
        echo '      </References>'
        echo '    </Element>'
    done
    echo '  </Elements>'
    printf '</LSDX>'
} >"$pointcloud/Halle_Scan.lsdx"

snapshot() { (cd "$1" && find . -printf '%p %s %T@\n' | sort); }
# The project's own folder changes by the log file alone.
project_snapshot() { (cd "$1" && find . -mindepth 1 ! -name renamer.log -printf '%p %s %T@\n' | sort); }
installed_before=$(snapshot "$root")
project_before=$(project_snapshot "$project")

cli=$root/usr/bin/trelvane-cli
run() {  # expected status, arguments...
    local expected=$1 status=0
    shift
    "$cli" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
    expect_equal "Status von trelvane-cli $*" "$expected" "$status"
    [[ ! -s $work/err ]] || fail "trelvane-cli $* schreibt auf stderr: $(cat "$work/err")"
}

run 0 --help
grep -q '^Verwendung: trelvane-cli ' "$work/out" || fail "--help zeigt keine Verwendung"

run 0 --version
expect_equal "--version" "trelvane-cli $version" "$(cat "$work/out")"

run 0 rename --dry-run "$project"
entries=$(grep -cEv '^[[:space:]]*(#|$)' "$program_dir/cluster_cleanup.txt")
expect_equal "erste Zeile des Probelaufs" "Cleanup-Konfiguration geladen: $entries Einträge" \
    "$(head -n 1 "$work/out")"
for line in '   1.lsd → Halle_Scan_01.lsd' '   2.png → Halle_Scan_02.png' \
    "   - Clustername: 'Halle_Scan' → 'Halle' (entfernt: _Scan)" \
    'Probelauf (--dry-run): keine Änderung wurde ausgeführt.'; do
    grep -qxF -- "$line" "$work/out" || fail "dem Probelauf fehlt die Zeile »$line«"
done

# The dry run only appends its analysis to the project log; the program folder stays as it was.
expect_equal "Programmordner nach den Läufen" "$installed_before" "$(snapshot "$root")"
expect_equal "Projekt nach dem Probelauf" "$project_before" "$(project_snapshot "$project")"
[[ -f $project/renamer.log ]] || fail "der Probelauf hat renamer.log nicht angelegt"

if ((failures > 0)); then
    echo "$failures Fehler im Paket $(basename "$deb")" >&2
    exit 1
fi
echo "Paket $(basename "$deb") geprüft"
