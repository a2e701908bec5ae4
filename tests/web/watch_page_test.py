#!/usr/bin/env python3
"""The browser page against the real relay: a match of a brallo-bot client and the relay's own
bots, recorded; headless Chromium opens /watch/1 at the start and again late. At chosen ticks
the canvas, read back from the page, must equal brallo-view --frames of the record at that tick
and player, pixel for pixel, and each page must have verified every digest line of the record.

    watch_page_test.py BUILD_DIR"""

import base64
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Chromium  # noqa: E402
from relay_run import Relay, wait_for  # noqa: E402

build = os.path.abspath(sys.argv[1])
bin_dir = os.path.join(build, "bin")
data = os.path.join(build, "data")
scratch = tempfile.mkdtemp(prefix="brallo-web-")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def exported_rgb(record, tick, player):
    """brallo-view's frame of the record at `tick` for `player`, as RGB bytes."""
    out = os.path.join(scratch, "frames-%d-%d" % (tick, player))
    os.makedirs(out)
    subprocess.run([os.path.join(bin_dir, "brallo-view"), record, "--data", data, "--player",
                    str(player), "--frames", out, "--from", str(tick), "--to", str(tick)],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    png = glob.glob(os.path.join(out, "*.png"))[0]
    return subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True,
                          stdout=subprocess.PIPE, timeout=60).stdout


def digest_ticks(record):
    """The record's digest lines."""
    with open(record, "rb") as f:
        return len(re.findall(rb"^digest ", f.read(), re.M))


def main():
    records = os.path.join(scratch, "records")
    os.makedirs(records)
    relay = Relay(bin_dir, data, scratch, ["--players", "3", "--fill-bots-after", "0",
                                           "--tick-ms", "8", "--record", records])
    browser = None
    try:
        text = relay.text
        relay.bot(["--ai", "--ticks", "1500"])
        wait_for(lambda: "match 1 started" in text(), "match 1 to start", 60)
        browser = Chromium()
        url = relay.url("/watch/1")
        early = browser.open(url)
        # The late page joins once the match is well on: it gets the history first.
        time.sleep(5)
        late = browser.open(url)
        checks = [(early, "early", 40, 0), (early, "early", 700, 2), (late, "late", 300, 1),
                  (late, "late", 1200, 0)]
        shown = []
        for session, name, tick, player in checks:
            got = browser.evaluate(session, "bralloCheck(%d, %d)" % (tick, player), 180)
            check(got and not got.get("fault"), "%s page at tick %d: %s" %
                  (name, tick, (got or {}).get("fault")))
            if got and "rgb" in got:
                shown.append((name, tick, player, base64.b64decode(got["rgb"])))
        finished = []
        for session, name in ((early, "early"), (late, "late")):
            finished.append((name, browser.evaluate(session, "bralloFinish()", 180)))
        wait_for(lambda: re.search(r"match 1 ended", text()), "match 1 to end", 60)
        record = glob.glob(os.path.join(records, "*.txt"))[0]
        digests = digest_ticks(record)
        for name, tick, player, rgb in shown:
            expected = exported_rgb(record, tick, player)
            check(len(rgb) == 800 * 600 * 3, "%s page: %d bytes of pixels" % (name, len(rgb)))
            differing = sum(1 for i in range(0, min(len(rgb), len(expected)), 3)
                            if rgb[i:i + 3] != expected[i:i + 3])
            check(rgb == expected, "%s page, tick %d, player %d: %d pixels differ from "
                  "brallo-view --frames" % (name, tick, player, differing))
            print("%s page, tick %d, player %d: %s" % (name, tick, player,
                                                       "equal" if rgb == expected else "DIFFERENT"))
        for name, state in finished:
            print(name, state)
            check(state["ended"] and not state["fault"], "%s page ended cleanly: %s" % (name, state))
            check(state["played"] == state["received"], "%s page played all it received" % name)
            check(state["verified"] == digests, "%s page verified %d of the record's %d digests"
                  % (name, state["verified"], digests))
            check(digests > 0, "the record has digest lines")
    finally:
        if browser:
            browser.close()
        relay.stop()
    if failures:
        sys.stdout.write(relay.text()[-4000:])
        sys.exit(1)
    shutil.rmtree(scratch, ignore_errors=True)
    print("ok")


main()
