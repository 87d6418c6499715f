"""The build backend for `pip install .`: CMake and Ninja build the extension module, and
the wheel holds the module, its type stub (varnok2.pyi) and the package metadata from
pyproject.toml. Standard library only, so a machine without the package index can install
the checkout.

The build tree is the checkout's ./build when it holds a built module of this checkout for
this interpreter (tools/example.sh and tools/test.sh make it), else build-wheel/ in the checkout;
VARNOK_WHEEL_BUILD_DIR names another (CI passes the tree it has built). Only the module is
brought up to date. VARNOK_JOBS sets the build's parallelism; without it the build takes as
many jobs as the process may use processors (its CPU mask), as nproc counts them.
"""
import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import tomllib
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _project():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project):
    return f"{project['name']}-{project['version']}"


def _tag():
    """The wheel tag of the running interpreter, e.g. cp311-cp311-linux_x86_64."""
    py = f"cp{sys.version_info.major}{sys.version_info.minor}"
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{py}-{py}-{plat}"


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"License: {project.get('license', {}).get('text', '')}",
        f"Requires-Python: {project.get('requires-python', '')}",
    ]
    readme = project.get("readme")
    if readme:
        with open(os.path.join(ROOT, readme), encoding="utf-8") as f:
            body = f.read()
        lines.append("Description-Content-Type: text/markdown")
        return "\n".join(lines) + "\n\n" + body
    return "\n".join(lines) + "\n"


def _wheel_file():
    return (f"Wheel-Version: 1.0\nGenerator: varnok_build\nRoot-Is-Purelib: false\n"
            f"Tag: {_tag()}\n")


def _write_dist_info(directory, project):
    info = os.path.join(directory, _dist_name(project) + ".dist-info")
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata(project))
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(_wheel_file())
    return os.path.basename(info)


def _jobs():
    """VARNOK_JOBS, else the processors this process may run on (os.cpu_count() counts the
    machine's, ignoring a CPU mask or a cpuset cgroup)."""
    given = os.environ.get("VARNOK_JOBS")
    if given:
        return given
    try:
        return str(len(os.sched_getaffinity(0)) or 1)
    except (AttributeError, OSError):
        return str(os.cpu_count() or 1)


def _cache_value(build, name):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def _module_path(build):
    return os.path.join(build, "python", "varnok2" + sysconfig.get_config_var("EXT_SUFFIX"))


def _checkout_build():
    """./build when it is this checkout's tree and holds a module for this interpreter."""
    build = os.path.join(ROOT, "build")
    home = _cache_value(build, "CMAKE_HOME_DIRECTORY")
    if home and os.path.realpath(home) == os.path.realpath(ROOT) and os.path.isfile(
            _module_path(build)):
        return build
    return None


def _build_module():
    """Builds the module alone and returns the path of the built .so. build-wheel/ is
    configured for this interpreter first; a tree that was named or found keeps its own
    settings when it is already configured."""
    given = os.environ.get("VARNOK_WHEEL_BUILD_DIR") or _checkout_build()
    build = given or os.path.join(ROOT, "build-wheel")
    if not (given and os.path.isfile(os.path.join(build, "CMakeCache.txt"))):
        configure = ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                     f"-DPython3_EXECUTABLE={sys.executable}",
                     "-DVARNOK_BUILD_TESTS=OFF", "-DVARNOK_BUILD_PYTHON=ON",
                     "-DCMAKE_MODULE_LINKER_FLAGS=-s"]
        subprocess.run(configure, check=True, stdout=sys.stderr)
    print(f"varnok_build: building the module in {build}", file=sys.stderr)
    subprocess.run(["cmake", "--build", build, "-j", _jobs(), "--target", "varnok2"], check=True,
                   stdout=sys.stderr)
    path = _module_path(build)
    if not os.path.isfile(path):
        raise RuntimeError(f"the build made no {path}")
    return path


def _module_bytes(path, scratch):
    """The module as the wheel holds it: without symbols and debug information (a tree
    configured for development keeps them; build-wheel/ links stripped already)."""
    strip = shutil.which("strip")
    if strip:
        out = os.path.join(scratch, os.path.basename(path))
        if subprocess.run([strip, "-s", "-o", out, path]).returncode == 0:
            path = out
    with open(path, "rb") as f:
        return f.read()


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


# ---- PEP 517 hooks ----

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory, _project())


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    module = _build_module()
    info = _dist_name(project) + ".dist-info"
    files = []
    os.makedirs(wheel_directory, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=wheel_directory) as scratch:
        files.append((os.path.basename(module), _module_bytes(module, scratch)))
    # The type stub beside the module, and as the stub-only package that type checkers
    # look for in site-packages when a module is a single extension file.
    with open(os.path.join(ROOT, "varnok2.pyi"), "rb") as f:
        stub = f.read()
    files.append(("varnok2.pyi", stub))
    files.append(("varnok2-stubs/__init__.pyi", stub))
    files.append((f"{info}/METADATA", _metadata(project).encode()))
    files.append((f"{info}/WHEEL", _wheel_file().encode()))
    record = [_record_line(name, data) for name, data in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
    wheel_name = f"{_dist_name(project)}-{_tag()}.whl"
    os.makedirs(wheel_directory, exist_ok=True)
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as whl:
        for name, data in files:
            info_entry = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info_entry.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info_entry.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(info_entry, data)
    return wheel_name
