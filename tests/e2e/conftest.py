import pytest

from vellora_app import VelloraApp
from vellora_page import clear_keyring


@pytest.fixture(autouse=True)
def keyring_without_our_entries():
    """Every journey starts from a keyring without the program's entries and leaves none behind:
    the test session's keyring is shared by every journey of a run, while each journey's program
    gets a fresh home. A credential left over from an earlier journey (one that signed in and
    closed the program) would otherwise sign a later journey's program in."""
    clear_keyring()
    yield
    clear_keyring()


@pytest.fixture
def vellora(tmp_path):
    app = VelloraApp(tmp_path / "home")
    yield app
    app.close()
