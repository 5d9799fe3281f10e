"""The settings dialog and the e-mail sign-in on the real program, against a small loopback server
standing in for the service: sign in, watch the dialog close and the header fill in, reopen,
switch to Chinese, sign out. Screenshots of the dialog signed out and signed in, light and dark,
land in the artefacts folder as settings-<state>-<scheme>.png. Also: a start with a saved Chinese
language names the sample scripts in Chinese."""

import json
import pathlib
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from vellora_app import VelloraApp, wait_for
from held_secret_service import HeldSecretService
from vellora_page import (
    SETTINGS_ZH,
    Page,
    dialog,
    stored_credential,
    wait_for_dialog,
    write_settings,
)

PROGRAM_ENV = {"light": {}, "dark": {"GTK_THEME": "Adwaita:dark"}}

SESSION = {
    "email": "ada@example.com",
    "license_key": "lic-e2e-1",
    "tier": "pro",
    "pool_remaining": 25,
    "daily_requests_used": 2,
    "daily_requests_limit": 50,
}


class StandInService:
    """Answers the link request, then `pending` polls before handing out SESSION."""

    def __init__(self, pending_polls=1):
        self.link_requests = []
        self.poll_requests = []
        self.pending_polls = pending_polls
        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])) or b"null")
                if self.path == "/auth/request-link":
                    service.link_requests.append(body)
                    answer = {"message": "Sent"}
                elif self.path == "/auth/poll-status":
                    service.poll_requests.append(body)
                    if len(service.poll_requests) <= service.pending_polls:
                        answer = {"status": "pending"}
                    else:
                        answer = {"status": "verified", "session": SESSION}
                else:
                    self.send_error(404)
                    return
                data = json.dumps(answer).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def painted_screenshot(app, name, unlike=None, timeout=15.0, moving=False):
    """A screenshot of what the page shows once it has painted it: WebKit can hand back a blank
    or an older frame right after a change, so shots are taken until one is neither of one colour
    nor equal to `unlike` (the shot from before the change) and the next one is the same (unless
    something on it is `moving`, a spinner say). Returns the image."""
    from PIL import Image, ImageChops

    previous = []

    def shot():
        path = app.screenshot(name)
        image = Image.open(path).convert("RGB")
        painted = image.getcolors(maxcolors=4) is None
        fresh = unlike is None or ImageChops.difference(unlike, image).getbbox() is not None
        steady = (
            moving
            or bool(previous)
            and ImageChops.difference(previous[-1], image).getbbox() is None
        )
        previous.append(image)
        return image if painted and fresh and steady else None

    return wait_for(shot, timeout=timeout, interval=0.25, what=f"a painted {name}")


def settings_file(app):
    path = pathlib.Path(app.config_dir) / "Vellora-AI" / "settings.json"
    return json.loads(path.read_text(encoding="utf-8")) if path.exists() else None


@pytest.mark.parametrize("scheme", ["light", "dark"])
def test_sign_in_close_reopen_switch_to_chinese_and_sign_out(scheme, tmp_path):
    service = StandInService(pending_polls=2)
    app = VelloraApp(
        tmp_path / "home", extra_env={"VELLORA_SERVICE_URL": service.url(), **PROGRAM_ENV[scheme]}
    )
    try:
        page = Page(app)
        driver = app.driver
        page.wait(
            lambda p: p.header_texts() == ["Project", "Untitled Analysis", "Guest"],
            "the signed-out header",
        )

        # The cog opens the dialog, signed out: the sign-in form.
        main_screen = painted_screenshot(app, f"main-screen-{scheme}")
        driver.find_element(By.CSS_SELECTOR, "button[title='Settings']").click()
        state = wait_for_dialog(
            page, lambda d: d["button"] == "Login with Magic Link", "the sign-in form"
        )
        assert state["title"] == "Settings"
        assert state["labels"] == ["Language", "User Account", "Enter your email"]
        assert state["message"] is None and state["avatar"] is None
        assert state["footer"] == "Close"
        signed_out = painted_screenshot(app, f"settings-signed-out-{scheme}", unlike=main_screen)

        email = driver.find_element(By.CSS_SELECTOR, "input[type='email']")
        email.send_keys("ada@example.com")
        driver.find_element(By.CSS_SELECTOR, "button.bg-blue-600").click()

        # Waiting for the link to be opened: the message with its spinner, the button disabled.
        state = wait_for_dialog(
            page, lambda d: d["message"] == "Check your email...", "the polling stage"
        )
        assert state["spinner"] and state["button"] == "Waiting..." and state["button_disabled"]
        driver.execute_script("document.activeElement.blur()")  # no blinking caret in the shot
        painted_screenshot(
            app, f"settings-polling-{scheme}", unlike=signed_out, timeout=4, moving=True
        )
        # Success puts the session in place, which swaps the form for the signed-in view (its
        # "Login Successful!" shows again after sign-out), and the dialog closes itself a second
        # later; the header shows the tier and the counters.
        page.wait(lambda p: dialog(p) is None, "the dialog to close itself", timeout=30)
        page.wait(
            lambda p: p.header_texts() == ["Project", "Untitled Analysis", "pro", "2 / 50", "25"],
            "the signed-in header",
        )
        assert service.link_requests[0]["email"] == "ada@example.com"
        poll_id = service.link_requests[0]["poll_id"]
        assert poll_id.startswith("poll_") and poll_id[5:].isdigit()
        assert all(poll == {"poll_id": poll_id} for poll in service.poll_requests)
        assert len(service.poll_requests) == 3
        saved = wait_for(lambda: settings_file(app), what="the saved settings")
        assert (
            saved["license_key"] == ""
            and saved["email"] == "ada@example.com"
            and saved["tier"] == "pro"
        )

        # Reopened: the signed-in view.
        signed_in_screen = painted_screenshot(app, f"main-screen-signed-in-{scheme}")
        driver.find_element(By.CSS_SELECTOR, "button[title='Settings']").click()
        state = wait_for_dialog(page, lambda d: d["avatar"] is not None, "the signed-in view")
        assert state["avatar"] == "A"
        assert state["account"] == ["ada@example.com", "Tier: proPool: 25"]
        assert state["logout"] == "Logout"
        painted_screenshot(app, f"settings-signed-in-{scheme}", unlike=signed_in_screen)

        # Chinese: every translated text follows, the choice is saved.
        Select(driver.find_element(By.CSS_SELECTOR, "div.fixed.inset-0 select")).select_by_value(
            "zh"
        )
        state = wait_for_dialog(page, lambda d: d["title"] == "设置", "the Chinese dialog")
        assert state["labels"] == ["语言", "用户账号"]
        assert state["account"] == ["ada@example.com", "会员等级: 专业版点数池: 25"]
        assert state["logout"] == "退出登录"
        assert state["footer"] == "关闭"
        wait_for(
            lambda: (settings_file(app) or {}).get("language") == "zh",
            what="zh in the settings file",
        )
        page.wait(lambda p: p.header_texts()[:3] == ["项目", "未命名分析", "专业版"], "the Chinese header")

        # Sign out: the form is back, with the last message; the file keeps the account fields.
        driver.find_element(By.XPATH, "//button[text()='退出登录']").click()
        state = wait_for_dialog(page, lambda d: d["button"] == "邮箱免密登录", "the sign-in form again")
        assert state["message"] == "Login Successful!"
        page.wait(lambda p: p.header_texts() == ["项目", "未命名分析", "未登录"], "the signed-out header")
        # The sign-out reaches the keyring too: the next start is signed out.
        wait_for(lambda: stored_credential() is None, what="the credential to leave the keyring")
        driver.find_element(By.XPATH, "//button[text()='关闭']").click()
        page.wait(lambda p: dialog(p) is None, "the dialog to close")
    finally:
        app.close()
        service.close()


def test_saved_chinese_language_names_the_samples_in_chinese(tmp_path):
    home = tmp_path / "home"
    write_settings(home, SETTINGS_ZH)
    app = VelloraApp(home)
    try:
        page = Page(app)
        page.wait(lambda p: p.header_texts() == ["项目", "未命名分析", "未登录"], "the Chinese header")
        page.wait(lambda p: p.script_names() == ["加载示例数据", "计算平均值"], "the Chinese sample names")
    finally:
        app.close()


def test_a_saved_chinese_file_shows_while_the_keyring_still_asks_for_its_password(tmp_path):
    """The keyring's lookup is held, as a locked keyring holds it until the user has typed its
    password: the file's language and account show meanwhile; the credential follows the answer."""
    home = tmp_path / "home"
    write_settings(home, {**SETTINGS_ZH, "email": "ada@example.com", "tier": "pro"})
    keyring = HeldSecretService({"license_key": "lic-held-1"})
    app = None
    try:
        app = VelloraApp(home, extra_env=keyring.env())
        page = Page(app)
        page.wait(lambda p: p.header_texts() == ["项目", "未命名分析", "未登录"], "the Chinese header")
        page.wait(lambda p: p.script_names() == ["加载示例数据", "计算平均值"], "the Chinese samples")
        assert keyring.held_searches() == 1, "the lookup is still waiting for its password"

        keyring.release()
        page.wait(
            lambda p: p.header_texts()[:3] == ["项目", "未命名分析", "专业版"],
            "the signed-in Chinese header",
        )
        assert keyring.searches[0]["entry"] == "license_key"
    finally:
        if app is not None:
            app.close()
        keyring.close()
