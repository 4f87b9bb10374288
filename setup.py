"""The extension morvane._morvane, built by the project's CMake build.

CMake is the one build description of the C++ code: build_ext configures
the project with MORVANE_PYTHON=ON for the Python running this script,
builds the extension's target only, and copies the module to where
setuptools puts it.  It requires every feature, as the release does
(MORVANE_REQUIRE=all): a build that lacks libtiff, libqpdf or libpng stops
and names the Debian package, rather than make a package that reads no PDF.  The build tree is build-python/ (the project's own
build/ is left alone).  CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(morvane VERSION ([0-9.]+)", f.read()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class cmake_build_ext(build_ext):
    def build_extension(self, ext):
        build = os.path.join(self.build_temp, "cmake")
        out = os.path.join(os.path.abspath(self.build_temp), "module")
        configure = ["cmake", "-S", HERE, "-B", build, "-DMORVANE_PYTHON=ON", "-DMORVANE_TESTS=OFF",
                     "-DCMAKE_BUILD_TYPE=Release", "-DMORVANE_REQUIRE=all", "-DPython_EXECUTABLE=" + sys.executable,
                     "-DMORVANE_PYTHON_OUTPUT_DIR=" + out]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", build, "--target", "morvane_python", "-j", jobs])
        built = os.path.join(out, "_morvane" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("morvane._morvane")],
    cmdclass={"build_ext": cmake_build_ext},
    options={"build": {"build_base": "build-python"}},
)
