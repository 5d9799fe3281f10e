"""Pieces of the messages the user reads: file names made printable, errors put in words.

Every function of the helper either returns its result or raises, and the application shows a
raise's text as it is, so the texts raised here are written for the user.
"""


def readable(text: str) -> str:
    """`text` with undecodable file-name bytes made printable."""
    try:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    except UnicodeEncodeError:
        return text.encode("utf-8", "replace").decode("utf-8")


def describe(error: BaseException) -> str:
    message = str(error)
    return f"{type(error).__name__}: {message}" if message else type(error).__name__
