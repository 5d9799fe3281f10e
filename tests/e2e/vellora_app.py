"""Starts the real program under WebKitWebDriver and offers what journeys need: the driver,
the native window, screenshots and clean shutdown."""

import io
import os
import pathlib
import shutil
import socket
import subprocess
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

BUILD_DIR = pathlib.Path(
    os.environ.get("VELLORA_BUILD_DIR", pathlib.Path(__file__).resolve().parents[2] / "build")
)
PROGRAM = BUILD_DIR / "vellora"
ARTIFACTS = pathlib.Path(os.environ.get("VELLORA_ARTIFACTS", BUILD_DIR / "test-artifacts"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class VelloraApp:
    """One run of the program with its own HOME and config folder."""

    def __init__(self, home, extra_env=None):
        self.home = pathlib.Path(home)
        self.config_dir = self.home / ".config"
        self.config_dir.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ)
        env.update(
            {
                "HOME": str(self.home),
                "XDG_CONFIG_HOME": str(self.config_dir),
                "VELLORA_AUTOMATION": "1",
            }
        )
        env.update(extra_env or {})
        self.env = env
        self._windows_before = set(visible_program_windows())
        self._window = None
        self.port = free_port()
        self.driver_log = open(self.home / "webdriver.log", "w")
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            env=env,
            stdout=self.driver_log,
            stderr=subprocess.STDOUT,
        )
        self.driver = None
        try:
            options = Options()
            options.binary_location = str(PROGRAM)
            # The driver checks the name the program reports for itself.
            options.set_capability("browserName", "Vellora-AI")
            wait_for(self._driver_listening, timeout=30, what="WebKitWebDriver to listen")
            self.driver = webdriver.Remote(
                command_executor=f"http://127.0.0.1:{self.port}", options=options
            )
            # The page is ours once the runtime has rendered the root.
            wait_for(
                lambda: self.driver.execute_script(
                    "return document.querySelector('body > style') !== null"
                ),
                what="the first render",
            )
            # ...and it is on screen once painted: under load the first paint can trail the
            # render by a few hundred milliseconds, and a page shot before it is one flat colour.
            wait_for(self._painted, what="the first paint")
        except BaseException:
            # No one holds this run yet to close it: the driver and the program must not outlive it.
            self.close()
            raise

    def _painted(self):
        from PIL import Image

        shot = Image.open(io.BytesIO(self.driver.get_screenshot_as_png())).convert("RGB")
        return any(low != high for low, high in shot.getextrema())

    def _driver_listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    # The native window, found through the X server.
    def window_id(self):
        """This run's window: a window of an earlier run may still be on its way out."""
        if self._window is None:
            fresh = wait_for(
                lambda: [w for w in visible_program_windows() if w not in self._windows_before],
                what="the program's window",
            )
            self._window = fresh[0]
        return self._window

    def window_geometry(self):
        """(x, y, width, height) of the window's client area on the screen."""
        info = run("xwininfo", "-id", self.window_id())
        values = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (
            values["Absolute upper-left X"],
            values["Absolute upper-left Y"],
            values["Width"],
            values["Height"],
        )

    def screenshot(self, name):
        """Saves the page as WebDriver sees it under the artefacts folder and returns the path."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{name}.png"
        self.driver.save_screenshot(str(path))
        return path

    def screen_capture(self, path):
        """The whole X screen, menus and all, as the user would see it."""
        run("import", "-window", "root", str(path))
        return path

    def wait_until_still(self, timeout=20.0):
        """Waits until the screen shows a painted page that no longer changes."""
        from PIL import Image, ImageChops

        previous = None
        deadline = time.monotonic() + timeout
        shot = self.home / "still.png"
        while time.monotonic() < deadline:
            self.screen_capture(shot)
            image = Image.open(shot).convert("RGB")
            if previous is not None and ImageChops.difference(previous, image).getbbox() is None:
                return image
            previous = image
            time.sleep(0.2)
        raise TimeoutError("the screen kept changing")

    def close(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
        self.driver_process.terminate()
        try:
            self.driver_process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver_process.kill()
        self.driver_log.close()
        # The next run must not meet this window on the screen.
        if self._window is not None:
            try:
                wait_for(
                    lambda: self._window not in visible_program_windows(),
                    timeout=15,
                    what="the window to close",
                )
            except TimeoutError:
                pass


def visible_program_windows():
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^Vellora-AI$"],
        capture_output=True,
        text=True,
    )
    return found.stdout.split()


def have_display_tools():
    return all(shutil.which(tool) for tool in ("WebKitWebDriver", "xdotool", "xwininfo", "import"))
