# SPDX-License-Identifier: MIT
"""`pip install ./python` and `pip wheel ./python`, offline, in a venv that
sees Debian's packages: the package builds through the project's CMake and
imports and works from the venv, and the wheel carries all of it."""
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

ROOT = os.environ.get("DCR_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

CHECK = """
import sys, numpy as np, dcr
assert dcr.__file__.startswith(sys.prefix), dcr.__file__
x = np.full((48000, 2), 3000, np.int16)
y = dcr.remove_dc(x, 48000)
assert y.dtype == np.int16 and abs(float(y[-4800:].mean())) < 50, y[-4800:].mean()
print(dcr.__version__)
"""


def run(*args, **kwargs):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    done = subprocess.run(list(map(str, args)), env=env, capture_output=True, text=True, timeout=400, **kwargs)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]
    return done.stdout


def venv(folder):
    run(PYTHON, "-m", "venv", "--system-site-packages", folder)
    return os.path.join(folder, "bin", "python")


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    # A copy of the project, so that the in-place build leaves nothing in
    # the checkout.
    if subprocess.run([PYTHON, "-c", "import ensurepip, setuptools, wheel"], capture_output=True).returncode:
        pytest.skip("python3-venv, python3-setuptools or python3-wheel missing")
    copy = tmp_path_factory.mktemp("pip") / "src"
    shutil.copytree(ROOT, copy, ignore=shutil.ignore_patterns(".git", "build", "build-*", "*.egg-info"))
    return copy


def test_pip_install_builds_and_imports(source, tmp_path):
    python = venv(tmp_path / "venv")
    run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation", source / "python")
    version = run(python, "-c", CHECK, cwd=tmp_path).strip()
    assert version == run(PYTHON, "-c", "import re, sys; print(re.search(r'project\\(dcr VERSION ([0-9.]+)', "
                          "open(sys.argv[1]).read()).group(1))", source / "CMakeLists.txt").strip()


def test_pip_wheel_gives_a_wheel_that_installs(source, tmp_path):
    wheels = tmp_path / "wheels"
    run(PYTHON, "-m", "pip", "wheel", "--no-index", "--no-build-isolation", "--no-deps", "-w", wheels,
        source / "python")
    (wheel,) = wheels.glob("dcr-*.whl")
    names = zipfile.ZipFile(wheel).namelist()
    assert {"dcr/__init__.py", "dcr/__init__.pyi", "dcr/py.typed"} <= set(names)
    assert any(n.startswith("dcr/_dcr") and n.endswith(".so") for n in names), names
    python = venv(tmp_path / "venv")
    run(python, "-m", "pip", "install", "--no-index", wheel)
    run(python, "-c", CHECK, cwd=tmp_path)
