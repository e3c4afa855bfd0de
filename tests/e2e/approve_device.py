#!/usr/bin/env python3
"""Approves a device sign-in the way a person does: in a real browser (headless Chromium driven
through chromedriver's WebDriver protocol), on the server's verification page.

Reads one JSON object from standard input:
  {"url": verification page, "code": the code the application shows,
   "username": ..., "password": ...}
The password comes through standard input so that it never shows in a process list. Nothing
secret is printed. Exit status 0 when the page confirmed the approval, 1 otherwise.

Python 3 standard library only.
"""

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

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
STEP_TIMEOUT_S = 30


class WebDriverError(Exception):
    pass


class WebDriver:
    """The few WebDriver commands this page needs, over plain HTTP to chromedriver."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        # Loopback only: proxy settings from the environment must not apply.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json; charset=utf-8")
        try:
            with self.opener.open(request, timeout=STEP_TIMEOUT_S) as response:
                answer = json.loads(response.read().decode("utf-8") or "{}")
        except urllib.error.HTTPError as failure:
            answer = json.loads(failure.read().decode("utf-8") or "{}")
            value = answer.get("value") or {}
            raise WebDriverError("%s %s: %s" % (method, path.split("/")[-1], value.get("error", failure.code)))
        return answer.get("value")

    def wait_until_up(self, process):
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise WebDriverError("chromedriver ended at start with status %d" % process.returncode)
            try:
                status = self.call("GET", "/status")
                if status and status.get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            time.sleep(0.1)
        raise WebDriverError("chromedriver did not come up")

    def start(self, profile_dir):
        arguments = [
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-dev-shm-usage",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--no-proxy-server",
            "--user-data-dir=" + profile_dir,
        ]
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "pageLoadStrategy": "normal",
            "goog:chromeOptions": {"binary": chromium_binary(), "args": arguments},
        }}}
        value = self.call("POST", "/session", capabilities)
        self.session = value["sessionId"]

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", "/session/" + self.session)
            except (OSError, WebDriverError):
                pass
            self.session = None

    def go(self, url):
        self.call("POST", "/session/%s/url" % self.session, {"url": url})

    def find(self, css):
        """The first element matching `css`, waiting for it to appear; None after the timeout."""
        deadline = time.monotonic() + STEP_TIMEOUT_S
        while True:
            found = self.call("POST", "/session/%s/elements" % self.session,
                              {"using": "css selector", "value": css})
            if found:
                return found[0][ELEMENT_KEY]
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.1)

    def text(self, element):
        return self.call("GET", "/session/%s/element/%s/text" % (self.session, element))

    def type(self, element, text):
        self.call("POST", "/session/%s/element/%s/value" % (self.session, element), {"text": text})

    def click(self, element):
        self.call("POST", "/session/%s/element/%s/click" % (self.session, element), {})

    def wait_heading(self, *wanted):
        """Waits until the page's heading is one of `wanted` (a click does not always wait for the
        page it leads to) and gives it back; after the timeout, the heading last seen."""
        deadline = time.monotonic() + STEP_TIMEOUT_S
        seen = ""
        while True:
            try:
                found = self.call("POST", "/session/%s/elements" % self.session,
                                  {"using": "css selector", "value": "h1"})
                if found:
                    seen = self.text(found[0][ELEMENT_KEY])
            except WebDriverError:
                pass  # the page changed under the query: look again
            if seen in wanted or time.monotonic() >= deadline:
                return seen
            time.sleep(0.1)


def chromium_binary():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise WebDriverError("no Chromium found (Debian package chromium)")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def require(element, what):
    if element is None:
        raise WebDriverError("the page has no " + what)
    return element


def approve(driver, ask):
    driver.go(ask["url"])
    approval_page = "Sign in on this device?"
    # Not signed in to the site yet: its sign-in form comes first.
    if driver.wait_heading("Sign in", approval_page) == "Sign in":
        driver.type(require(driver.find("#username"), "user name field"), ask["username"])
        driver.type(require(driver.find("#password"), "password field"), ask["password"])
        driver.click(require(driver.find("form[action='/login'] button[type='submit']"), "sign-in button"))
    heading = driver.wait_heading(approval_page)
    if heading != approval_page:
        raise WebDriverError("expected the approval page, got the page titled %r" % heading)
    shown = driver.text(require(driver.find("p.code"), "code"))
    if shown != ask["code"]:
        raise WebDriverError("the page shows the code %r, the application %r" % (shown, ask["code"]))
    driver.click(require(driver.find("button[name='decision'][value='approve']"), "Approve button"))
    heading = driver.wait_heading("Device approved")
    if heading != "Device approved":
        raise WebDriverError("expected the confirmation, got the page titled %r" % heading)


def main():
    ask = json.loads(sys.stdin.read())
    driver_binary = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(driver_binary):
        print("approve_device: no chromedriver (Debian package chromium-driver)", file=sys.stderr)
        return 1
    port = free_port()
    profile = tempfile.mkdtemp(prefix="velmora-e2e-chromium-")
    process = subprocess.Popen([driver_binary, "--port=%d" % port, "--allowed-ips=127.0.0.1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = WebDriver(port)
    try:
        driver.wait_until_up(process)
        driver.start(profile)
        approve(driver, ask)
        print("approve_device: the page confirmed the approval")
        return 0
    except (WebDriverError, OSError, KeyError, ValueError) as failure:
        print("approve_device: %s" % failure, file=sys.stderr)
        return 1
    finally:
        driver.quit()
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
