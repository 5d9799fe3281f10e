"""A real Dask scheduler and workers on loopback, started and stopped by the tests."""

import contextlib
import json
import os
import subprocess
import time


class DaskCluster:
    """A real Dask scheduler and two worker processes on loopback, as a team would run them."""

    WORKERS = 2
    # Each worker's memory limit: the large-table tests read files larger than both together.
    WORKER_MEMORY = "300MB"

    def __init__(self, folder):
        self.folder = folder
        self.scheduler_file = os.path.join(folder, "scheduler.json")
        self.log = open(os.path.join(folder, "cluster.log"), "ab")
        self.scheduler = None
        self.workers = []
        self.address = None

    def start(self):
        self.scheduler = self._spawn(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard"]
            + ["--no-show", "--scheduler-file", self.scheduler_file]
        )
        deadline = time.monotonic() + 60
        while self.address is None:
            assert time.monotonic() < deadline, "the scheduler did not start"
            try:
                with open(self.scheduler_file) as file:
                    self.address = json.load(file)["address"]
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        for _ in range(self.WORKERS):
            self.add_worker()
        self.wait_for_workers(self.WORKERS)
        return self

    def add_worker(self):
        worker = self._spawn(
            ["dask-worker", self.address, "--nthreads", "1", "--nworkers", "1", "--no-nanny"]
            + ["--memory-limit", self.WORKER_MEMORY, "--no-dashboard", "--host", "127.0.0.1"]
            + ["--local-directory", os.path.join(self.folder, "spill")]
        )
        self.workers.append(worker)
        return worker

    def wait_for_workers(self, count):
        from distributed import Client

        deadline = time.monotonic() + 60
        with Client(self.address, timeout=30, set_as_default=False) as client:
            while len(client.scheduler_info()["workers"]) < count:
                assert time.monotonic() < deadline, "the workers did not start"
                time.sleep(0.2)

    def worker_pids(self):
        return [worker.pid for worker in self.workers if worker.poll() is None]

    def stop(self):
        for process in self.workers + [self.scheduler]:
            if process is not None and process.poll() is None:
                process.terminate()
        for process in self.workers + [self.scheduler]:
            if process is not None:
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.log.close()

    def _spawn(self, command):
        # As a nanny would: freed memory goes back to the system at once, so a worker's memory
        # stays what it holds (Dask's own advice for workers run without one).
        environment = dict(os.environ, MALLOC_TRIM_THRESHOLD_="65536")
        return subprocess.Popen(
            command,
            stdout=self.log,
            stderr=self.log,
            stdin=subprocess.DEVNULL,
            cwd=self.folder,
            env=environment,
        )


@contextlib.contextmanager
def running_cluster(folder):
    """A DaskCluster started in `folder` for as long as the block runs."""
    cluster = DaskCluster(str(folder)).start()
    try:
        yield cluster
    finally:
        cluster.stop()
