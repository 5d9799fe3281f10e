"""Fixtures of the service's tests: a running service with its data folder, a signed-in account,
and the program's bridge_helper freshly imported."""

import importlib
import os
import sys

import pytest

from running_service import (
    SERVICE_BINARY,
    SOURCE_DIR,
    RunningService,
)  # noqa: F401 (the tests import these)

sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
# The program's own tests hold the Dask cluster that the answers for a Dask table run on.
sys.path.insert(1, os.path.join(SOURCE_DIR, "tests", "python"))
FIXTURES = os.path.join(SOURCE_DIR, "service", "tests", "fixtures")


@pytest.fixture(scope="module")
def service(tmp_path_factory):
    running = RunningService(
        tmp_path_factory.mktemp("service-data"), "--daily-limit", "starter=1000"
    )
    yield running
    running.stop()


@pytest.fixture(scope="module")
def license_key(service):
    return service.sign_in("analyst@example.com", "poll_31415926535897932384626433832795028841")[
        "license_key"
    ]


@pytest.fixture
def helper():
    """A freshly imported bridge_helper with nothing loaded."""
    import bridge_helper

    return importlib.reload(bridge_helper)


@pytest.fixture
def fixture_path():
    return lambda name: os.path.join(FIXTURES, name)


@pytest.fixture(scope="module")
def dask_cluster(tmp_path_factory):
    """A scheduler with two workers on loopback, for the module's tests."""
    from dask_cluster import running_cluster

    with running_cluster(tmp_path_factory.mktemp("dask")) as cluster:
        yield cluster
