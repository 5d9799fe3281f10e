"""How far a long load or export has come, and the way the application stops one.

The application passes a `report(done, total, unit)` callable with a load or an export. The work
calls it between blocks (a read of the file, a block of unpacked sheet, a block of written rows);
the call only records the numbers, and raises KeyboardInterrupt once the user has cancelled, so the
work stops at its next block and unwinds like any other interruption. Without a callable the work
runs as before, without reports.
"""

import io
import os

# The units of `done` and `total`.
READ_BYTES = "read"
UNPACKED_BYTES = "unpacked"
WRITTEN_ROWS = "rows"
READ_ROWS = "rows read"


class Progress:
    def __init__(self, report=None, unit=READ_BYTES):
        self._report = report
        self.unit = unit

    @property
    def reporting(self) -> bool:
        return self._report is not None

    @property
    def report(self):
        """The callable itself (or None), for native code that reports in its own unit."""
        return self._report

    def step(self, done: int, total: int) -> None:
        """Records how far the work has come (`total` 0 when unknown); raises KeyboardInterrupt
        when the work was cancelled."""
        if self._report is not None:
            self._report(int(done), int(total), self.unit)

    def check(self) -> None:
        """Raises KeyboardInterrupt when the work was cancelled, without moving the figures."""
        if self._report is not None:
            self._report(-1, -1, self.unit)

    def with_unit(self, unit: str) -> "Progress":
        return Progress(self._report, unit)


class ReportingFile(io.FileIO):
    """A file opened for reading whose every read reports the bytes read so far.

    Parsers that read it in blocks (pandas' CSV parser reads 256 KiB at a time) are thereby
    stopped at their next block once the work is cancelled.
    """

    def __init__(self, path, progress: Progress):
        super().__init__(path, "rb")
        self._progress = progress
        self._size = os.fstat(self.fileno()).st_size

    def _reported(self, result):
        self._progress.step(self.tell(), self._size)
        return result

    def read(self, size=-1):
        return self._reported(super().read(size))

    def readall(self):
        return self._reported(super().readall())

    def readinto(self, buffer):
        return self._reported(super().readinto(buffer))
