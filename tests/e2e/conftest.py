import pytest

from vellora_app import VelloraApp


@pytest.fixture
def vellora(tmp_path):
    app = VelloraApp(tmp_path / "home")
    yield app
    app.close()
