# SPDX-License-Identifier: MIT
"""Builds the dcr package for pip through the project's own CMake.

The extension dcr._dcr is configured from the top folder with every other
part turned off, built with libdcr linked in statically, and copied where
setuptools packs it next to the package's Python files. CMake, a C++20
compiler, the Python development files and pybind11 (Debian: cmake g++
python3-dev pybind11-dev) must be installed; CMAKE_BUILD_PARALLEL_LEVEL sets
the build's jobs.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(dcr\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not found:
        sys.exit("setup.py: no project(dcr VERSION ...) in " + os.path.join(ROOT, "CMakeLists.txt"))
    return found.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        off = ["TESTS", "BENCH", "TOOLS", "LV2", "SELFTEST", "GSTREAMER", "ALSA", "FUZZ"]
        configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DDCR_BUILD_PYTHON=ON", "-DDCR_PYTHON_STATIC_LIBRARY=ON",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        configure += ["-DDCR_BUILD_%s=OFF" % part for part in off]
        try:  # pybind11 from pip (an isolated build): its CMake files
            import pybind11
            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:  # Debian's pybind11-dev: found by CMake itself
            pass
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "dcr_python"], check=True)
        built = glob.glob(os.path.join(build, "python", "dcr", "_dcr*.so"))
        if len(built) != 1:
            sys.exit("setup.py: the build made no Python module (is pybind11-dev installed? "
                     "see the 'Python module skipped' line above)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    packages=["dcr"],
    package_dir={"dcr": "dcr"},
    package_data={"dcr": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("dcr._dcr", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
