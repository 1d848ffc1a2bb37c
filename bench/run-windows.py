#!/usr/bin/env python3
"""Runs the Windows measurements under Wine inside the private desktop of
tests/e2e/desktop-session.sh and prints one table: the cross-built Tockwell against a bare Qt
window (start-up, memory, idle) and a bare WASAPI client (knocks), all built the same way.

    run-windows.py PROBE BIN_DIR PICTURE SOUND

BIN_DIR holds tockwell.exe, baseline.exe, listeningbaseline.exe, knockclient.exe and
qtknockclient.exe with their runtime. WINEPREFIX names the prefix: this script boots it and
keeps its wineserver running until the end, so that every start finds Wine's own processes
already there.
"""
import os
import statistics
import subprocess
import sys
import time

from desk import (Desk, SEEN_MIN, fields, idle, load_average, log, med_max, numbers, print_machine,
                  print_table, served, serve_reports, startup_rows, stderr_lines, stop, tasks, verdict)

PROBE, BIN_DIR, PICTURE, SOUND = sys.argv[1:5]
STARTUP_RUNS = int(os.environ.get("BENCH_STARTUP_RUNS", "21"))
FIRST_RUNS = int(os.environ.get("BENCH_FIRST_RUNS", "7"))
MONITOR = "tockwell_sink.monitor"


def windows_path(path):
    """The prefix's Z: drive is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


tock_cmd = ["wine", f"{BIN_DIR}/tockwell.exe"]
base_cmd = ["wine", f"{BIN_DIR}/baseline.exe", windows_path(PICTURE)]
# The same window listening on a local socket, as a program that runs once per user must.
listening_cmd = ["wine", f"{BIN_DIR}/listeningbaseline.exe", windows_path(PICTURE)]
client_cmd = ["wine", f"{BIN_DIR}/knockclient.exe", windows_path(SOUND)]
ahead_cmd = client_cmd + ["--ahead"]
qt_client_cmd = ["wine", f"{BIN_DIR}/qtknockclient.exe", windows_path(PICTURE), windows_path(SOUND)]
# The same window redrawn on Qt's animation clock for a second after each knock, as long as
# the program's pulse and rising text keep its window redrawing.
qt_animated_cmd = qt_client_cmd + ["--animate"]

subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)  # one left from an interrupted run
# The server starts in the prefix: on a first run it must exist before wineboot fills it.
os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
wineserver = subprocess.Popen(["wineserver", "--foreground", "--persistent"])
try:
    subprocess.run(["wineboot", "--init"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    if wineserver.poll() is not None:
        raise SystemExit(f"bench: the wineserver ended at once (status {wineserver.returncode})")
    endpoint = serve_reports()
    desk = Desk(PROBE)
    probe, CLICK = desk.probe, desk.CLICK
    rows = []  # (label, tockwell, baseline, ratio, target, verdict)

    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    print_machine(f"{wine}, Tockwell cross-built against Qt for Windows")
    print(f"display {desk.W}x{desk.H}, window {desk.side:.0f} px at ({desk.wx},{desk.wy}); report server {endpoint}")

    # ---- 1, 2: start-up and memory ----
    rows += startup_rows(desk, tock_cmd, base_cmd, STARTUP_RUNS)

    # ---- 3: idle, with what the wineserver does meanwhile ----
    def server_cost():
        """Run time (ms) and context switches of the wineserver so far."""
        threads = tasks(wineserver.pid).values()
        return sum(ns for _, _, ns in threads) / 1e6, sum(sw for _, sw, _ in threads)

    def no_more(tockwell, baseline, slack):
        """Within the bare window's own cost and its run-to-run spread."""
        return tockwell <= 1.1 * baseline + slack

    log("bench: idle")
    idles, server_idle = {}, {}
    for name, cmd in (("baseline", base_cmd), ("listening", listening_cmd), ("tockwell", tock_cmd)):
        desk.gone()
        proc = desk.start(cmd)
        time.sleep(0.5)
        probe("click", *CLICK, 1, 1)
        # Past the click's own deferred work: Tockwell saves its totals 3 s after a knock.
        time.sleep(4)
        before = server_cost()
        idles[name] = idle(proc.pid)
        after = server_cost()
        server_idle[name] = (after[0] - before[0], after[1] - before[1])
        if name == "tockwell":
            tock = proc
        else:
            stop(proc)
    ti, bi, li = idles["tockwell"], idles["baseline"], idles["listening"]
    rows.append(("3 idle 10 s: CPU time (stat / schedstat), ms", f"{ti['cpu_ms']:.0f} / {ti['run_ms']:.2f}",
                 f"{bi['cpu_ms']:.0f} / {bi['run_ms']:.2f}", "", "<= baseline+10%",
                 verdict(no_more(ti["run_ms"], bi["run_ms"], 0.5))))
    rows.append(("  idle 10 s: context switches (per s med/max)",
                 f"{ti['switches']} ({med_max(ti['per_second'], '{:.0f}')})",
                 f"{bi['switches']} ({med_max(bi['per_second'], '{:.0f}')})", "", "<= baseline+10%",
                 verdict(no_more(ti["switches"], bi["switches"], 5))))
    # What the single-instance guard's listening costs under Wine by itself.
    rows.append(("  the bare window listening on a local socket: CPU ms; switches", "-",
                 f"{li['run_ms']:.2f}; {li['switches']}", "", "", ""))
    ts, bs = server_idle["tockwell"], server_idle["baseline"]
    # Judged by its switches (the requests it serves): its run time for the same requests moves by
    # half from one idle spell to the next, whichever program idles.
    rows.append(("  meanwhile the wineserver: switches; run ms", f"{ts[1]}; {ts[0]:.1f}", f"{bs[1]}; {bs[0]:.1f}",
                 "", "switches <= baseline+10%", verdict(no_more(ts[1], bs[1], 5))))

    # ---- 4: click -> knock, against the bare WASAPI client ----
    # A knock lasts 366 ms: at 2.5 a second each sounds out, faster each cuts the last short.
    SERIES = {"sounds out": (200, 2.5), "cuts": (200, 10), "burst": (400, 20)}

    def knocks(proc, skip=()):
        """Each series of clicks on the running program: (delays, probe fields)."""
        time.sleep(1.5)  # the sound plugin loads and opens its output after the first frame
        result = {}
        for key, (n, rate) in SERIES.items():
            if key in skip:
                continue
            log(f"bench: {n} knocks at {rate}/s")
            got = fields(probe("knock", *CLICK, n, rate, MONITOR))
            result[key] = (numbers(got.get("lat_ms", "")), got)  # printed empty when none was heard
        stop(proc)
        return result

    tock_knocks = knocks(tock)
    tock_errors = stderr_lines(tock)
    client = desk.start(client_cmd)
    client_knocks = knocks(client)
    client_said = stderr_lines(client)
    desk.gone()
    ahead_knocks = knocks(desk.start(ahead_cmd), skip=("burst",))
    desk.gone()
    qt_client_knocks = knocks(desk.start(qt_client_cmd), skip=("burst",))
    desk.gone()
    qt_animated_knocks = knocks(desk.start(qt_animated_cmd), skip=("cuts",))

    # ---- 4: the burst on a busy machine: a busy process beside the run on each of its cores ----
    cores = len(os.sched_getaffinity(0))

    def busy_burst(cmd):
        """400 knocks at 20 a second while every core of the run has a busy process beside it."""
        desk.gone()
        proc = desk.start(cmd)
        time.sleep(1.5)
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(cores)]
        try:
            got = fields(probe("knock", *CLICK, 400, 20, MONITOR))
        finally:
            for process in busy:
                process.kill()
                process.wait()
        stop(proc)
        return numbers(got.get("lat_ms", "")), got

    log(f"bench: 400 knocks at 20/s beside {cores} busy processes")
    loaded = {name: busy_burst(cmd) for name, cmd in (("tockwell", tock_cmd), ("qt animated", qt_animated_cmd),
                                                       ("client", client_cmd))}

    def heard_in(series):
        """Delays, then knocks heard (onsets found: more than heard when a knock broke up)."""
        lat, got = series
        p95 = sorted(lat)[int(len(lat) * 0.95)] if lat else float("nan")
        return med_max(lat, "{:.2f}") + f" (p95 {p95:.2f}), {got['lat_heard']} ({got['lat_onsets']})"

    for key, label in (("sounds out", "4 click -> knock onset, ms: {} at {}/s"),
                       ("cuts", "  {} at {}/s, each cutting the last short")):
        n, rate = SERIES[key]
        t, c = tock_knocks[key][0], client_knocks[key][0]
        ok = t and c and len(t) == n and statistics.median(t) <= 1.5 * statistics.median(c) and max(t) <= 2 * max(c)
        ratio = f"{statistics.median(t) / statistics.median(c):.2f} / {max(t) / max(c):.2f}" if t and c else ""
        rows.append((label.format(n, rate), heard_in(tock_knocks[key]), heard_in(client_knocks[key]), ratio,
                     "med<=1.5x max<=2x", verdict(ok)))

    # ---- 4: the first knock of a fresh start ----
    # Windows gives the foreground to a program the user has just started; Wine leaves its window
    # inactive, and the first click would then activate it first. So the probe activates each
    # program's window as it shows; one more row measures a click that must activate it.
    log(f"bench: first knocks of {FIRST_RUNS} starts each")
    steady_max = max(tock_knocks["sounds out"][0] or [float("nan")])
    first_lag = []  # the recording reader's lag p99 in each start, as a start loads the machine
    ahead_first, qt_client_first = [], []
    for delay, how in ((250, "first-activated"), (2000, "first-activated"), (2000, "first")):
        first = {"tockwell": [], "client": [], "ahead": [], "qt client": []}
        for _ in range(FIRST_RUNS):
            for name, cmd in (("tockwell", tock_cmd), ("client", client_cmd), ("ahead", ahead_cmd),
                              ("qt client", qt_client_cmd)):
                if how == "first" and name in ("ahead", "qt client"):
                    continue
                desk.gone()
                got = fields(probe(how, *desk.SEEN, SEEN_MIN, delay, *CLICK, MONITOR, "--", *cmd))
                first[name] += numbers(got.get("first_ms", ""))
                first_lag.append(float(got["first_chunk_lag_p99_ms"]))
        t, c = first["tockwell"], first["client"]
        if how == "first":
            rows.append((f"  first knock, {delay} ms, the click activating the window", f"{med_max(t, '{:.2f}')}, "
                         f"{len(t)} heard", f"{med_max(c, '{:.2f}')}, {len(c)} heard", "", "", ""))
            continue
        ahead_first += first["ahead"]
        qt_client_first += first["qt client"]
        rows.append((f"  first knock, {delay} ms after the fish shows", f"{med_max(t, '{:.2f}')}, {len(t)} heard",
                     f"{med_max(c, '{:.2f}')}, {len(c)} heard", "", f"<= {steady_max:.2f} (max above)",
                     verdict(len(t) == FIRST_RUNS and max(t) <= steady_max)))

    def heard(series):
        lat, got = series
        return f"{got['lat_heard']} ({got['lat_onsets']}); " + med_max(lat, "{:.2f}") + " ms"

    burst = tock_knocks["burst"][1]
    rows.append(("  knocks heard of 400 at 20/s (onsets)", heard(tock_knocks["burst"]), heard(client_knocks["burst"]),
                 "", "400/400", verdict(int(burst["lat_heard"]) == 400 and int(burst["lat_onsets"]) == 400)))
    rows.append((f"  bare client, each knock into a stream opened ahead: {SERIES['sounds out'][1]}/s; "
                 f"{SERIES['cuts'][1]}/s; first knocks", "-",
                 f"{med_max(ahead_knocks['sounds out'][0], '{:.2f}')}; {med_max(ahead_knocks['cuts'][0], '{:.2f}')}; "
                 f"{med_max(ahead_first, '{:.2f}')}", "", "", ""))
    t, q = tock_knocks["sounds out"][0], qt_client_knocks["sounds out"][0]
    rows.append(("  the same behind a see-through Qt window: 2.5/s; 10/s; first knocks", "-",
                 f"{med_max(q, '{:.2f}')}; {med_max(qt_client_knocks['cuts'][0], '{:.2f}')}; "
                 f"{med_max(qt_client_first, '{:.2f}')}",
                 f"{statistics.median(t) / statistics.median(q):.2f} / {max(t) / max(q):.2f}" if t and q else "", "",
                 ""))
    a = qt_animated_knocks["sounds out"][0]
    rows.append(("  the same, the window redrawn for 1 s after each knock: 2.5/s; 20/s", "-",
                 f"{med_max(a, '{:.2f}')}; {heard(qt_animated_knocks['burst'])}",
                 f"{statistics.median(t) / statistics.median(a):.2f} / {max(t) / max(a):.2f}" if t and a else "", "",
                 ""))

    t, a = loaded["tockwell"][0], loaded["qt animated"][0]
    rows.append((f"  the same, {cores} busy processes beside the run (one a core)", heard(loaded["tockwell"]),
                 heard(loaded["client"]), "", "", ""))
    rows.append(("  the same, the Qt window redrawn, knocking on its own thread", "-", heard(loaded["qt animated"]),
                 f"{statistics.median(t) / statistics.median(a):.2f} / {max(t) / max(a):.2f}" if t and a else "", "",
                 ""))

    # ---- the table ----
    print_table(("measure (median / max)", "Tockwell", "baseline", "ratio", "target", ""), rows)
    kf = tock_knocks["sounds out"][1]
    print("baseline: 1-3 a bare Qt window drawing the same picture (bench/baseline.cpp); 4 a bare WASAPI client "
          "(bench/knockclient.cpp) playing the same decoded knock from a square where the fish is, on the same "
          "click's release, into one stream running for good; the last three rows: into a stream opened ahead and "
          "started at the knock, which costs nothing between knocks, as the program does; then that client's "
          "knock behind the baseline's see-through Qt window (bench/qtknockclient.cpp), knocking on the release "
          "with nothing else: what the toolkit and the window cost a click by themselves (ratio: Tockwell's "
          "knocks at 2.5/s to its); then that window redrawn on Qt's animation clock for a second after each "
          "knock (--animate), as the program's pulse and rising text redraw its window")
    print(f"bare client: {'; '.join(l.removeprefix('knockclient: ') for l in client_said)}")
    print(f"start-up and RSS: {STARTUP_RUNS} runs each after one warm-up, `wine X.exe` with the prefix's wineserver "
          f"running; RSS of the program's wine process 3 s after the fish showed")
    print(f"knock: as in scripts/bench (click time = return of XSync after XTest press+release, its cost max "
          f"{kf['click_sync_max_ms']} ms; onset = first sample over 1/4 of the peak and twice the loudest of the 3 ms "
          f"before it in the null sink's monitor, reader lag p50/p99 {kf['lat_chunk_lag_p50_ms']}/{kf['lat_chunk_lag_p99_ms']} ms "
          f"removed); first knock: the pointer waits over the fish, the probe activates the window as it shows "
          f"(Windows gives a program just started the foreground, Wine does not) but for the row whose click "
          f"activates it, the click comes the delay after it shows, {FIRST_RUNS} starts each, reader lag p99 up "
          f"to {max(first_lag):.1f} ms")
    print(f"busy: during the two loaded rows {cores} processes spin beside the run, one for each core it may use "
          f"(`taskset -c 0,1 scripts/bench --windows` keeps a run to two cores)")
    if burst.get("lat_missed"):  # printed empty when every knock was heard
        print(f"knocks not heard at 20/s, by click (from 0): {burst['lat_missed']}")
    print(f"idle threads that woke: tockwell {ti['busy'] or 'none'}; baseline {bi['busy'] or 'none'}; "
          f"listening baseline {li['busy'] or 'none'}")
    print(f"load average at end: {load_average()}; {sum(served.values())} HTTP requests answered; Tockwell's stderr "
          f"lines {len(tock_errors)}{': ' + tock_errors[-1] if tock_errors else ''}")
finally:
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    wineserver.wait()
