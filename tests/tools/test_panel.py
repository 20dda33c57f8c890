"""kelox panel in headless Chromium, driven by Selenium, against the simulator."""

import base64
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import warnings

import pytest

from conftest import tool_path

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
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


class BrowserDriverGone(Exception):
    """chromedriver itself ended while a test used it: the harness failed, not the panel.
    The suite reruns a test that ends so once, where pytest-rerunfailures is installed."""


def watch_driver(driver, service, log):
    """A command that finds chromedriver gone raises BrowserDriverGone with its exit status
    and the end of its log, instead of the bare connection refusal of its port."""
    execute = driver.command_executor.execute

    def checked(*args, **kwargs):
        try:
            return execute(*args, **kwargs)
        except Exception:
            status = service.process.poll()
            if status is None:
                raise
            with open(log, encoding="utf-8", errors="replace") as f:
                tail = f.read()[-2000:]
            raise BrowserDriverGone(f"chromedriver exited during the test (status {status}); "
                                    f"the end of its output:\n{tail}") from None

    driver.command_executor.execute = checked


def start_chromium(*extra):
    profile = tempfile.mkdtemp(prefix="kelox-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1280,1500", *extra):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    # What it prints (its warnings, and whatever it says as it ends), kept with the profile.
    log = os.path.join(profile, "chromedriver.log")
    service = Service(executable_path=CHROMEDRIVER, log_file=open(log, "ab"))
    driver = webdriver.Chrome(service=service, options=options)
    watch_driver(driver, service, log)
    return driver, profile


@pytest.fixture
def browser():
    driver, profile = start_chromium()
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
        state = {i: driver.find_element(By.ID, i).text for i in ("conn", "ovp-tripped", "seq-state", "seq-message", "log")}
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


def click_and_confirm(driver, element_id, answer="confirm-yes"):
    """Clicks a control that asks first, and answers the page's question; returns the question."""
    driver.find_element(By.ID, element_id).click()
    dialog = driver.find_element(By.ID, "confirm")
    wait(driver, lambda: dialog.get_attribute("open") is not None)
    question = text(driver, "confirm-text")
    driver.find_element(By.ID, answer).click()
    wait(driver, lambda: dialog.get_attribute("open") is None)
    return question


def test_panel_drives_the_supply(kelox, panel, browser):
    browser.get(panel)
    wait(browser, lambda: text(browser, "conn") == "connected")
    wait(browser, lambda: browser.find_elements(By.ID, "ctl-voltage-0"))
    # One supply: no cards, and its questions name none.
    assert not browser.find_element(By.ID, "supplies").is_displayed()

    # Readings arrive at least five times a second.
    first = int(text(browser, "updates"))
    time.sleep(1.0)
    assert int(text(browser, "updates")) - first >= 5

    # A voltage set in the page reaches the instrument, and the meters follow.
    enter(browser, "ctl-current-0", "1A")
    enter(browser, "ctl-voltage-0", "5V")
    wait(browser, lambda: get(kelox, "voltage") == 5.0)
    click_and_confirm(browser, "output-toggle")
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
    click_and_confirm(browser, "ovp-rearm")
    wait(browser, lambda: text(browser, "ovp-tripped") == "ok" and text(browser, "output-state") == "Output is on")
    assert get(kelox, "ovp.tripped") is False

    # A sequence typed into the table runs to its end with progress.
    for _ in range(3):
        browser.find_element(By.ID, "seq-add").click()
    rows = browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr")
    for i, row in enumerate(rows):
        for column, value in (("voltage", f"{i + 2}"), ("time", "0.4")):
            cell = row.find_element(By.CLASS_NAME, f"seq-{column}")
            cell.clear()
            cell.send_keys(value)
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: text(browser, "seq-message") == "3 steps written")
    assert get(kelox, "sequence.range") == [1, 3]
    # Every change of the lit rows, as the page makes it.
    browser.execute_script("""
        window.litRows = [];
        new MutationObserver(() => {
          const lit = [...document.querySelectorAll('#seq-table tr.running .seq-step')].map(i => i.value).join();
          if (lit && window.litRows[window.litRows.length - 1] !== lit) window.litRows.push(lit);
        }).observe(document.querySelector('#seq-table tbody'), { attributes: true, subtree: true });""")
    browser.find_element(By.ID, "seq-run").click()
    wait(browser, lambda: text(browser, "seq-state").startswith("RUN"))
    seen = set()
    wait(browser, lambda: seen.add(browser.find_element(By.ID, "seq-progress").get_attribute("value"))
         or text(browser, "seq-state") == "finished")
    assert len(seen) >= 2 and browser.find_element(By.ID, "seq-progress").get_attribute("value") == "1"
    # The running step's row is lit, one at a time, in the order they run.
    assert browser.execute_script("return window.litRows") == ["1", "2", "3"]
    assert not browser.find_elements(By.CSS_SELECTOR, "#seq-table tr.running")
    assert get(kelox, "voltage") == 4.0

    # The link's token went into a cookie: no URL the page asked for carries it, and the link is spent.
    requested = browser.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    assert "token" not in browser.current_url and requested and not any("token" in u for u in requested)
    assert [c["name"] for c in browser.get_cookies() if c["httpOnly"] and c["sameSite"] == "Strict"] == [
        "kelox_token_" + panel.split("/?")[0].rsplit(":", 1)[1]]
    with pytest.raises(urllib.error.HTTPError) as spent:
        urllib.request.urlopen(panel, timeout=10)
    assert spent.value.code == 403

    # Windows that frame the output, so the picture shows both traces on their own axes.
    kelox("set", "voltage_limits", "0", "6", check=0)
    kelox("set", "current_limits", "0", "1", check=0)
    wait(browser, lambda: browser.execute_script("return chart.scales.V.max === 6 && chart.scales.A.max === 1"))
    time.sleep(1)  # a stretch of chart
    # The picture goes into the README: a neutral caption instead of the simulator's identity line.
    browser.execute_script("document.getElementById('identity').textContent = 'simulated supply'; window.scrollTo(0, 0);")
    artifacts = os.environ.get("KELOX_ARTIFACTS", tempfile.gettempdir())
    browser.save_screenshot(os.path.join(artifacts, "panel.png"))


def js_number(x):
    """A number as the page's String() writes it."""
    return str(int(x)) if float(x).is_integer() else repr(float(x))


def test_each_field_has_a_label_and_its_range_from_the_description(kelox, panel, browser):
    base, token = panel.split("/?token=")
    status, answer = request(f"{base}/api/settings", None, {"X-Kelox-Token": token})
    assert status == 200
    expected = {}
    for s in answer["settings"]:
        if s["readonly"] or s["name"] == "output":
            continue
        ranges = [f"{js_number(f['range'][0])} to {js_number(f['range'][1])}" + (f" {f['unit']}" if f["unit"] else "")
                  if f["kind"] in ("real", "integer") else None for f in s["fields"]]
        expected[s["name"]] = [s["help"][0].upper() + s["help"][1:], ranges]
    browser.get(panel)
    wait(browser, lambda: browser.find_elements(By.ID, "ctl-voltage-0"))
    shown = browser.execute_script("""
        const shown = {};
        for (const s of description) {
          const label = document.getElementById('label-' + s.name.replace(/\\./g, '-'));
          if (!label) continue;
          shown[label.querySelector('.name').textContent] = [label.querySelector('.words').textContent,
            s.fields.map((f, i) => document.getElementById(`range-${s.name.replace(/\\./g, '-')}-${i}`)?.textContent ?? null)];
        }
        return shown;""")
    assert shown == expected
    assert shown["voltage"] == ["Voltage set point", ["0 to 60 V"]]  # one read by eye
    # The meters' units come from the same description.
    assert [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#readings [data-unit-of]")] == ["V", "A", "W"]


def log_lines(driver):
    return driver.execute_script("return [...document.querySelectorAll('#log li')].map(li => [li.textContent, li.className])")


STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  "


def logged(driver, pattern, kind):
    return any(re.fullmatch(STAMP + pattern, line) and cls == kind for line, cls in log_lines(driver))


def test_regulation_mode_set_points_and_protection_log(kelox, panel, browser):
    browser.get(panel)
    wait(browser, lambda: browser.find_elements(By.ID, "ctl-voltage-0"))
    enter(browser, "ctl-current-0", "1")
    enter(browser, "ctl-voltage-0", "5")
    # A re-arm with nothing tripped is no way to switch the output on.
    base, token = panel.split("/?token=")
    assert request(f"{base}/api/action", {"action": "rearm"}, {"X-Kelox-Token": token}) == (
        200, {"ok": True, "message": "re-arm: no protection has tripped; the output stays as it is"})
    assert get(kelox, "output") is False
    click_and_confirm(browser, "output-toggle")
    # Into the simulator's 10 ohm load: 0.5 A under a 1 A limit, constant voltage.
    mode = browser.find_element(By.ID, "reading-mode")
    wait(browser, lambda: mode.text == "CV" and text(browser, "reading-current") == "0.500")
    assert "mode-CV" in mode.get_attribute("class")
    assert [text(browser, f"setpoint-{n}") for n in ("voltage", "current")] == ["5.000 V", "1.000 A"]
    # A limit below what the load draws: constant current, at the limit.
    enter(browser, "ctl-current-0", "200mA")
    wait(browser, lambda: mode.text == "CC" and text(browser, "reading-current") == "0.200")
    assert "mode-CC" in mode.get_attribute("class") and text(browser, "setpoint-current") == "0.200 A"
    assert text(browser, "reading-voltage") == "2.000"

    # A trip goes into the log with date, time and its cause.
    enter(browser, "ctl-current-0", "1")
    wait(browser, lambda: mode.text == "CV")
    assert not browser.find_element(By.ID, "ovp-rearm").is_enabled()
    enter(browser, "ctl-ovp-level-0", "3")
    wait(browser, lambda: text(browser, "ovp-tripped") == "TRIPPED")
    wait(browser, lambda: logged(browser, r"OVP tripped, the output is off: its level 3\.000 V is below the "
                                          r"voltage set point 5\.000 V", "warning"))
    # Re-armed with the level still below the output: it trips again at once, and the log says why.
    click_and_confirm(browser, "ovp-rearm")
    wait(browser, lambda: logged(browser, r"re-arm: nothing happened, the output is off\. OVP tripped again at once: "
                                          r"its level 3\.000 V is below the voltage set point 5\.000 V\. Change the "
                                          r"level or the set point first\.", "error"))
    assert text(browser, "ovp-tripped") == "TRIPPED" and get(kelox, "output") is False
    enter(browser, "ctl-ovp-level-0", "8")
    click_and_confirm(browser, "ovp-rearm")
    wait(browser, lambda: logged(browser, "re-armed OVP: the output is on", "success"))
    wait(browser, lambda: text(browser, "ovp-tripped") == "ok" and mode.text == "CV")
    assert not browser.find_element(By.ID, "ovp-rearm").is_enabled()


def test_chart_window_pause_and_export(panel, browser, tmp_path):
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    browser.get(panel)
    wait(browser, lambda: browser.execute_script("return chart !== null && chart.data[0].length >= 5"))
    # A reading from 45 s ago, as if the page had been open that long.
    browser.execute_script("""
        for (const k of Object.keys(samples)) samples[k].unshift(samples[k][0]);
        samples.t[0] -= 45;""")
    Select(browser.find_element(By.ID, "chart-window")).select_by_visible_text("1 min")
    browser.find_element(By.ID, "chart-pause").click()
    assert text(browser, "chart-pause") == "Resume" and text(browser, "chart-state").startswith("paused at ")
    shown = browser.execute_script("return chart.data[0].length")
    time.sleep(0.5)  # readings go on arriving; the paused chart keeps what it showed
    assert browser.execute_script("return [chart.data[0].length, samples.t.length > chart.data[0].length]") == [shown, True]

    def export():
        saved = downloads / "readings.csv"
        browser.find_element(By.ID, "chart-export").click()
        wait(browser, lambda: saved.exists())
        rows = saved.read_text().splitlines()
        saved.unlink()
        return rows

    rows = export()
    assert rows[0] == "timestamp,elapsed_s,voltage_V,current_A,power_W,mode"
    assert len(rows) - 1 == shown and rows[1].split(",")[1] == "0.000"
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,0\.000,0\.000,0\.000,0\.0,OFF", rows[1]), rows[1]
    assert 44.9 < float(rows[2].split(",")[1]) < 50  # the old reading, then the page's own
    # A shorter window drops the old reading, up to the same paused end.
    Select(browser.find_element(By.ID, "chart-window")).select_by_visible_text("30 s")
    assert browser.execute_script("return chart.scales.x.max - chart.scales.x.min") == pytest.approx(30)
    rows = export()
    assert len(rows) - 1 == shown - 1 and float(rows[-1].split(",")[1]) < 30
    browser.find_element(By.ID, "chart-pause").click()
    wait(browser, lambda: browser.execute_script("return chart.data[0].length") > shown - 1)
    assert text(browser, "chart-pause") == "Pause" and text(browser, "chart-state") == ""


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
    # The page's icon, the one file a browser asks for by itself.
    with urllib.request.urlopen(f"{base}/favicon.ico", timeout=10) as icon:
        assert icon.status == 200 and icon.headers["Content-Type"] == "image/svg+xml"
        assert icon.read().startswith(b"<svg ")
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
    # The page's cookie: reads as it is; a change also needs the page's header and no foreign Origin.
    cookie = {"Cookie": f"kelox_token_{port}={token}"}
    assert request(f"{base}/api/settings", None, cookie)[0] == 200
    for extra in ({}, {"Origin": f"http://127.0.0.1:{int(port) + 1}"}, {"X-Kelox-Request": "panel",
                                                                      "Origin": "http://attacker.example"}):
        assert request(f"{base}/api/set", change, {**cookie, **extra})[0] == 403, extra
    # The link's token opens the page once; it is no key to the API.
    assert request(f"{base}/api/settings?token={token}")[0] == 403
    assert get(kelox, "voltage") == 0.0
    assert request(f"{base}/api/set", change, {"X-Kelox-Token": token}) == (
        200, {"ok": True, "name": "voltage", "value": 7.0})
    assert request(f"{base}/api/set", {"name": "voltage", "value": 8}, {
        **cookie, "X-Kelox-Request": "panel", "Origin": base}) == (200, {"ok": True, "name": "voltage", "value": 8.0})
    assert get(kelox, "voltage") == 8.0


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
        # The log says what did not answer, not only the status.
        wait(browser, lambda: "(no answer to " in text(browser, "log"))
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


def test_sequence_files_are_read_by_the_server(kelox, panel, browser, tmp_path):
    # As a spreadsheet saves it where the comma is the decimal sign: a BOM, ';',
    # quoted cells, CRLF, the columns in its own order.
    source = tmp_path / "ramp.csv"
    source.write_bytes(b'\xef\xbb\xbfFunction;Step;Voltage;Current;Time\r\nNF;4;"1 V";1A;0.5\r\nRU;5;12;2;"2s"\r\n')
    gap = tmp_path / "gap.csv"
    gap.write_text("step,voltage,current,time\n1,5,1,1\n3,5,1,1\n")
    downloads = tmp_path / "downloads"
    downloads.mkdir()
    browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    browser.get(panel)
    wait(browser, lambda: text(browser, "conn") == "connected")

    def table():
        return [[row.find_element(By.CLASS_NAME, f"seq-{c}").get_attribute("value")
                 for c in ("step", "voltage", "current", "time", "function")]
                for row in browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr")]

    browser.find_element(By.ID, "seq-file").send_keys(str(source))
    wait(browser, lambda: text(browser, "seq-message") == "2 steps read from ramp.csv")
    assert table() == [["4", "1", "1", "0.5", "NF"], ["5", "12", "2", "2", "RU"]]
    assert "success" in browser.find_element(By.ID, "seq-message").get_attribute("class")
    assert text(browser, "seq-origin") == "Loaded from ramp.csv, not written to the instrument yet."
    browser.find_element(By.ID, "seq-save").click()
    saved = downloads / "sequence.csv"
    wait(browser, lambda: saved.exists() and saved.read_text().count("\n") == 3)
    assert saved.read_text() == "step,voltage,current,time,function\n4,1,1,0.5,NF\n5,12,2,2,RU\n"

    # A file with a gap is refused in words; the table stays, and the instrument is not asked.
    browser.find_element(By.ID, "seq-file").send_keys(str(gap))
    wait(browser, lambda: "step 2 missing" in text(browser, "seq-message"))
    assert text(browser, "seq-message").startswith("gap.csv: sequence file:")
    assert "error" in browser.find_element(By.ID, "seq-message").get_attribute("class")
    assert table()[0][0] == "4" and get(kelox, "sequence.range") == [1, 1]

    # A bad cell: the server's message names its row and column (a typed comma
    # stays inside its cell), and nothing is stored.
    cell = browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr")[1].find_element(By.CLASS_NAME, "seq-voltage")
    for typed, message in (("99", 'row 3, column voltage: "99": expected 0 to 60 V'),
                           ("1,5", 'row 3, column voltage: "1,5": not a number')):
        cell.clear()
        cell.send_keys(typed)
        browser.find_element(By.ID, "seq-write").click()
        wait(browser, lambda: message in text(browser, "seq-message"))
        assert get(kelox, "sequence.range") == [1, 1]
    assert text(browser, "seq-origin") == "Edited in this page, not written to the instrument yet."
    cell.clear()
    cell.send_keys("12V")
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: text(browser, "seq-message") == "2 steps written")
    assert get(kelox, "sequence.range") == [4, 5]
    assert table()[1][1] == "12" and re.fullmatch(r"Written to the instrument at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.",
                                                           text(browser, "seq-origin"))


def test_sequence_parse_takes_the_file_as_it_is(kelox, panel):
    base, token = panel.split("/?token=")

    def parse(data):
        req = urllib.request.Request(f"{base}/api/sequence/parse", data=data, method="POST",
                                     headers={"X-Kelox-Token": token, "Content-Type": "text/csv"})
        with urllib.request.urlopen(req, timeout=10) as response:
            return json.loads(response.read())

    assert parse(b"step,voltage,current,time\r\n1,5,1,250ms\r\n") == {"ok": True, "steps": [
        {"step": 1, "voltage": 5.0, "current": 1.0, "time": 0.25, "function": "NF"}]}
    # Bytes that are not UTF-8 come back in the message replaced, not as a failed answer.
    assert parse(b"step,voltage,current,time\n1,5\xb5V,1,1\n") == {
        "ok": False, "error": 'sequence file:\n  row 2, column voltage: "5\ufffdV": not a number'}


def panel_port(url):
    return int(url.split("/?")[0].rsplit(":", 1)[1])


def status_line(conn):
    """The first line of an answer, or b"" when the panel closed without one."""
    received = b""
    try:
        while b"\r\n" not in received:
            chunk = conn.recv(4096)
            if not chunk:
                break
            received += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return received.split(b"\r\n")[0]


def test_slow_and_idle_clients_leave_the_user_served(panel):
    port = panel_port(panel)
    token = panel.split("token=")[1]
    # Clients without the token that send a head one byte at a time and never end it.
    slow = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(64)]
    stop = threading.Event()

    def drip():
        for s in slow:
            s.sendall(f"GET /api/identity HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Pad: ".encode())
        while not stop.wait(0.5):
            for s in slow:
                try:
                    s.send(b"a")
                except OSError:
                    pass

    dripper = threading.Thread(target=drip)
    dripper.start()
    try:
        time.sleep(1)
        for _ in range(4):
            status, body = request(f"http://127.0.0.1:{port}/api/identity", None, {"X-Kelox-Token": token})
            assert status == 200 and body["ok"], body
        # The head has its deadline: the slow ones are answered 408 and closed.
        for s in slow:
            s.settimeout(15)
        statuses = [status_line(s) for s in slow]
        # (the first API connections may have taken the place of the oldest: closed unanswered)
        assert set(statuses) <= {b"HTTP/1.1 408 Request Timeout", b""}
        assert statuses.count(b"HTTP/1.1 408 Request Timeout") >= 60
    finally:
        stop.set()
        dripper.join()
        for s in slow:
            s.close()

    # One address holds 64 connections: the oldest waiting ones make room for the newest.
    idle = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(100)]
    try:
        time.sleep(0.5)
        for s in idle:
            s.setblocking(False)
        closed = []
        for i, s in enumerate(idle):
            try:
                closed.append(s.recv(1) == b"")
            except BlockingIOError:
                closed.append(False)
        assert closed == [True] * 36 + [False] * 64
    finally:
        for s in idle:
            s.close()


def test_event_streams_are_capped_and_leave_requests_served(panel):
    port = panel_port(panel)
    token = panel.split("token=")[1]
    streams = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(40)]
    try:
        for s in streams:
            s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Kelox-Token: {token}\r\n\r\n".encode())
        statuses = [status_line(s) for s in streams[:-1]]
        assert statuses.count(b"HTTP/1.1 200 OK") == 16
        assert statuses.count(b"HTTP/1.1 503 Service Unavailable") == 23
        refusal = b""
        while chunk := streams[-1].recv(4096):
            refusal += chunk
        body = b'{"error":"too many event streams open (16): close a panel tab or window","ok":false}'
        assert refusal == (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                           b"Cache-Control: no-store\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)) + body
        # The page and the API still answer at once.
        assert request(f"http://127.0.0.1:{port}/api/identity", None, {"X-Kelox-Token": token})[0] == 200
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5) as page:
            assert page.status == 200
    finally:
        for s in streams:
            s.close()
    # A closed stream's place is free again.
    deadline = time.monotonic() + 10
    while True:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Kelox-Token: {token}\r\n\r\n".encode())
            if status_line(s) == b"HTTP/1.1 200 OK" or time.monotonic() > deadline:
                break
        time.sleep(0.2)
    assert time.monotonic() <= deadline


# ---- From another machine: HTTPS, the Host allow-list, the cookie ----------
# Inside a private network namespace of its own, a veth pair gives the panel an
# address other than loopback; no packet leaves the machine.
REMOTE_ADDRESS = "198.18.0.1"  # the benchmarking range, and only inside the namespace
INSIDE = os.environ.get("KELOX_PANEL_NETNS") == "1"


def spki_pin(der):
    """base64 SHA-256 of a certificate's SubjectPublicKeyInfo, as Chromium pins it."""
    def tlv(at):
        length, start = der[at + 1], at + 2
        if length & 0x80:
            count = length & 0x7F
            length, start = int.from_bytes(der[start:start + count], "big"), start + count
        return der[at], start, start + length

    def children(start, end):
        while start < end:
            tag, body, after = tlv(start)
            yield tag, start, body, after
            start = after

    _, body, end = tlv(0)
    _, _, tbs, tbs_end = next(children(body, end))
    fields = list(children(tbs, tbs_end))
    _, at, _, after = fields[6 if fields[0][0] == 0xA0 else 5]
    return base64.b64encode(hashlib.sha256(der[at:after]).digest()).decode()


def tls_request(port, path, headers, host=REMOTE_ADDRESS, **tls):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_ciphers("DEFAULT:@SECLEVEL=0")  # this side offers old versions: the panel must refuse them
    for name, value in tls.items():
        setattr(context, name, value)
    with socket.create_connection((REMOTE_ADDRESS, port), timeout=10) as raw:
        with context.wrap_socket(raw) as conn:
            head = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n"
            conn.sendall((head + "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n").encode())
            return status_line(conn)


def test_panel_off_loopback_serves_https_only(request, tmp_path):
    if not INSIDE:
        unshare, ip = shutil.which("unshare"), shutil.which("ip")
        if not unshare or not ip:
            pytest.skip("no unshare or ip (Debian packages util-linux, iproute2)")
        flags = ["-n"] if os.geteuid() == 0 else ["-rn"]
        if subprocess.run([unshare, *flags, "true"], capture_output=True).returncode != 0:
            pytest.skip("cannot make a network namespace here")
        inner = subprocess.run([unshare, *flags, sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                __file__, "-k", "off_loopback"], capture_output=True, text=True, timeout=180,
                               env=dict(os.environ, KELOX_PANEL_NETNS="1"))
        assert inner.returncode == 0, inner.stdout + inner.stderr
        return
    for command in (["link", "set", "lo", "up"], ["link", "add", "kx0", "type", "veth", "peer", "name", "kx1"],
                    ["addr", "add", f"{REMOTE_ADDRESS}/24", "dev", "kx0"], ["link", "set", "kx0", "up"],
                    ["link", "set", "kx1", "up"]):
        subprocess.run(["ip", *command], check=True)
    kelox = request.getfixturevalue("kelox")  # fixtures asked for here start inside the namespace
    config = tmp_path / "config"
    env = dict(os.environ, XDG_CONFIG_HOME=str(config))
    proc = subprocess.Popen([tool_path(), "--json", "panel", "-r", kelox.resource, "--listen", REMOTE_ADDRESS,
                             "--allow-host", "bench.example"], stdout=subprocess.PIPE, text=True, env=env)
    try:
        printed = json.loads(proc.stdout.readline())
        url, token, fingerprint = printed["url"], printed["token"], printed["fingerprint"]
        port = panel_port(url)
        assert url == f"https://{REMOTE_ADDRESS}:{port}/?token={token}"
        # The kept pair: the key for the user alone; the fingerprint is the certificate's.
        assert (config / "kelox" / "panel-key.pem").stat().st_mode & 0o777 == 0o600
        der = ssl.PEM_cert_to_DER_cert(ssl.get_server_certificate((REMOTE_ADDRESS, port)))
        assert fingerprint == ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())

        # Plain HTTP gets a hint in plain text, and nothing else; TLS below 1.2 no handshake.
        with socket.create_connection((REMOTE_ADDRESS, port), timeout=10) as plain:
            plain.sendall(f"GET /?token={token} HTTP/1.1\r\nHost: {REMOTE_ADDRESS}:{port}\r\n\r\n".encode())
            answer = b""
            while chunk := plain.recv(4096):
                answer += chunk
        hint = (b"This port serves the kelox panel over HTTPS only.\nOpen the URL the panel printed, which begins "
                b"with https:// (the same address and port).\n")
        assert answer == (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: "
                          b"no-store\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(hint)) + hint
        with warnings.catch_warnings(), pytest.raises(ssl.SSLError):
            warnings.simplefilter("ignore", DeprecationWarning)
            tls_request(port, "/", {}, maximum_version=ssl.TLSVersion.TLSv1_1, minimum_version=ssl.TLSVersion.TLSv1)
        assert tls_request(port, "/api/identity", {"X-Kelox-Token": token},
                           maximum_version=ssl.TLSVersion.TLSv1_2) == b"HTTP/1.1 200 OK"

        # The Host allow-list: the listen address, the host name, what --allow-host adds.
        for host, status in ((REMOTE_ADDRESS, 200), (socket.gethostname(), 200), ("bench.example", 200),
                             ("BENCH.example", 200), ("other.example", 403), ("127.0.0.2", 403)):
            expected = f"HTTP/1.1 {status} {'OK' if status == 200 else 'Forbidden'}".encode()
            assert tls_request(port, "/api/identity", {"X-Kelox-Token": token}, host=host) == expected, host

        # In the browser, the certificate accepted by its key's pin: readings move and a set works.
        pinned = request.getfixturevalue("pinned_browser")(spki_pin(der))
        pinned.get(url)
        wait(pinned, lambda: text(pinned, "conn") == "connected")
        first = int(text(pinned, "updates"))
        time.sleep(1.0)
        assert int(text(pinned, "updates")) - first >= 5
        wait(pinned, lambda: pinned.find_elements(By.ID, "ctl-voltage-0"))
        enter(pinned, "ctl-voltage-0", "6V")
        wait(pinned, lambda: get(kelox, "voltage") == 6.0)
        requested = pinned.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        assert "token" not in pinned.current_url and requested and not any("token" in u for u in requested)
        cookies = pinned.get_cookies()
        assert [(c["name"], c["httpOnly"], c["secure"], c["sameSite"]) for c in cookies] == [
            (f"kelox_token_{port}", True, True, "Strict")]
        assert tls_request(port, f"/?token={token}", {}) == b"HTTP/1.1 403 Forbidden"  # the link is spent
    finally:
        proc.terminate()
        assert proc.wait(timeout=20) == 0
    # The next run serves the kept certificate, with a new token; on every address it
    # prints a URL for each, the host name first.
    again = subprocess.Popen([tool_path(), "--json", "panel", "-r", kelox.resource, "--listen", "0.0.0.0"],
                             stdout=subprocess.PIPE, text=True, env=env)
    try:
        printed = json.loads(again.stdout.readline())
        assert printed["fingerprint"] == fingerprint and printed["token"] != token
        port = panel_port(printed["url"])
        assert printed["urls"] == [f"https://{host}:{port}/?token={printed['token']}"
                                   for host in (socket.gethostname(), "127.0.0.1", REMOTE_ADDRESS)]
        assert printed["url"] == printed["urls"][0]
        assert tls_request(port, "/api/identity", {"X-Kelox-Token": printed["token"]}) == b"HTTP/1.1 200 OK"
    finally:
        again.terminate()
        assert again.wait(timeout=20) == 0


@pytest.fixture
def pinned_browser():
    """make(pin): a browser that takes the panel's certificate by the pin of its key, nothing else."""
    made = []

    def make(pin):
        made.append(start_chromium(f"--ignore-certificate-errors-spki-list={pin}"))
        return made[-1][0]

    yield make
    for driver, profile in made:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def test_a_wrong_token_says_which_url_to_open(kelox, panel, browser):
    # A page opened without the printed link carries no token: its requests
    # are refused, and it says what to open.
    browser.get(panel.split("?token=")[0])
    wait(browser, lambda: text(browser, "conn") == "wrong or missing token: open the URL the panel printed")
    assert text(browser, "ovp-tripped") == "unknown"
    # A link with a wrong token is refused with an explanation before any page loads.
    browser.get(panel.split("?token=")[0] + "?token=0123")
    assert "is not this panel's" in browser.find_element(By.TAG_NAME, "body").text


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


def test_output_switch_says_what_it_does_and_asks_before_switching_on(kelox, panel, browser):
    kelox("set", "voltage", "5", check=0)
    kelox("set", "current", "1", check=0)
    browser.get(panel)
    wait(browser, lambda: text(browser, "output-toggle") == "Switch output on"
         and text(browser, "output-state") == "Output is off" and text(browser, "setpoint-current") == "1.000 A")
    # Asked first, with what the output goes to; "Cancel" leaves it off.
    question = click_and_confirm(browser, "output-toggle", answer="confirm-no")
    assert question == "Switch the output on at 5.000 V, current limited to 1.000 A?"
    assert get(kelox, "output") is False and text(browser, "output-state") == "Output is off"
    click_and_confirm(browser, "output-toggle")
    wait(browser, lambda: text(browser, "output-toggle") == "Switch output off"
         and text(browser, "output-state") == "Output is on")
    assert get(kelox, "output") is True
    # Off goes at once: no question stands between the user and a safe output.
    browser.find_element(By.ID, "output-toggle").click()
    wait(browser, lambda: text(browser, "output-state") == "Output is off")
    assert browser.find_element(By.ID, "confirm").get_attribute("open") is None
    assert get(kelox, "output") is False


def test_sequencer_table_starts_empty_and_an_empty_table_is_never_written(kelox, panel, browser, tmp_path):
    path = tmp_path / "seq.csv"
    path.write_text("step,voltage,current,time\n1,5,1,1\n2,6,1,1\n3,7,1,1\n")
    kelox("sequence", "load", str(path), check=0)  # steps the page cannot read back
    stores = lambda: len([line for line in kelox.received() if line.startswith("STORE")])  # noqa: E731
    stored = stores()
    browser.get(panel)
    wait(browser, lambda: text(browser, "conn") == "connected")
    assert browser.find_elements(By.CSS_SELECTOR, "#seq-table tbody tr") == []
    assert text(browser, "seq-empty") == ("No steps here: the instrument's steps cannot be read back; load a file "
                                          "or add steps.")
    refusal = ("Nothing written: the table holds no steps. The instrument's steps cannot be read back; load a file "
               "or add steps first.")
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: text(browser, "seq-message") == refusal)
    assert "error" in browser.find_element(By.ID, "seq-message").get_attribute("class")
    # A step added and taken away again leaves nothing to write either.
    browser.find_element(By.ID, "seq-add").click()
    assert not browser.find_element(By.ID, "seq-empty").is_displayed()
    browser.find_element(By.CSS_SELECTOR, "#seq-table tbody tr button").click()
    assert browser.find_element(By.ID, "seq-empty").is_displayed()
    browser.execute_script("document.getElementById('seq-message').textContent = ''")
    browser.find_element(By.ID, "seq-write").click()
    wait(browser, lambda: text(browser, "seq-message") == refusal)
    assert get(kelox, "sequence.range") == [1, 3] and stores() == stored


def test_chart_scales_each_axis_from_its_window_and_refusals_name_the_window(kelox, panel, browser):
    for args in (["voltage_limits", "0", "10"], ["current_limits", "0", "2"], ["voltage", "5"], ["current", "1"],
                 ["output", "on"]):
        kelox("set", *args, check=0)
    browser.get(panel)
    # The simulator's 10 ohm load: 5 V and 0.5 A, half of one window and a quarter of the other.
    wait(browser, lambda: browser.execute_script(
        "return chart !== null && chart.data[0].length >= 3 && chart.data[2][chart.data[2].length - 1] === 0.5"
        " && chart.scales.V.max === 10 && chart.scales.A.max === 2"))
    v, a, y_v, y_a, height, dashes = browser.execute_script("""
        const i = chart.data[0].length - 1;
        return [chart.data[1][i], chart.data[2][i], chart.valToPos(chart.data[1][i], 'V'),
                chart.valToPos(chart.data[2][i], 'A'), chart.bbox.height / devicePixelRatio,
                [chart.series[1].dash ?? null, chart.series[2].dash ?? null]];""")
    assert (v, a) == (5.0, 0.5) and [chart_min for chart_min in browser.execute_script(
        "return [chart.scales.V.min, chart.scales.A.min]")] == [0, 0]
    assert y_a - y_v == pytest.approx(height / 4, abs=2)  # the traces apart on the plot
    assert dashes == [None, [8, 5]]  # and drawn apart: the current dashed
    assert (text(browser, "window-voltage"), text(browser, "window-current")) == ("window 0 to 10 V", "window 0 to 2 A")
    # A refusal in the bench's words, with the window beside the field.
    enter(browser, "ctl-voltage-0", "45")
    wait(browser, lambda: text(browser, "err-voltage") ==
         "voltage 45 V is outside the voltage window 0 to 10 V (voltage_limits; instrument error 202)")
    # A window changed elsewhere rescales its axis at the next read of the settings.
    kelox("set", "voltage_limits", "0", "20", check=0)
    wait(browser, lambda: browser.execute_script("return chart.scales.V.max") == 20
         and text(browser, "window-voltage") == "window 0 to 20 V")


def test_setups_are_saved_and_recalled_from_the_panel(kelox, panel, browser):
    browser.get(panel)
    wait(browser, lambda: browser.find_elements(By.ID, "ctl-voltage-0"))
    memories = Select(browser.find_element(By.ID, "setup-memory"))
    assert [o.text for o in memories.options] == [str(n) for n in range(1, 13)]
    enter(browser, "ctl-voltage-0", "3")
    wait(browser, lambda: get(kelox, "voltage") == 3.0)
    memories.select_by_value("2")
    browser.find_element(By.ID, "setup-save").click()
    wait(browser, lambda: text(browser, "setup-message") == "setup saved into memory 2")
    enter(browser, "ctl-voltage-0", "4")
    wait(browser, lambda: get(kelox, "voltage") == 4.0)
    browser.find_element(By.ID, "setup-recall").click()  # the output is off: no question
    wait(browser, lambda: text(browser, "setup-message") == "setup memory 2 recalled")
    assert get(kelox, "voltage") == 3.0
    wait(browser, lambda: browser.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "3.000")
    # With the output on, a recall moves it at once: asked first.
    enter(browser, "ctl-voltage-0", "4")
    wait(browser, lambda: get(kelox, "voltage") == 4.0)
    click_and_confirm(browser, "output-toggle")
    wait(browser, lambda: text(browser, "output-state") == "Output is on")
    question = click_and_confirm(browser, "setup-recall", answer="confirm-no")
    assert question == "Recall memory 2? The output is on: it takes the memory's set points at once."
    assert get(kelox, "voltage") == 4.0
    click_and_confirm(browser, "setup-recall")
    wait(browser, lambda: get(kelox, "voltage") == 3.0)
    assert "setup memory 2 recalled" in text(browser, "log")


def test_panel_starts_without_the_instrument_and_connects_when_it_appears(browser, tmp_path):
    # A name the VISA cannot read is refused at once, as before.
    refused = subprocess.run([tool_path(), "panel", "-r", "NOT::A::NAME"], capture_output=True, text=True, timeout=30)
    assert refused.returncode == 1 and "cannot open NOT::A::NAME" in refused.stderr
    # A port of this test's own, bound and not listening: every connection is refused.
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    port = holder.getsockname()[1]
    resource = f"TCPIP0::127.0.0.1::{port}::SOCKET"
    errors = tmp_path / "panel.err"
    with open(errors, "w") as err:
        proc = subprocess.Popen([tool_path(), "--json", "panel", "-r", resource], stdout=subprocess.PIPE, stderr=err,
                                text=True)
    sim = None
    try:
        browser.get(json.loads(proc.stdout.readline())["url"])
        wait(browser, lambda: text(browser, "conn") == "disconnected, retrying…")
        assert text(browser, "output-toggle") == "Switch output on"
        assert not browser.find_element(By.ID, "output-toggle").is_enabled()
        assert f"cannot open {resource}" in text(browser, "log")
        holder.close()
        sim = subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), "--port", str(port)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert sim.stdout.readline().strip() == resource
        wait(browser, lambda: text(browser, "conn") == "connected")
        wait(browser, lambda: resource in text(browser, "identity") and "SIM" in text(browser, "identity"))
        wait(browser, lambda: browser.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "0.000")
        wait(browser, lambda: "session open: the instrument answers" in text(browser, "log"))
    finally:
        holder.close()
        proc.terminate()
        assert proc.wait(timeout=20) == 0
        if sim is not None:
            sim.terminate()
            sim.wait(timeout=10)
    assert "the panel serves anyway and connects once the instrument answers" in errors.read_text()


# ---- Several supplies: one panel process for the cases below ----------------
# Two supplies of one kelox-sim --count 2 and a third simulator of its own,
# which a case kills and starts again on its port; the first is named by an alias.


def start_simulator(*options, stderr=subprocess.DEVNULL):
    return subprocess.Popen([os.environ.get("KELOX_SIM", "kelox-sim"), *options], stdout=subprocess.PIPE,
                            stderr=stderr, text=True)


class Rack:
    def __init__(self, tmp):
        self.log = tmp / "pair.log"
        with open(self.log, "w") as log:
            self.pair = start_simulator("--count", "2", "--verbose", stderr=log)
        self.resources = [self.pair.stdout.readline().strip() for _ in range(2)]
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        self.port = holder.getsockname()[1]
        holder.close()
        self.lone = None
        self.start_lone()
        self.resources.append(f"TCPIP0::127.0.0.1::{self.port}::SOCKET")
        self.names = ["left", self.resources[1], self.resources[2]]
        self.env = dict(os.environ, XDG_CONFIG_HOME=str(tmp), KELOX_VISA_ALIASES=f"left={self.resources[0]}")
        self.env.pop("KELOX_VISA_TRACE", None)
        self.env.pop("KELOX_RESOURCE", None)
        self.panel = subprocess.Popen([tool_path(), "--json", "-r", "left", "-r", self.resources[1], "-r",
                                       self.resources[2], "panel"], stdout=subprocess.PIPE, text=True, env=self.env)
        printed = json.loads(self.panel.stdout.readline())
        self.url, self.token = printed["url"], printed["token"]
        self.base = self.url.split("/?")[0]

    def start_lone(self):
        self.lone = start_simulator("--port", str(self.port))
        assert self.lone.stdout.readline().strip() == f"TCPIP0::127.0.0.1::{self.port}::SOCKET"

    def kelox(self, i, *args):
        result = subprocess.run([tool_path(), "--json", "-r", self.resources[i], *args], capture_output=True,
                                text=True, timeout=60, env=self.env)
        assert result.returncode == 0, (args, result.stdout, result.stderr)
        return json.loads(result.stdout) if result.stdout.strip() else None

    def get(self, i, name):
        return self.kelox(i, "get", name)[name]

    def received(self, i):
        """The lines supply i (0 or 1, of the pair) received so far, on any connection."""
        mark = f"[{i}."
        return [line.partition("] <- ")[2] for line in self.log.read_text(errors="replace").splitlines()
                if mark in line and "] <- " in line]

    def api(self, path, body=None, headers=None):
        return request(self.base + path, body, {"X-Kelox-Token": self.token, **(headers or {})})

    def close(self):
        self.panel.terminate()
        code = self.panel.wait(timeout=20)
        for sim in (self.pair, self.lone):
            sim.terminate()
            sim.wait(timeout=10)
        assert code == 0


@pytest.fixture(scope="module")
def rack(tmp_path_factory):
    made = Rack(tmp_path_factory.mktemp("rack"))
    yield made
    made.close()


@pytest.fixture(scope="module")
def rack_page(rack):
    """One browser on the rack's panel for the cases below: the link opens it once."""
    driver, profile = start_chromium()
    driver.get(rack.url)
    wait(driver, lambda: [text(driver, f"card-{i}-conn") for i in range(3)] == ["connected"] * 3)
    wait(driver, lambda: driver.find_elements(By.ID, "ctl-voltage-0"))
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def select_card(driver, i, name):
    driver.find_element(By.ID, f"card-{i}-name").click()
    wait(driver, lambda: text(driver, "supply-name") == name)


def test_rack_routes_name_their_supply(rack):
    assert rack.api("/api/supplies") == (200, {"ok": True, "supplies": [
        {"supply": i, "name": name, "resource": resource, "connected": True}
        for i, (name, resource) in enumerate(zip(rack.names, rack.resources))]})
    # By index, alias or resource (in any case), and the first without one, as for one supply.
    for supply, value, i in (("2", 2.5, 2), ("LEFT", 1.5, 0), (rack.resources[1].lower(), 3.5, 1), (None, 1.25, 0)):
        path = "/api/set" + (f"?supply={urllib.parse.quote(supply)}" if supply else "")
        assert rack.api(path, {"name": "voltage", "value": value}) == (
            200, {"ok": True, "name": "voltage", "value": value}), supply
        assert rack.get(i, "voltage") == value
    assert [rack.get(i, "voltage") for i in range(3)] == [1.25, 3.5, 2.5]
    status, identity = rack.api("/api/identity?supply=0")
    assert status == 200 and (identity["name"], identity["resource"]) == ("left", rack.resources[0])
    for supply in ("3", "nowhere", ""):
        assert rack.api(f"/api/set?supply={supply}", {"name": "voltage", "value": 9}) == (400, {
            "ok": False, "error": f'no supply "{supply}" in this panel: give its index, name or resource as '
                                  "/api/supplies lists them"})
    assert [rack.get(i, "voltage") for i in range(3)] == [1.25, 3.5, 2.5]
    # The new routes ask for the token and the Host as every other does.
    assert request(f"{rack.base}/api/supplies")[0] == 403
    assert rack.api("/api/supplies", None, {"Host": "attacker.example"})[0] == 403
    # One stream for all: the first event holds every supply, each with its index.
    req = urllib.request.Request(f"{rack.base}/api/events?supply=all", headers={"X-Kelox-Token": rack.token})
    with urllib.request.urlopen(req, timeout=10) as stream:
        line = b""
        while not line.startswith(b"data: "):
            line = stream.readline()
    event = json.loads(line[len(b"data: "):])
    assert [s["supply"] for s in event["supplies"]] == [0, 1, 2]
    assert all(s["connected"] and s["reading"]["mode"] == "OFF" for s in event["supplies"])


def test_rack_shows_a_card_per_supply_and_the_selected_ones_full_panel(rack, rack_page):
    page = rack_page
    for i, volts in enumerate((2, 3, 4)):
        rack.kelox(i, "set", "voltage", str(volts))
        rack.kelox(i, "set", "current", "1")
    rack.kelox(1, "set", "output", "on")
    # Each card says which supply it is: its alias or resource, the resource beside an alias, its identity.
    assert [text(page, f"card-{i}-name") for i in range(3)] == rack.names
    assert text(page, "card-0-resource") == rack.resources[0] and not page.find_elements(By.ID, "card-1-resource")
    wait(page, lambda: all(text(page, f"card-{i}-identity").startswith("TARVELL-OSTRANIK,") for i in range(3)))
    # The simulator's 10 ohm load on the one that is on; the others off.
    wait(page, lambda: [text(page, f"card-{i}-{k}") for i in range(3) for k in ("voltage", "current", "mode")] ==
         ["0.000", "0.000", "OFF", "3.000", "0.300", "CV", "0.000", "0.000", "OFF"])
    assert [text(page, f"card-{i}-output-state") for i in range(3)] == ["Output is off", "Output is on",
                                                                         "Output is off"]
    assert [text(page, f"card-{i}-ovp") for i in range(3)] == ["ok"] * 3

    # The full panel is the selected card's: its values, its name and identity in the header.
    select_card(page, 1, rack.resources[1])
    wait(page, lambda: page.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "3.000"
         and text(page, "reading-voltage") == "3.000" and text(page, "output-state") == "Output is on")
    assert page.find_element(By.ID, "card-1").get_attribute("aria-current") == "true"
    select_card(page, 2, rack.resources[2])
    wait(page, lambda: page.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "4.000"
         and text(page, "reading-mode") == "OFF" and text(page, "identity").startswith("TARVELL-OSTRANIK,"))
    # A change in the full panel goes to that supply alone; a refusal is logged under its name.
    enter(page, "ctl-voltage-0", "5")
    wait(page, lambda: rack.get(2, "voltage") == 5.0)
    assert [rack.get(i, "voltage") for i in range(2)] == [2.0, 3.0]
    enter(page, "ctl-voltage-0", "75")
    wait(page, lambda: f"{rack.resources[2]}: voltage 75 V is above the 60 V maximum" in text(page, "log"))

    # An answer for the supply shown before lands nowhere: the first supply
    # answers its settings slowly, the second is selected before they arrive.
    sim_line(rack.resources[0], "SIM:DELAY 100")
    try:
        page.execute_script("performance.clearResourceTimings()")
        select_card(page, 0, "left")
        select_card(page, 1, rack.resources[1])
        wait(page, lambda: page.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "3.000")
        # (a request's timing is recorded once its answer is in)
        wait(page, lambda: page.execute_script("return performance.getEntriesByType('resource').some("
                                               "e => e.name.endsWith('/api/settings?supply=0'))"))
        assert page.find_element(By.ID, "ctl-voltage-0").get_attribute("value") == "3.000"
        assert page.find_element(By.ID, "ctl-current-0").get_attribute("value") == "1.000"
    finally:
        sim_line(rack.resources[0], "SIM:DELAY 0")

    # The README's picture of a rack: windows that frame the selected one's
    # output, and a neutral caption instead of the simulator's identity line.
    rack.kelox(1, "set", "voltage_limits", "0", "6")
    rack.kelox(1, "set", "current_limits", "0", "1")
    wait(page, lambda: page.execute_script("return chart.scales.V.max === 6 && chart.scales.A.max === 1"))
    page.execute_script("""for (const u of supplies) u.identity = 'simulated supply';
                           for (const e of document.querySelectorAll('#identity, .card-identity'))
                             e.textContent = 'simulated supply';
                           window.scrollTo(0, 0);""")
    page.save_screenshot(os.path.join(os.environ.get("KELOX_ARTIFACTS", tempfile.gettempdir()), "panel-rack.png"))


def test_a_cards_output_switch_asks_before_switching_on(rack, rack_page):
    page = rack_page
    rack.kelox(0, "set", "voltage", "2")
    rack.kelox(0, "set", "current", "1")
    rack.kelox(0, "set", "output", "off")
    select_card(page, 1, rack.resources[1])
    wait(page, lambda: text(page, "card-0-output-state") == "Output is off")
    # Asked first, naming the supply and what its output goes to; Cancel leaves it off.
    question = click_and_confirm(page, "card-0-output-toggle", answer="confirm-no")
    assert question == "Switch the output of left on at 2.000 V, current limited to 1.000 A?"
    assert rack.get(0, "output") is False and text(page, "card-0-output-state") == "Output is off"
    click_and_confirm(page, "card-0-output-toggle")
    wait(page, lambda: text(page, "card-0-output-state") == "Output is on" and text(page, "card-0-voltage") == "2.000")
    assert rack.get(0, "output") is True and rack.get(2, "output") is False
    assert text(page, "supply-name") == rack.resources[1]  # the switch selects nothing
    # Off goes at once.
    page.find_element(By.ID, "card-0-output-toggle").click()
    wait(page, lambda: text(page, "card-0-output-state") == "Output is off")
    assert page.find_element(By.ID, "confirm").get_attribute("open") is None and rack.get(0, "output") is False
    # The full panel's own switch names its supply too.
    select_card(page, 2, rack.resources[2])
    wait(page, lambda: text(page, "output-state") == "Output is off" and text(page, "setpoint-voltage") == "5.000 V")
    question = click_and_confirm(page, "output-toggle", answer="confirm-no")
    assert question == f"Switch the output of {rack.resources[2]} on at 5.000 V, current limited to 1.000 A?"
    assert rack.get(2, "output") is False


def test_a_killed_supply_is_disconnected_on_its_card_alone_and_comes_back(rack, rack_page):
    page = rack_page
    select_card(page, 0, "left")
    wait(page, lambda: text(page, "conn") == "connected")
    rack.lone.send_signal(signal.SIGKILL)
    rack.lone.wait(timeout=10)
    try:
        wait(page, lambda: text(page, "card-2-conn") == "session lost, reconnecting…")
        assert [text(page, f"card-2-{k}") for k in ("voltage", "mode", "ovp", "ocp", "output-state")] == [
            "–", "–", "unknown", "unknown", "Output state unknown"]
        assert not page.find_element(By.ID, "card-2-output-toggle").is_enabled()
        assert "disconnected" in page.find_element(By.ID, "card-2").get_attribute("class")
        wait(page, lambda: f"{rack.resources[2]}: " in text(page, "log"))
        # The others go on being read: their cards and the full panel of the first.
        first = int(text(page, "updates"))
        time.sleep(1.0)
        assert int(text(page, "updates")) - first >= 5
        assert [text(page, f"card-{i}-conn") for i in range(2)] == ["connected"] * 2 and text(page, "conn") == "connected"
        assert [rack.api(f"/api/supplies")[1]["supplies"][i]["connected"] for i in range(3)] == [True, True, False]
        # Its requests fail at once, saying why.
        assert rack.api("/api/set?supply=2", {"name": "voltage", "value": 1})[1]["error"] == (
            "no session: the panel tries to open it again every second")
    finally:
        rack.start_lone()  # back on its port, as after a power cycle
    wait(page, lambda: text(page, "card-2-conn") == "connected" and text(page, "card-2-ovp") == "ok")
    wait(page, lambda: f"{rack.resources[2]}: session open again" in text(page, "log"))
    assert "disconnected" not in page.find_element(By.ID, "card-2").get_attribute("class")


def test_a_supply_not_selected_costs_its_poll_alone(rack, rack_page):
    """Each cycle reads a supply as a panel of one does; the page's settings reads go to the
    selected supply alone, so one not selected receives whole poll cycles and nothing else."""
    select_card(rack_page, 0, "left")
    time.sleep(0.5)  # what selecting asks of the selected one
    before = len(rack.received(1))
    time.sleep(2.5)  # longer than the page's period of settings reads
    lines = rack.received(1)[before:]
    ends = [i for i, line in enumerate(lines) if line == "*ESR?"]
    cycles = [lines[a + 1:b + 1] for a, b in zip(ends, ends[1:])]
    assert len(cycles) >= 15 and all(cycle == cycles[0] for cycle in cycles), lines
    assert len(cycles[0]) == 15 and cycles[0][:2] == ["UOUT?", "IOUT?"]
