#!/usr/bin/env bash
# Builds the desktop program's Debian package with CPack and checks its fields, files,
# dependencies, desktop entry and icons; then runs the program from the unpacked package and
# from a `cmake --install` tree on the test desktop: its window must show the fish, and a
# click on the fish must be heard. Nothing is installed on the host.
#
#   tests/e2e/desktop-session.sh tests/package/check-package.sh BUILD_DIR VERSION
#
# Outside a test desktop it exits 77 (skipped). TOCKWELL_BACKDROP names the backdrop program;
# the screenshots go to TOCKWELL_PACKAGE_OUTPUT (default: the current directory).
# Needs: dpkg-dev, desktop-file-utils, xdotool, x11-utils, imagemagick, pulseaudio-utils.
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 BUILD_DIR VERSION" >&2
    exit 2
fi
build=$1
version=$2
if [[ -z ${DISPLAY:-} || -z ${PULSE_SERVER:-} ]]; then
    echo "not on a test desktop: run under tests/e2e/desktop-session.sh" >&2
    exit 77
fi

architecture=$(dpkg --print-architecture)
icon_sizes=(16x16 32x32 48x48 64x64 128x128 256x256)
# Everything the package holds, and nothing else (the statistics server stays out).
packed_files=(
    usr/bin/tockwell
    usr/share/tockwell/assets/images/muyu.png
    usr/share/tockwell/assets/audio/muyu.mp3
    usr/share/applications/tockwell.desktop
    usr/share/icons/hicolor/scalable/apps/tockwell.svg
)
for size in "${icon_sizes[@]}"; do
    packed_files+=("usr/share/icons/hicolor/$size/apps/tockwell.png")
done
# Loaded at run time, so no library dependency names them.
runtime_depends=(qt6-qpa-plugins)
backdrop_rgb="58 123 213" # tockwell_backdrop's colour
loud_peak=1000            # a knock is far louder; the idle null sink gives zeros

work=$(mktemp -d "${TMPDIR:-/tmp}/tockwell-package.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polls "$@" every 0.1 s until it succeeds or `seconds` pass.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

build_package() {
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    deb=$work/cpack/tockwell_${version}_$architecture.deb
    local debs=("$work"/cpack/*.deb)
    [[ ${debs[*]} == "$deb" ]] || fail "expected only $(basename "$deb"), cpack made: ${debs[*]##*/}"
    echo "built $(basename "$deb")"
}

field() {
    dpkg-deb --field "$deb" "$1"
}

# The first word of each comma-separated item: the package names of a relation field.
relation_names() {
    field "$1" | tr ',' '\n' | awk 'NF { print $1 }'
}

check_fields() {
    local name expected actual
    while read -r name expected; do
        actual=$(field "$name")
        [[ $actual == "$expected" ]] || fail "$name is '$actual', expected '$expected'"
    done <<EOF
Package tockwell
Version $version
Architecture $architecture
Section games
EOF
    [[ $(field Maintainer) == *"<"*"@"*">" ]] || fail "Maintainer '$(field Maintainer)' has no address"
    [[ $(field Description) == *$'\n'* ]] || fail "Description has no long text: '$(field Description)'"
    local package
    for package in "${runtime_depends[@]}"; do
        relation_names Depends | grep -x "$package" >/dev/null || fail "Depends lacks $package: $(field Depends)"
    done
    relation_names Recommends | grep -x fonts-wqy-microhei >/dev/null \
        || fail "Recommends lacks a CJK font: $(field Recommends)"
    relation_names Recommends | grep -x fonts-liberation >/dev/null \
        || fail "Recommends lacks a narrow Latin font: $(field Recommends)"
    relation_names Recommends | grep -x qt6-wayland >/dev/null \
        || fail "Recommends lacks Qt's Wayland platform plugin: $(field Recommends)"
}

check_files() {
    diff -u <(printf '%s\n' "${packed_files[@]}" | sort) \
        <(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $6 }' | sort) \
        || fail "the package's files differ from the expected ones (+ packed, - missing)"
    dpkg-deb --extract "$deb" "$work/deb"
}

# Every library dependency of the packed programs, as dpkg-shlibdeps finds it here, is in Depends.
check_library_depends() {
    local depends
    depends=$(
        cd "$work/deb"
        mkdir -p debian && touch debian/control # dpkg-shlibdeps wants a source package around
        find usr -type f -perm -u+x -print0 | xargs -0 dpkg-shlibdeps -O 2>"$work/shlibdeps.log" \
            | sed -n 's/^shlibs:Depends=//p'
    ) || { cat "$work/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed"; }
    [[ $depends == *libqt6widgets6* ]] || fail "dpkg-shlibdeps found no Qt: '$depends'"
    local item all
    all=", $(field Depends),"
    while read -r item; do
        [[ $all == *", $item,"* ]] || fail "Depends lacks '$item': $(field Depends)"
    done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
}

check_desktop_entry() {
    local entry=$work/deb/usr/share/applications/tockwell.desktop
    local complaints
    # It fails on errors only; warnings and hints count too.
    complaints=$(desktop-file-validate "$entry" 2>&1) || true
    [[ -z $complaints ]] || fail "desktop-file-validate: $complaints"
    local executable icon size
    executable=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [[ -x $work/deb/usr/bin/$executable ]] || fail "Exec=$executable is not a packed program"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    for size in "${icon_sizes[@]}"; do
        local png=$work/deb/usr/share/icons/hicolor/$size/apps/$icon.png
        [[ -f $png ]] || fail "no $size icon named '$icon'"
        [[ $(identify -format '%wx%h' "$png") == "$size" ]] || fail "$png is not $size"
    done
}

backdrop_shown() {
    [[ $(import -silent -window root -crop 1x1+4+4 -depth 8 txt:- 2>/dev/null) == *"#3A7BD5"* ]]
}

start_backdrop() {
    "$TOCKWELL_BACKDROP" &
    pids+=($!)
    wait_for 15 backdrop_shown || fail "the backdrop does not show"
}

# One line per pixel of a PNG: "1" where the fish covers it, else "0", and for a screenshot
# "1" where the backdrop shows. On screen the fish is black over the backdrop, so a pixel is
# more fish than backdrop where its blue is under half the backdrop's: the picture's alpha
# threshold, 128, seen through the compositor.
picture_pixels() {
    stream -map a -storage-type char "$1" - | od -An -v -tu1 -w1 | awk '{ print ($1 >= 128), 0 }'
}
screen_pixels() {
    stream -map rgb -storage-type char "$1" - | od -An -v -tu1 -w3 | awk -v backdrop="$backdrop_rgb" '
        function near(value, target) { return value >= target - 8 && value <= target + 8 }
        BEGIN { split(backdrop, b, " ") }
        { print ($3 * 2 < b[3]), (near($1, b[1]) && near($2, b[2]) && near($3, b[3])) }'
}

# Reads the lines of *_pixels for an image `width` pixels wide; prints the fish's share of the
# image, the backdrop's share, how much of the fish's bounding box it fills, the box's width
# over its height, and the fish pixel nearest its centroid (a point surely on the fish).
fish_shape() {
    awk -v width="$1" '
        $1 {
            x[++fish] = (NR - 1) % width; y[fish] = int((NR - 1) / width)
            sx += x[fish]; sy += y[fish]
            if (fish == 1 || x[fish] < left) left = x[fish]
            if (fish == 1 || x[fish] > right) right = x[fish]
            if (fish == 1) top = y[fish]
            bottom = y[fish]
        }
        { shown += $2 }
        END {
            if (fish == 0) { printf "0 %.3f 0 0 -1 -1\n", shown / NR; exit }
            best = -1
            for (i = 1; i <= fish; ++i) {
                d = (x[i] - sx / fish) ^ 2 + (y[i] - sy / fish) ^ 2
                if (best < 0 || d < best) { best = d; cx = x[i]; cy = y[i] }
            }
            w = right - left + 1; h = bottom - top + 1
            printf "%.3f %.3f %.3f %.3f %d %d\n", fish / NR, shown / NR, fish / (w * h), w / h, cx, cy
        }'
}

# True when the screen shows the picture's silhouette: the same share of its bounding box
# filled and the same proportions, within 0.05, and nothing but backdrop around it.
same_silhouette() {
    local screen=$1 picture=$2
    awk -v screen="$screen" -v picture="$picture" 'BEGIN {
        split(screen, s, " "); split(picture, p, " ")
        exit !(s[1] > 0.05 && s[1] + s[2] > 0.97 && (s[3] - p[3]) ^ 2 < 0.0025 && (s[4] - p[4]) ^ 2 < 0.0025)
    }'
}

# Largest |sample| of a raw s16le recording.
peak_of() {
    od -An -v -td2 -w2 "$1" | awk '{ v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m + 0 }'
}

loud() {
    (($(peak_of "$1") >= loud_peak))
}

# Starts the program installed under `prefix` and waits until its window shows the fish of
# its installed picture on the backdrop; saves a screenshot; clicks the fish and listens.
run_fish() {
    local tree=$1 prefix=$2
    local program=$prefix/bin/tockwell picture=$prefix/share/tockwell/assets/images/muyu.png
    local runtime
    runtime=$(mktemp -d "$work/runtime.XXXXXX") # 0700, as a runtime dir must be
    # Reports go where nothing listens; its own runtime dir keeps it from any other instance.
    TOCKWELL_STATS_ENDPOINT=http://127.0.0.1:1 TOCKWELL_REPORT_ENDPOINT=http://127.0.0.1:1 \
        XDG_RUNTIME_DIR=$runtime "$program" >"$work/$tree.log" 2>&1 &
    local pid=$!
    pids+=("$pid")

    local window="" deadline=$((SECONDS + 15))
    until window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [[ -n $window ]]; do
        kill -0 "$pid" 2>/dev/null || { cat "$work/$tree.log" >&2; fail "$tree: $program ended without a window"; }
        ((SECONDS < deadline)) || fail "$tree: no window of $program"
        sleep 0.1
    done

    local x y width height
    read -r x y width height < <(xwininfo -id "$window" | awk -F: '
        /Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
        /Width/ { w = $2 } /Height/ { h = $2 } END { print x, y, w, h }')
    local expected shot=$work/$tree.png fish
    expected=$(picture_pixels "$picture" | fish_shape "$(identify -format %w "$picture")")
    deadline=$((SECONDS + 15))
    while :; do
        import -silent -window root -crop "${width}x${height}+$x+$y" +repage "$shot"
        fish=$(screen_pixels "$shot" | fish_shape "$width")
        same_silhouette "$fish" "$expected" && break
        ((SECONDS < deadline)) || break
        sleep 0.1
    done
    cp "$shot" "${TOCKWELL_PACKAGE_OUTPUT:-.}/package-$tree.png"
    echo "$tree: window ${width}x$height at $x,$y; fish (share, backdrop, fill, proportions): $fish"
    same_silhouette "$fish" "$expected" \
        || fail "$tree: not the fish on screen (see package-$tree.png); its picture: $expected"
    local fish_x fish_y
    read -r _ _ _ _ fish_x fish_y <<<"$fish"

    parec -d tockwell_sink.monitor --format=s16le --rate=44100 --channels=1 --latency-msec=10 \
        >"$work/$tree.raw" &
    local recorder=$!
    pids+=("$recorder")
    wait_for 10 test -s "$work/$tree.raw" || fail "parec records nothing"
    xdotool mousemove --sync $((x + fish_x)) $((y + fish_y)) click 1
    wait_for 5 loud "$work/$tree.raw" \
        || fail "$tree: no knock heard (peak $(peak_of "$work/$tree.raw") of 32767)"
    echo "$tree: knock heard, peak $(peak_of "$work/$tree.raw")"
    kill "$recorder" "$pid"
    # Its window goes with it, before the next one shows in the same place.
    wait "$pid" || true
}

build_package
check_fields
check_files
check_library_depends
check_desktop_entry
cmake --install "$build" --prefix "$work/install" --component tockwell >/dev/null

start_backdrop
run_fish install "$work/install"
run_fish package "$work/deb/usr"
echo "package checked: $(basename "$deb")"
