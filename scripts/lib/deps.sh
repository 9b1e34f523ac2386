# SPDX-License-Identifier: MIT
# Sourced by the scripts: installs missing Debian packages when run as root,
# and otherwise names the ones to install.

# How long apt waits for another apt or dpkg to let go of the dpkg lock
# (apt's DPkg::Lock::Timeout) before it gives up.
DCR_APT_LOCK_TIMEOUT=${DCR_APT_LOCK_TIMEOUT:-600}

# dcr_apt_step STEP LOG ARGS...: runs apt-get ARGS with its output kept in
# LOG. Standard error gets one line for the download summary and one when apt
# waits for the dpkg lock; on failure, apt's whole output, its errors again
# and the failing step with apt's exit status. Returns apt's status.
dcr_apt_step() {
    local step=$1 log=$2
    shift 2
    local status=0
    : >"$log"
    # pipefail makes the pipeline's status apt's; the || keeps errexit from
    # ending the caller before that status is read.
    DEBIAN_FRONTEND=noninteractive apt-get -q -o "DPkg::Lock::Timeout=$DCR_APT_LOCK_TIMEOUT" "$@" 2>&1 |
        dcr_apt_filter "$step" "$log" || status=$?
    [ "$status" -eq 0 ] && return 0
    cat "$log" >&2
    if grep -q '^E: ' "$log"; then
        echo "$step: apt's errors:" >&2
        sed -n 's/^E: /  E: /p' "$log" >&2
    fi
    echo "failed step: apt-get $* (exit status $status)" >&2
    return "$status"
}

dcr_apt_filter() {
    local step=$1 log=$2 line waited=
    while IFS= read -r line || [ -n "$line" ]; do
        printf '%s\n' "$line" >>"$log"
        case $line in
            "Waiting for cache lock"*)
                [ -n "$waited" ] ||
                    echo "  $step: waiting up to ${DCR_APT_LOCK_TIMEOUT} s for the dpkg lock: $line" >&2
                waited=1 ;;
            [0-9]*" upgraded, "* | "Need to get "*) echo "  $step: $line" >&2 ;;
        esac
    done
}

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
        local log status=0
        log=$(mktemp)
        if [ -z "${DCR_APT_UPDATED:-}" ]; then
            echo "  apt-get update: reading the package lists" >&2
            dcr_apt_step "apt-get update" "$log" update || status=$?
            [ "$status" -eq 0 ] && export DCR_APT_UPDATED=1
        fi
        if [ "$status" -eq 0 ]; then
            echo "  apt-get install: downloading and unpacking (with their dependencies)" >&2
            dcr_apt_step "apt-get install" "$log" install -y --no-install-recommends "${missing[@]}" ||
                status=$?
        fi
        rm -f "$log"
        if [ "$status" -ne 0 ]; then
            echo "could not install: ${missing[*]}" >&2
            return 1
        fi
        echo "  installed: ${missing[*]}" >&2
    else
        echo "missing Debian packages; install them as root with:" >&2
        echo "  apt-get install ${missing[*]}" >&2
        return 1
    fi
}

# Packages every build of the project needs.
DCR_BUILD_PACKAGES=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev
    nlohmann-json3-dev)
# The host plugins and the programs their tests drive: the GStreamer element
# (gst-launch-1.0 with wavparse, wavenc, audiobuffersplit) and the LV2 bundle
# (lv2_validate, lv2apply, ffmpeg).
DCR_GSTREAMER_PACKAGES=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad)
DCR_LV2_PACKAGES=(lv2-dev lilv-utils sordi ffmpeg)
# The ALSA plugin and its tests (aplay and arecord; one playback under valgrind).
DCR_ALSA_PACKAGES=(libasound2-dev alsa-utils valgrind)
# The Python module and its tests (pytest, soundfile, the Dask example on a
# LocalCluster, pip install and pip wheel of python/ in a venv). The speed
# benchmark alone also wants python3-scipy.
DCR_PYTHON_PACKAGES=(pybind11-dev python3-dev python3-numpy python3-pytest python3-soundfile
    python3-dask python3-distributed python3-venv python3-pip python3-setuptools python3-wheel)
# Real 16-bit recordings the hosts are tried on (tests/recordings): speech
# (alsa-utils' channel names, Asterisk's 8 kHz prompts), signals (sound
# icons, a desktop theme's stereo sounds) and drum hits (Hydrogen's kits).
DCR_RECORDING_PACKAGES=(alsa-utils sound-icons deepin-sound-theme hydrogen-data asterisk-core-sounds-en-wav)

# scripts/bench-command: sox makes the tone file and is the peer it is
# measured against.
DCR_BENCH_COMMAND_PACKAGES=(sox)

dcr_jobs() {
    # DCR_JOBS caps it on a machine that others share.
    [ -n "${DCR_JOBS:-}" ] && { echo "$DCR_JOBS"; return; }
    nproc 2>/dev/null || echo 2
}
