"""kelox panel in headless Chromium, driven by Selenium, against the simulator."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import pytest

from conftest import tool_path

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover
    webdriver = None

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")
if webdriver is None:
    pytest.skip("selenium missing (Debian package python3-selenium)", allow_module_level=True)
if not CHROMIUM or not CHROMEDRIVER:
    pytest.skip("chromium or its driver missing (Debian packages chromium, chromium-driver)",
                allow_module_level=True)


@pytest.fixture
def panel(kelox):
    proc = subprocess.Popen([tool_path(), "--json", "panel", "-r", kelox.resource], stdout=subprocess.PIPE, text=True)
    printed = json.loads(proc.stdout.readline())
    url = printed["url"]
    assert url.startswith("http://127.0.0.1:") and url.endswith(f"/?token={printed['token']}"), url
    yield url
    proc.terminate()
    assert proc.wait(timeout=20) == 0


@pytest.fixture
def browser():
    profile = tempfile.mkdtemp(prefix="kelox-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1280,1500"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait(driver, condition, timeout=30):
    """Waits for the condition; on a time-out the message shows the page's state."""
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: condition())
    except Exception:
        artifacts = os.environ.get("KELOX_ARTIFACTS", tempfile.gettempdir())
        driver.save_screenshot(os.path.join(artifacts, "panel-failure.png"))
        state = {i: driver.find_element(By.ID, i).text for i in ("conn", "ovp-tripped", "seq-state", "seq-error", "log")}
        raise AssertionError(f"condition not met within {timeout} s; page: {state}")


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def enter(driver, element_id, value):
    # Select and type over, as a user does; clear() would leave the field
    # unfocused, and the page's refresh writes into unfocused fields.
    field = driver.find_element(By.ID, element_id)
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(value, Keys.ENTER)


def get(kelox, name):
    return json.loads(kelox("--json", "get", name, check=0).stdout)[name]


def test_panel_drives_the_supply(kelox, panel, browser):
    browser.get(panel)
    wait(browser, lambda: text(browser, "conn") == "connected")
    wait(browser, lambda: browser.find_elements(By.ID, "ctl-voltage-0"))

    # Readings arrive at least five times a second.
    first = int(text(browser, "updates"))
    time.sleep(1.0)
    assert int(text(browser, "updates")) - first >= 5

    # A voltage set in the page reaches the instrument, and the meters follow.
    enter(browser, "ctl-current-0", "1A")
    enter(browser, "ctl-voltage-0", "5V")
    wait(browser, lambda: get(kelox, "voltage") == 5.0)
    browser.find_element(By.ID, "output-toggle").click()
    wait(browser, lambda: text(browser, "reading-voltage") == "5.000" and text(browser, "reading-mode") == "CV")
    assert get(kelox, "output") is True

    # A refused value: the range in words beside the control, the real value back in it.
    enter(browser, "ctl-voltage-0", "75")
    wait(browser, lambda: "voltage 75 V is above the 60 V maximum" in text(browser, "err-voltage"))
    assert browser.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "5.000"
    wait(browser, lambda: "voltage 75 V is above the 60 V maximum" in text(browser, "log"))

    # An over-voltage trip shows, and re-arming switches the output on again.
    enter(browser, "ctl-ovp-level-0", "3")
    wait(browser, lambda: text(browser, "ovp-tripped") == "TRIPPED")
    assert get(kelox, "output") is False and get(kelox, "ovp.tripped") is True
    enter(browser, "ctl-ovp-level-0", "80")
    wait(browser, lambda: get(kelox, "ovp.level") == 80.0)
    browser.find_element(By.ID, "ovp-rearm").click()
    wait(browser, lambda: text(browser, "ovp-tripped") == "ok" and text(browser, "output-toggle") == "Output ON")
    assert get(kelox, "ovp.tripped") is False

    # A sequence typed into the table runs to its end with progress.
    rows = browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr")
    for i, row in enumerate(rows):
        for column, value in (("voltage", f"{i + 2}"), ("time", "0.4")):
            cell = row.find_element(By.CLASS_NAME, f"seq-{column}")
            cell.clear()
            cell.send_keys(value)
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: text(browser, "seq-error") == "3 steps written")
    assert get(kelox, "sequence.range") == [1, 3]
    browser.find_element(By.ID, "seq-run").click()
    wait(browser, lambda: text(browser, "seq-state").startswith("RUN"))
    seen = set()
    wait(browser, lambda: seen.add(browser.find_element(By.ID, "seq-progress").get_attribute("value"))
         or text(browser, "seq-state") == "finished")
    assert len(seen) >= 2 and browser.find_element(By.ID, "seq-progress").get_attribute("value") == "1"
    assert get(kelox, "voltage") == 4.0

    time.sleep(1)  # a stretch of chart
    # The picture goes into the README: a neutral caption instead of the simulator's identity line.
    browser.execute_script("document.getElementById('identity').textContent = 'simulated supply';")
    artifacts = os.environ.get("KELOX_ARTIFACTS", tempfile.gettempdir())
    browser.save_screenshot(os.path.join(artifacts, "panel.png"))


def request(url, body=None, headers=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, headers=headers or {}, method="POST" if data else "GET")
    try:
        with urllib.request.urlopen(req, timeout=10) as response:
            return response.status, json.loads(response.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read())


def test_requests_without_token_or_from_another_host_are_refused(kelox, panel):
    base, token = panel.split("/?token=")
    change = {"name": "voltage", "value": 7}
    assert request(f"{base}/api/set", change)[0] == 403
    assert request(f"{base}/api/set", change, {"X-Kelox-Token": "0" * 32})[0] == 403
    assert request(f"{base}/api/settings")[0] == 403
    port = base.rsplit(":", 1)[1]
    for host, status in ((f"attacker.example:{port}", 403), ("attacker.example", 403), (f"127.0.0.1:{int(port) + 1}", 403),
                         (f"localhost.attacker.example:{port}", 403), (f"localhost:{port}", 200)):
        assert request(f"{base}/api/settings", None, {"X-Kelox-Token": token, "Host": host})[0] == status, host
    assert request(f"{base}/api/set", change, {"X-Kelox-Token": token, "Host": f"attacker.example:{port}"})[0] == 403
    assert get(kelox, "voltage") == 0.0
    assert request(f"{base}/api/set", change, {"X-Kelox-Token": token}) == (
        200, {"ok": True, "name": "voltage", "value": 7.0})
    assert get(kelox, "voltage") == 7.0


def sim_line(resource, line):
    """One control line to the simulator over its own socket (SIM: lines get no reply)."""
    host, port = resource.split("::")[1:3]
    with socket.create_connection((host, int(port)), timeout=10) as conn:
        conn.sendall(line.encode() + b"\n")
        time.sleep(0.2)


def test_lost_session_shows_and_reconnects(kelox, browser):
    # A short time-out, so the silent instrument is noticed soon.
    proc = subprocess.Popen([tool_path(), "panel", "-r", kelox.resource, "--timeout", "300ms"],
                            stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().strip()
        browser.get(url)
        wait(browser, lambda: text(browser, "conn") == "connected")
        # A silent instrument times the panel's session out; it says so, then opens again.
        sim_line(kelox.resource, "SIM:SILENT ON")
        wait(browser, lambda: text(browser, "conn") == "session lost, reconnecting…", timeout=60)
        # Nothing shown is known meanwhile: readings blank, badges unknown, all greyed.
        assert [text(browser, i) for i in ("reading-voltage", "reading-mode", "ovp-tripped", "ocp-tripped")] == \
            ["–", "–", "unknown", "unknown"]
        assert "disconnected" in browser.find_element(By.TAG_NAME, "body").get_attribute("class")
        sim_line(kelox.resource, "SIM:SILENT OFF")
        wait(browser, lambda: text(browser, "conn") == "connected", timeout=60)
        wait(browser, lambda: "session open again" in text(browser, "log"))
        wait(browser, lambda: text(browser, "ovp-tripped") == "ok")
        assert "disconnected" not in browser.find_element(By.TAG_NAME, "body").get_attribute("class")
    finally:
        proc.terminate()
        proc.wait(timeout=20)


def test_sequence_table_loads_and_saves_csv(kelox, panel, browser, tmp_path):
    source = tmp_path / "ramp.csv"
    source.write_text("function,step,voltage,current,time\nNF,4,1V,1A,0.5\nRU,5,12,2,2s\n")
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    browser.get(panel)
    wait(browser, lambda: text(browser, "conn") == "connected")

    browser.find_element(By.ID, "seq-file").send_keys(str(source))
    wait(browser, lambda: len(browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr")) == 2)
    browser.find_element(By.ID, "seq-save").click()
    saved = downloads / "sequence.csv"
    wait(browser, lambda: saved.exists() and saved.read_text().count("\n") == 3)
    assert saved.read_text() == "step,voltage,current,time,function\n4,1V,1A,0.5,NF\n5,12,2,2s,RU\n"

    # A bad cell: the server's message names its row and column, and nothing is stored.
    cell = browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr")[1].find_element(By.CLASS_NAME, "seq-voltage")
    cell.clear()
    cell.send_keys("99")
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: 'row 3, column voltage: "99": expected 0 to 60 V' in text(browser, "seq-error"))
    assert get(kelox, "sequence.range") == [1, 1]
    cell.clear()
    cell.send_keys("12")
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: text(browser, "seq-error") == "2 steps written")
    assert get(kelox, "sequence.range") == [4, 5]


def test_a_wrong_token_says_which_url_to_open(kelox, panel, browser):
    browser.get(panel.split("?token=")[0] + "?token=0123")
    wait(browser, lambda: text(browser, "conn") == "wrong or missing token: open the URL the panel printed")
    assert text(browser, "ovp-tripped") == "unknown"


def test_typed_text_waits_for_enter_or_set_and_is_marked(kelox, panel, browser):
    browser.get(panel)
    wait(browser, lambda: browser.find_elements(By.ID, "ctl-voltage-0"))
    wait(browser, lambda: browser.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "0.000")
    field = browser.find_element(By.ID, "ctl-voltage-0")
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("7")
    browser.find_element(By.TAG_NAME, "h1").click()  # leave the field without Enter
    browser.execute_script("refreshSettings()")  # what a reconnect or a finished run does
    time.sleep(0.5)
    assert field.get_attribute("value") == "7" and "differs" in field.get_attribute("class")
    assert get(kelox, "voltage") == 0.0  # nothing sent
    browser.find_element(By.ID, "set-voltage").click()
    wait(browser, lambda: field.get_attribute("value") == "7.000")
    assert "differs" not in field.get_attribute("class") and get(kelox, "voltage") == 7.0
