"""Where a table too large for this program is computed: a Dask cluster.

By default that is a cluster on this computer, started when first needed: a scheduler and worker
processes on loopback, each worker with a memory limit and a folder to spill to, stopped when the
program ends (or `stop` is called). The user may name a cluster of their own instead
(`use_cluster("tcp://host:8786")`); the program then only connects to it.

The workers do not have this package: what they run of it travels with each task, by value (see
`worker_tasks`), so a cluster of stock Dask workers on other machines computes our tables as well.
"""

from __future__ import annotations

import atexit
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from typing import Optional

from .cluster_messages import message

# How long the program waits for a cluster to answer before it says the cluster does not.
CONNECT_TIMEOUT_SECONDS = 10
# How long a local cluster may take to start (the scheduler, then every worker).
START_TIMEOUT_SECONDS = 90

_lock = threading.RLock()
_address: Optional[str] = None
_client = None
_local: Optional["LocalCluster"] = None


class ClusterError(RuntimeError):
    """The cluster could not be reached or started; the text is written for the user."""


def use_cluster(address: Optional[str]) -> None:
    """Computes on the cluster at `address` from now on (None or "": on a cluster on this computer,
    started when first needed). A client of the cluster used before is closed."""
    global _address
    address = (address or "").strip() or None
    if address is not None:
        _check_address(address)
    with _lock:
        if address == _address and (_client is not None or address is None):
            return
        _close_client()
        _address = address


def configure_cluster(address: str, every_file: bool, language: str = "en") -> str:
    """The program's settings: the cluster at `address` ("" for one on this computer), whether
    every text file opens there, and the interface language of the cluster's messages. Answers ""
    or, for an address that is not one, why; the cluster in use then stays as it was."""
    from . import cluster_messages, lazy_tables

    cluster_messages.set_language(language)
    lazy_tables.set_every_file(every_file)
    try:
        use_cluster(address)
    except ClusterError as error:
        return str(error)
    return ""


def address() -> Optional[str]:
    """The cluster named by the user; None for one on this computer."""
    return _address


def client():
    """The client of the cluster tables are computed on, connecting (or starting the local
    cluster) on first use. Raises ClusterError when the cluster cannot be reached."""
    global _client, _local
    with _lock:
        if _client is not None and _client.status == "running":
            return _client
        _close_client()
        from distributed import Client

        if _address is None:
            if _local is None or not _local.alive():
                if _local is not None:
                    _local.stop()
                _local = LocalCluster.start()
            target = _local.address
        else:
            target = _address
        try:
            _client = Client(
                target, timeout=CONNECT_TIMEOUT_SECONDS, set_as_default=False, name="vellora"
            )
        except Exception as error:
            raise ClusterError(_unreachable(target, error)) from None
        _register_tasks_by_value()
        return _client


def cluster_status(address: Optional[str] = None) -> str:
    """Whether the cluster at `address` (the one in use when None or "") answers, and with how
    many workers, as JSON {"answers": bool, "workers": n, "threads": n, "memory": bytes,
    "address": text, "error": text}. Connecting to a named cluster starts nothing."""
    address = (address or "").strip() or None
    try:
        if address is None or address == _address:
            status = _info_of(client())
        else:
            _check_address(address)
            from distributed import Client

            try:
                probe = Client(
                    address, timeout=CONNECT_TIMEOUT_SECONDS, set_as_default=False, name="vellora"
                )
            except Exception as error:
                raise ClusterError(_unreachable(address, error)) from None
            try:
                status = _info_of(probe)
            finally:
                probe.close()
    except ClusterError as error:
        status = {"answers": False, "workers": 0, "threads": 0, "memory": 0, "error": str(error)}
        status["address"] = address or ""
    return json.dumps(status)


def _info_of(connected) -> dict:
    workers = connected.scheduler_info().get("workers", {})
    return {
        "answers": True,
        "address": connected.scheduler.address,
        "workers": len(workers),
        "threads": sum(worker.get("nthreads", 0) for worker in workers.values()),
        "memory": sum(worker.get("memory_limit", 0) or 0 for worker in workers.values()),
        "error": "",
    }


def stop() -> None:
    """Closes the client and stops the local cluster, if one was started."""
    global _local
    with _lock:
        _close_client()
        if _local is not None:
            _local.stop()
            _local = None


def _close_client() -> None:
    global _client
    if _client is not None:
        try:
            _client.close(timeout=5)
        except Exception:
            pass
        _client = None


def _check_address(address: str) -> None:
    scheme, separator, rest = address.partition("://")
    host, _, port = rest.rpartition(":")
    if separator != "://" or scheme not in ("tcp", "tls") or not host or not port.isdigit():
        raise ClusterError(message("not_an_address", address=address))


def _unreachable(address: str, error: BaseException) -> str:
    detail = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
    return message("unreachable", address=address, detail=detail)


def by_value(function):
    """`function` (of `worker_tasks`) as a callable that always travels to the workers by value.

    Dask pickles a graph's tasks with the standard pickler first, which writes a module's function
    as a reference to import; inside a layer of many tasks that happens even for the modules
    registered by value. A function made here cannot be imported, so it travels whole.
    """

    @functools.wraps(function)
    def call(*arguments, **by_name):
        return function(*arguments, **by_name)

    return call


def _register_tasks_by_value() -> None:
    import cloudpickle

    from . import rendering, text_search, worker_tasks

    for module in (worker_tasks, text_search, rendering):
        try:
            cloudpickle.register_pickle_by_value(module)
        except ValueError:
            pass


def worker_python() -> str:
    """The Python that runs a local cluster's processes: VELLORA_DASK_PYTHON, else the system's
    (the program's own interpreter is embedded and cannot be started on its own)."""
    configured = os.environ.get("VELLORA_DASK_PYTHON")
    if configured:
        return configured
    for candidate in ("/usr/bin/python3", shutil.which("python3") or ""):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return sys.executable


def local_worker_plan() -> dict:
    """How a cluster on this computer is sized: one single-threaded worker per core, together
    allowed half of the physical memory (the program and the system keep the rest)."""
    cores = max(1, os.cpu_count() or 1)
    try:
        physical = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError, AttributeError):
        physical = 4 * 1024**3
    workers = int(os.environ.get("VELLORA_DASK_WORKERS", "0") or 0) or cores
    memory = int(os.environ.get("VELLORA_DASK_WORKER_MEMORY", "0") or 0) or max(
        256 * 1024**2, physical // 2 // workers
    )
    return {"workers": workers, "memory_limit": memory}


# A worker this large keeps up to this much freed memory for its next block instead of giving it
# back and faulting it in again (parsing a block then takes about half the time).
_KEPT_FREE_BYTES = 256 * 1024**2


def _worker_environment(folder: str, plan: dict) -> dict:
    """The environment of the local cluster's processes, with a Dask configuration for the
    workers' memory allocator written into `folder` when they are large.

    Dask's own default gives every freed block back to the system at once, which keeps a small
    worker's memory honest but makes each block's parse fault its memory in anew. A worker with
    gigabytes to spare keeps a quarter gigabyte of it free instead."""
    if plan["memory_limit"] < 8 * _KEPT_FREE_BYTES:
        return dict(os.environ)
    with open(os.path.join(folder, "dask.yaml"), "w", encoding="utf-8") as file:
        file.write(
            "distributed:\n  nanny:\n    pre-spawn-environ:\n"
            f"      MALLOC_TRIM_THRESHOLD_: {_KEPT_FREE_BYTES}\n"
            f"      MALLOC_MMAP_THRESHOLD_: {_KEPT_FREE_BYTES}\n"
        )
    return dict(os.environ, DASK_CONFIG=folder)


class LocalCluster:
    """A scheduler and its workers on loopback, as processes of their own."""

    def __init__(self, folder: str, scheduler, workers, address: str):
        self.folder = folder
        self._scheduler = scheduler
        self._workers = workers
        self.address = address

    @classmethod
    def start(cls) -> "LocalCluster":
        plan = local_worker_plan()
        folder = tempfile.mkdtemp(prefix="vellora-dask-")
        scheduler_file = os.path.join(folder, "scheduler.json")
        python = worker_python()
        log = open(os.path.join(folder, "cluster.log"), "ab")
        environment = _worker_environment(folder, plan)
        common = {
            "stdout": log,
            "stderr": log,
            "stdin": subprocess.DEVNULL,
            "cwd": folder,
            "env": environment,
        }
        scheduler = subprocess.Popen(
            [python, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0"]
            + ["--no-dashboard", "--no-show", "--scheduler-file", scheduler_file]
            # Should this program end without stopping it, the cluster ends by itself.
            + ["--idle-timeout", "3600"],
            **common,
        )
        workers = None
        try:
            address = _wait_for_scheduler(scheduler, scheduler_file, folder)
            workers = subprocess.Popen(
                [python, "-m", "distributed.cli.dask_worker", "--scheduler-file", scheduler_file]
                + ["--nworkers", str(plan["workers"]), "--nthreads", "1"]
                + ["--memory-limit", str(plan["memory_limit"]), "--no-dashboard"]
                + ["--host", "127.0.0.1", "--local-directory", os.path.join(folder, "spill")]
                + ["--death-timeout", "60"],
                **common,
            )
            cluster = cls(folder, scheduler, workers, address)
            _wait_for_workers(cluster, plan["workers"], folder)
        except BaseException:
            for process in (workers, scheduler):
                _end(process)
            shutil.rmtree(folder, ignore_errors=True)
            raise
        finally:
            log.close()
        atexit.register(cluster.stop)
        return cluster

    def alive(self) -> bool:
        return self._scheduler.poll() is None and self._workers.poll() is None

    def stop(self) -> None:
        for process in (self._workers, self._scheduler):
            _end(process)
        shutil.rmtree(self.folder, ignore_errors=True)


def _wait_for_scheduler(scheduler, scheduler_file: str, folder: str) -> str:
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        if scheduler.poll() is not None:
            raise ClusterError(_start_failure("the scheduler ended", folder))
        try:
            with open(scheduler_file, encoding="utf-8") as file:
                return json.load(file)["address"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.1)
    raise ClusterError(_start_failure("the scheduler did not start in time", folder))


def _wait_for_workers(cluster: LocalCluster, count: int, folder: str) -> None:
    from distributed import Client

    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    with Client(cluster.address, timeout=CONNECT_TIMEOUT_SECONDS, set_as_default=False) as probe:
        while time.monotonic() < deadline:
            if not cluster.alive():
                raise ClusterError(_start_failure("a worker process ended", folder))
            if len(probe.scheduler_info().get("workers", {})) >= count:
                return
            time.sleep(0.2)
    raise ClusterError(_start_failure("the workers did not start in time", folder))


def _start_failure(what: str, folder: str) -> str:
    try:
        with open(os.path.join(folder, "cluster.log"), "rb") as file:
            lines = file.read().decode("utf-8", "replace").strip().splitlines()
        last = lines[-1] if lines else ""
    except OSError:
        last = ""
    return message("not_started", detail=what + (f" ({last})" if last else ""))


def _end(process) -> None:
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
