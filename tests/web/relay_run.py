"""A brallo-relay run for the browser page's test and benchmark: started with a status port on a
free port, its log kept in a file and read for its ports and events, its /status answered as
JSON, and stopped with the other processes it was given. Used by watch_page_test.py and
bench/web-catchup."""

import json
import os
import re
import signal
import subprocess
import time
import urllib.request


def wait_for(predicate, what, limit=60, every=0.1):
    """The first true value of predicate() within `limit` seconds; TimeoutError naming `what`."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(every)
    raise TimeoutError(what)


class Relay:
    def __init__(self, bin_dir, data, scratch, args):
        self.bin_dir = bin_dir
        self.data = data
        self.log_path = os.path.join(scratch, "relay.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "brallo-relay"), "--port", "0", "--http", "127.0.0.1:0",
             "--data", data] + args, stderr=self._log)
        self.others = []
        found = wait_for(lambda: re.search(r"status over HTTP on [^ ]*:(\d+) ", self.text()) and
                         re.search(r"listening on \S+ port (\d+)", self.text()), "the relay's ports")
        self.port = found.group(1)
        self.http = re.search(r"status over HTTP on [^ ]*:(\d+) ", self.text()).group(1)

    def text(self):
        """The log so far."""
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def url(self, path):
        return "http://127.0.0.1:%s%s" % (self.http, path)

    def status(self):
        """The status port's /status document."""
        with urllib.request.urlopen(self.url("/status"), timeout=10) as answer:
            return json.loads(answer.read())

    def bot(self, args, stdout=subprocess.DEVNULL):
        """A brallo-bot client of this relay (stopped with it)."""
        bot = subprocess.Popen([os.path.join(self.bin_dir, "brallo-bot"), "127.0.0.1:" + self.port,
                                "--data", self.data] + args,
                               stdout=stdout, stderr=subprocess.DEVNULL)
        self.others.append(bot)
        return bot

    def stop(self):
        for p in [self.process] + self.others:
            if p.poll() is None:
                p.terminate()
                p.send_signal(signal.SIGCONT)  # a stopped process takes its SIGTERM now
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self._log.close()
