"""Imports the module from the build tree and the loopback peer helpers."""
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
_BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(_ROOT, "build")
sys.path.insert(0, os.path.join(_BUILD, "python"))
sys.path.insert(0, os.path.join(_ROOT, "tests", "python", "net"))
sys.path.append(os.path.join(_ROOT, "tests", "python"))

import child_preload  # noqa: E402

child_preload.install()
