#!/usr/bin/env python3
"""Runs the app and the bare engine alternately on the same display and bus
and prints what the app costs on top of the engine, as ratios app/bare."""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

WORKLOADS = ["start", "small", "big", "paint", "quit"]

APP_DRIVER = """
const call = { small: () => window.app.info(), big: (text) => window.app.openUrl(text) };
const figures = await runWorkload(%s, call);
await t.check('bench', true, figures);
"""


def now_ms():
    return time.time() * 1000.0


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def rollup(pid):
    """(rss_kib, pss_kib, command name) of one process, or None."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
        rss = pss = 0
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
        return rss, pss, comm
    except OSError:
        return None


class Sampler(threading.Thread):
    """Peak memory of a process tree, sampled every 20 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.done = pid, threading.Event()
        self.peak = {"ui_rss": 0, "tree_pss": 0, "web_rss": 0}

    def run(self):
        while not self.done.is_set():
            tree_pss = 0
            for p in descendants(self.pid):
                got = rollup(p)
                if not got:
                    continue
                rss, pss, comm = got
                tree_pss += pss
                if p == self.pid:
                    self.peak["ui_rss"] = max(self.peak["ui_rss"], rss)
                if comm.startswith("WebKitWebProces"):
                    self.peak["web_rss"] = max(self.peak["web_rss"], rss)
            self.peak["tree_pss"] = max(self.peak["tree_pss"], tree_pss)
            self.done.wait(0.02)


# The workloads that time page calls, and nothing the page draws meanwhile.
CALL_WORKLOADS = ("small", "big")


def fresh_env(folder, still=False):
    env = dict(os.environ)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        path = os.path.join(folder, name.lower())
        os.makedirs(path, exist_ok=True)
        env[name] = path
    if still:
        # A desktop that asks for reduced motion, for both sides alike: the
        # app's home page then keeps its animated screens still, which on a
        # display without a GPU are drawn in software at every frame and
        # would be timed along with the calls.
        gtk = os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0")
        os.makedirs(gtk, exist_ok=True)
        with open(os.path.join(gtk, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
    return env


def run_side(side, workload, args, script_text):
    """The figures of one run: the page's own, plus start/exit times and memory."""
    folder = tempfile.mkdtemp(prefix=f"bench-{side}-")
    try:
        env = fresh_env(folder, still=workload in CALL_WORKLOADS)
        if side == "app":
            root = os.path.join(folder, "root")
            os.makedirs(root)
            script = os.path.join(folder, "workload.js")
            with open(script, "w") as f:
                f.write(script_text + APP_DRIVER % json.dumps(workload))
            env["QF_SELFTEST"], env["QF_SELFTEST_RUN"] = root, script
            command = [args.app]
        else:
            command = [args.bare, workload]
        launched = now_ms()
        proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        sampler = Sampler(proc.pid)
        sampler.start()
        out, _ = proc.communicate(timeout=120)
        exited = now_ms()
        sampler.done.set()
        sampler.join()
        figures = None
        if side == "app":
            with open(os.path.join(folder, "root", "results.json")) as f:
                results = json.load(f)
            for check in results.get("checks", []):
                if check.get("name") == "bench":
                    figures = check.get("info")
        else:
            for line in out.splitlines():
                if line.startswith("bench "):
                    figures = json.loads(line[6:])
        if not figures:
            raise RuntimeError(f"{side} {workload}: no figures")
        if workload == "start":
            return {"start": figures["firstCallAt"] - launched, "start_exit": exited - launched}
        if workload == "quit":
            return {"quit": exited - figures["lastActionAt"]}
        if workload == "small":
            return {"small": figures["ms"], "ui_rss": sampler.peak["ui_rss"],
                    "tree_pss": sampler.peak["tree_pss"], "web_rss": sampler.peak["web_rss"]}
        return {workload: figures["ms"]}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--workloads", required=True)
    parser.add_argument("--pairs", type=int, default=10)
    parser.add_argument("--only", nargs="*", default=None, help="run only these workloads")
    args = parser.parse_args()
    workloads = [w for w in WORKLOADS if not args.only or w in args.only]
    with open(args.workloads) as f:
        script_text = f.read()

    figures = {"app": {}, "bare": {}}
    ratios = {}
    for n in range(args.pairs + 1):  # the first pair warms the caches of the system, not of either side
        for workload in workloads:
            order = ["app", "bare"] if n % 2 else ["bare", "app"]
            got = {side: run_side(side, workload, args, script_text) for side in order}
            if n == 0:
                continue
            for key in got["app"]:
                for side in ("app", "bare"):
                    figures[side].setdefault(key, []).append(got[side][key])
                if got["bare"][key] > 0:
                    ratios.setdefault(key, []).append(got["app"][key] / got["bare"][key])
        print(f"pair {n} done", flush=True)

    names = {"start": "start -> first call (ms)", "start_exit": "start -> first call -> exit (ms)", "small": "1,000 small calls (ms)", "big": "20 calls of 1 MB (ms)",
             "paint": "navigation -> first paint (ms)", "quit": "last action -> exit (ms)",
             "ui_rss": "UI process RSS (KiB)", "tree_pss": "process tree PSS (KiB)", "web_rss": "web process RSS (KiB)"}
    print(f"\n{'workload':34} {'app/bare min/median/max':>26} {'app median':>12} {'bare median':>12}")
    for key, name in names.items():
        if key not in ratios:
            continue
        r = ratios[key]
        print(f"{name:34} {min(r):8.2f} {statistics.median(r):8.2f} {max(r):8.2f} "
              f"{statistics.median(figures['app'][key]):12.1f} {statistics.median(figures['bare'][key]):12.1f}")


if __name__ == "__main__":
    main()
