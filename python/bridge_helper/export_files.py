"""How an export reaches its target: whole or not at all.

The data goes to a hidden temporary file beside the target, is synced to the disk and renamed over
the target only once complete, so a failed or killed export never leaves a half-written target;
the leftovers of a killed export are removed by the next export to the same folder.
"""

import errno
import os
import re
import secrets
import shutil
import stat
import time

from .messages import readable

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None

_NONBLOCK = getattr(os, "O_NONBLOCK", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_CLOEXEC = getattr(os, "O_CLOEXEC", 0)

# Temporary export files: hidden, short whatever the target's name (so a target name near the
# file system's 255-byte limit still works), and recognisable, so that the leftovers of an export
# that was killed midway can be removed by the next export to the same folder.
_TEMPORARY_PREFIX = ".vellora-export-"
_TEMPORARY_NAME = re.compile(re.escape(_TEMPORARY_PREFIX) + r"[0-9a-f]{12}(?:\.xlsx|\.csv|\.py)\Z")
# The names earlier versions used: ".<target's stem>.<12 hex digits>.partial.<extension>".
_EARLIER_TEMPORARY_NAME = re.compile(r"\..*\.[0-9a-f]{12}\.partial\.(?:xlsx|csv)\Z", re.DOTALL)
# A temporary file whose lock is free but that was touched this recently may belong to an export
# that has just created it and not yet locked it.
_STALE_AFTER_SECONDS = 60


def write_atomically(path: str, extension: str, write) -> None:
    """Makes `path` the file that `write(temporary)` writes, or leaves it as it was.

    `write` gets a new file's name beside the target, ending in `extension`.
    """
    target = os.path.realpath(path)
    if os.path.isdir(target):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), readable(path))
    folder = os.path.dirname(target) or "."
    _remove_stale_temporary_files(folder)
    temporary, lock = _create_file_beside(folder, extension)
    try:
        write(temporary)
        if os.path.exists(target):
            shutil.copymode(target, temporary)
        _sync_file(temporary)
        os.replace(temporary, target)
        _sync_folder(folder)
    except OSError as error:
        _discard(temporary)
        if error.filename is not None and os.path.basename(str(error.filename)).startswith(
            _TEMPORARY_PREFIX
        ):
            # The user chose the target; the temporary name means nothing to them.
            raise type(error)(error.errno, error.strerror, readable(path)) from None
        raise
    except BaseException:
        _discard(temporary)
        raise
    finally:
        os.close(lock)


def _create_file_beside(folder: str, extension: str) -> tuple:
    """A new temporary file in `folder` and a descriptor holding its lock.

    The lock (flock) lasts as long as the descriptor is open, in this process or any other, and
    ends by itself when the process dies: a temporary file whose lock is free is a leftover.
    """
    for _ in range(16):
        # Ending in the extension the writer checks for.
        candidate = os.path.join(folder, f"{_TEMPORARY_PREFIX}{secrets.token_hex(6)}{extension}")
        try:
            # Created like any new file (the umask applies), and never over an existing one.
            descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as error:
            raise type(error)(
                error.errno, f"{error.strerror}: cannot write in the folder '{readable(folder)}'"
            ) from None
        if fcntl is not None:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
        return candidate, descriptor
    raise FileExistsError(f"Cannot create a temporary file in '{readable(folder)}'")


def _remove_stale_temporary_files(folder: str) -> None:
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if not (_TEMPORARY_NAME.match(name) or _EARLIER_TEMPORARY_NAME.match(name)):
            continue
        candidate = os.path.join(folder, name)
        try:
            descriptor = os.open(candidate, os.O_RDONLY | _NONBLOCK | _NOFOLLOW | _CLOEXEC)
        except OSError:
            continue
        try:
            details = os.fstat(descriptor)
            if (
                not stat.S_ISREG(details.st_mode)
                or time.time() - details.st_mtime < _STALE_AFTER_SECONDS
            ):
                continue
            if fcntl is not None:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            # Without flock (Windows), a file still open in a running export cannot be removed.
            os.unlink(candidate)
        except OSError:
            continue  # held by a running export, or already gone
        finally:
            os.close(descriptor)


def _sync_file(path: str) -> None:
    # The data must be on the disk before the rename makes it the target, and the rename itself
    # must be, before the export counts as done. Windows syncs only a file open for writing
    # (opened without truncating, nothing is written through it).
    _sync(path, os.O_WRONLY)


def _sync_folder(folder: str) -> None:
    try:
        _sync(folder, os.O_RDONLY)
    except OSError:
        pass  # folders cannot be opened for syncing everywhere (Windows); the data is synced


def _sync(path: str, mode: int) -> None:
    descriptor = os.open(path, mode | _CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _discard(path: str) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass
