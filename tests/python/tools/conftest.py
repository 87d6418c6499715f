import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import installed  # noqa: E402


@pytest.fixture(scope="session")
def venv_python(tmp_path_factory):
    """The interpreter of a virtual environment into which `pip install .` put the module."""
    if installed.under_sanitizer():
        pytest.skip("the installed-module checks run in the plain test run")
    return installed.make_venv(tmp_path_factory.mktemp("venv"))
