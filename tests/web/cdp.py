"""Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe: commands in on
descriptor 3, answers out on descriptor 4, each a JSON text ended by a NUL byte): open pages and
evaluate scripts in them, awaiting their promises. Used by the browser page's tests and by
bench/web-catchup."""

import json
import os
import subprocess
import time


class Chromium:
    def __init__(self, binary="/usr/bin/chromium"):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The child gets the pipes as its descriptors 3 and 4 (through free high numbers, in
        # case a pipe end is 3 or 4 already).
        def arrange():
            high_in = os.dup2(to_browser_r, 200)
            high_out = os.dup2(from_browser_w, 201)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)
        self.process = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--window-size=1024,900",
             "--remote-debugging-pipe", "--user-data-dir=" + self._profile(), "about:blank"],
            preexec_fn=arrange, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next = 0
        self._buffer = b""

    @staticmethod
    def _profile():
        import tempfile
        return tempfile.mkdtemp(prefix="brallo-chromium-")

    def _send(self, method, params=None, session=None):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        return self._next

    def call(self, method, params=None, session=None, timeout=120):
        wanted = self._send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == wanted:
                    if "error" in answer:
                        raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                    return answer["result"]
            if time.monotonic() > deadline:
                raise TimeoutError(method + " took more than %d s" % timeout)
            import select
            ready, _, _ = select.select([self._from_browser], [], [], 1)
            if ready:
                chunk = os.read(self._from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium closed its pipe")
                self._buffer += chunk

    def open(self, url, before=None):
        """A new page at `url`; returns its session for evaluate. `before`: a script that runs in
        the page before any of its own (to watch it from its very start)."""
        target = self.call("Target.createTarget",
                           {"url": "about:blank" if before else url})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        if before:
            self.call("Page.enable", {}, session)
            self.call("Page.addScriptToEvaluateOnNewDocument", {"source": before}, session)
            self.call("Page.navigate", {"url": url}, session)
        return session

    def version(self):
        """The browser's product name and version, e.g. HeadlessChrome/120.0.6099.0."""
        return self.call("Browser.getVersion")["product"]

    def evaluate(self, session, expression, timeout=120):
        """The value of `expression` in the page (a promise is awaited); raises on an exception."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, session, timeout)
        if "exceptionDetails" in result:
            raise RuntimeError(json.dumps(result["exceptionDetails"])[:2000])
        return result["result"].get("value")

    def close(self):
        try:
            self._send("Browser.close")
            self.process.wait(10)
        except Exception:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
