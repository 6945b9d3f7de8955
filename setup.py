"""Builds the engine with CMake (the shared library and the self-extractor's
stub library, Release, no tests) and puts them inside the package, beside the
binding that loads the engine.

    python3 -m pip install --no-build-isolation .
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(vardex VERSION ([0-9.]+)", f.read()).group(1)


def library_name():
    if os.name == "nt":
        return "Vardex32.dll"
    return "libvardex32.dylib" if sys.platform == "darwin" else "libvardex32.so"


class BuildWithEngine(build_py):
    def run(self):
        super().run()
        build = os.path.join(HERE, "build-python", "cmake")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        subprocess.check_call(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVARDEX_TESTS=OFF",
                               "-DVARDEX_BENCH=OFF", "-DVARDEX_FUZZ=OFF"])
        # The self-extractor's stub library too, where the tree has it (as the
        # CMake build decides): the engine looks for it beside itself.
        targets = ["vardex32"] + (["korval"] if os.path.exists(os.path.join(HERE, "stub", "CMakeLists.txt")) else [])
        subprocess.check_call(["cmake", "--build", build, "--config", "Release", "--target", *targets, "-j", jobs])
        for name in [library_name()] + (["KORVAL32.KVL"] if "korval" in targets else []):
            built = next((os.path.join(base, name) for base, _, files in os.walk(build) if name in files), None)
            if built is None:
                raise RuntimeError(f"the CMake build made no {name} in {build}")
            # The file itself, not the link to it that the build names.
            shutil.copyfile(os.path.realpath(built), os.path.join(self.build_lib, "vardex", name))


class BinaryDistribution(Distribution):
    """A wheel for this platform: the package carries a native library."""

    def has_ext_modules(self):
        return True


setup(version=version(), cmdclass={"build_py": BuildWithEngine}, distclass=BinaryDistribution,
      options={"build": {"build_base": os.path.join("build-python", "setuptools")}})
