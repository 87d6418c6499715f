"""Imports the module from the build tree: $VARNOK_BUILD_DIR/python, or
<repository>/build/python when the variable is not set."""
import os
import sys

_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
_BUILD = os.environ.get("VARNOK_BUILD_DIR") or os.path.join(_ROOT, "build")
sys.path.insert(0, os.path.join(_BUILD, "python"))
