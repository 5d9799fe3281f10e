import importlib
import os
import sys

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
# The compiled xlsx_native module lives in the build tree beside the installed copy of the helper.
sys.path.insert(
    1, os.environ.get("VELLORA_PYTHON_MODULE_DIR", os.path.join(SOURCE_DIR, "build", "python"))
)

FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")


@pytest.fixture
def helper():
    """A freshly imported bridge_helper with nothing loaded."""
    import bridge_helper

    return importlib.reload(bridge_helper)


@pytest.fixture
def fixture_path():
    return lambda name: os.path.join(FIXTURES, name)
