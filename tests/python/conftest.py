import importlib
import os
import sys

import pytest

from dask_cluster import running_cluster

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


@pytest.fixture(scope="session")
def dask_cluster(tmp_path_factory):
    """A scheduler with two workers, started for the test session."""
    with running_cluster(tmp_path_factory.mktemp("dask")) as cluster:
        yield cluster


@pytest.fixture
def on_cluster(helper, dask_cluster):
    """A fresh helper that computes large tables on the session's cluster."""
    from bridge_helper import cluster

    cluster.use_cluster(dask_cluster.address)
    yield helper
    cluster.use_cluster(None)
