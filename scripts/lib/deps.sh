# SPDX-License-Identifier: MIT
# Sourced by the scripts: installs missing Debian packages when run as root,
# and otherwise names the ones to install.
dcr_need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        # One line per step of apt's work, on standard error (some callers'
        # standard output is read by other scripts); apt's full output is
        # shown only when a step fails.
        echo "installing: ${missing[*]}" >&2
        local log status
        log=$(mktemp)
        if [ -z "${DCR_APT_UPDATED:-}" ]; then
            echo "  apt-get update: reading the package lists" >&2
            apt-get update -q >"$log" 2>&1 ||
                { cat "$log" >&2; rm -f "$log"; echo "apt-get update failed" >&2; return 1; }
            export DCR_APT_UPDATED=1
        fi
        echo "  apt-get install: downloading and unpacking (with their dependencies)" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" 2>&1 |
            tee "$log" | sed -u -n -E '/^([0-9]+ upgraded, |Need to get )/s/^/  apt-get install: /p' >&2
        status=${PIPESTATUS[0]}
        if [ "$status" -ne 0 ]; then
            cat "$log" >&2
            rm -f "$log"
            echo "apt-get install failed: ${missing[*]}" >&2
            return 1
        fi
        rm -f "$log"
        echo "  installed: ${missing[*]}" >&2
    else
        echo "missing Debian packages; install them as root with:" >&2
        echo "  apt-get install ${missing[*]}" >&2
        return 1
    fi
}

# Packages every build of the project needs.
DCR_BUILD_PACKAGES=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev)
# The host plugins and the programs their tests drive: the GStreamer element
# (gst-launch-1.0 with wavparse, wavenc, audiobuffersplit) and the LV2 bundle
# (lv2_validate, lv2apply, ffmpeg).
DCR_GSTREAMER_PACKAGES=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
DCR_LV2_PACKAGES=(lv2-dev lilv-utils sordi ffmpeg)
# The ALSA plugin and its tests (aplay and arecord; one playback under valgrind).
DCR_ALSA_PACKAGES=(libasound2-dev alsa-utils valgrind)
# The Python module and its tests (pytest, soundfile, the Dask example on a
# LocalCluster). The speed benchmark alone also wants python3-scipy.
DCR_PYTHON_PACKAGES=(pybind11-dev python3-dev python3-numpy python3-pytest python3-soundfile
    python3-dask python3-distributed)

# scripts/bench-command: sox makes the tone file and is the peer it is
# measured against.
DCR_BENCH_COMMAND_PACKAGES=(sox)

dcr_jobs() {
    nproc 2>/dev/null || echo 2
}
