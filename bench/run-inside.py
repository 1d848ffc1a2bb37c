#!/usr/bin/env python3
"""Runs every measurement inside the private desktop of tests/e2e/desktop-session.sh and
prints one table: Tockwell against the baseline window.

    run-inside.py TOCKWELL BASELINE PROBE PAINTBENCH PICTURE
"""
import os
import statistics
import subprocess
import sys
import time

from desk import (Desk, PipeWire, fds, fields, idle, load_average, log, med_max, numbers, print_machine, print_table,
                  rss_kb, serve_reports, served, startup_rows, stop, stderr_lines, verdict)

TOCKWELL, BASELINE, PROBE, PAINTBENCH, PICTURE = sys.argv[1:6]
STARTUP_RUNS = int(os.environ.get("BENCH_STARTUP_RUNS", "21"))
TICK_MS = 1000 / 60  # Qt's animation timer and the screen's assumed refresh

endpoint = serve_reports()
desk = Desk(PROBE)
probe, gone, start = desk.probe, desk.gone, desk.start
W, H, side, wx, wy = desk.W, desk.H, desk.side, desk.wx, desk.wy
SEEN, FISH, CLICK = desk.SEEN, desk.FISH, desk.CLICK

tock_cmd = [TOCKWELL]
base_cmd = [BASELINE, PICTURE]
rows = []  # (label, tockwell, baseline, ratio, target, verdict)


# ---- machine ----
qt = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libqt6core6"], capture_output=True, text=True).stdout
print_machine(f"Qt {qt or '?'}")
print(f"display {W}x{H}, window {side:.0f} px at ({wx},{wy}); report server {endpoint}")

# ---- 1, 2: start-up and memory ----
rows += startup_rows(desk, tock_cmd, base_cmd, STARTUP_RUNS)

# ---- 3: idle ----
log("bench: idle")
idles = {}
for name, cmd in (("baseline", base_cmd), ("tockwell", tock_cmd)):
    gone()
    proc = start(cmd)
    time.sleep(0.5)
    probe("click", *CLICK, 1, 1)
    # Past the click's own deferred work: Tockwell saves its totals 3 s after a knock.
    time.sleep(4)
    idles[name] = idle(proc.pid)
    if name == "baseline":
        stop(proc)
    else:
        tock = proc
ti, bi = idles["tockwell"], idles["baseline"]
rows.append(("3 idle 10 s: CPU time (stat / schedstat), ms", f"{ti['cpu_ms']:.0f} / {ti['run_ms']:.2f}",
             f"{bi['cpu_ms']:.0f} / {bi['run_ms']:.2f}", "", "0", verdict(ti["cpu_ms"] == 0 and ti["run_ms"] < 0.5)))
rows.append(("  idle 10 s: context switches (per s med/max)",
             f"{ti['switches']} ({med_max(ti['per_second'], '{:.0f}')})",
             f"{bi['switches']} ({med_max(bi['per_second'], '{:.0f}')})", "", "0", verdict(ti["switches"] == 0)))

# ---- 4: click -> knock, on PulseAudio (the desktop's) and on PipeWire ----
def knock_rows(server, env=None):
    """Knocks after a quiet, at 10 and at 20 a second, heard on that server's null sink, beside
    the probe's own beeps written into a steady stream on it (a bare client's floor). A knock
    after a quiet may be a little later than the others, since the stream is corked in the quiet
    (PipeWire restarts its node), but never by what a person could hear: 2 ms at most."""
    log(f"bench: {server}: knocks 10 at 0.5/s, 200 at 10/s, 400 at 20/s; the probe's beeps")
    floor = numbers(fields(probe("calibrate", 40, 10, "tockwell_sink", "tockwell_sink.monitor", env=env))["calib_ms"])
    quiet = numbers(fields(probe("knock", *CLICK, 10, 0.5, "tockwell_sink.monitor", env=env))["lat_ms"])
    k10 = fields(probe("knock", *CLICK, 200, 10, "tockwell_sink.monitor", env=env))
    lat = numbers(k10["lat_ms"])
    # The server's own period is the floor: a knock within 1 ms of the beeps' median is as quick.
    floor_median = statistics.median(floor) if floor else 0
    ok = lat and statistics.median(lat) <= max(5, floor_median + 1) and max(lat) <= 15 and len(lat) == 200
    p95 = sorted(lat)[int(len(lat) * 0.95)] if lat else float("nan")
    posts_before = served["POST"]
    k20 = fields(probe("knock", *CLICK, 400, 20, "tockwell_sink.monitor", env=env))
    time.sleep(1)  # the last reports on their way
    reported20 = served["POST"] - posts_before
    lat20 = numbers(k20["lat_ms"])
    return k10, k20, [
        (f"4 {server}: click -> knock after 2 s quiet, ms (10)", med_max(quiet, "{:.2f}") + f", {len(quiet)} heard",
         "-", "", "max <= 10/s max + 2", verdict(len(quiet) == 10 and lat and max(quiet) <= max(5.0, max(lat)) + 2)),
        (f"  {server}: click -> knock onset, ms (200 at 10/s)",
         med_max(lat, "{:.2f}") + f" (p95 {p95:.2f}), {len(lat)} heard", med_max(floor, "{:.2f}") + " (beeps)",
         "", "med<=5 (or beeps+1) max<=15", verdict(ok)),
        (f"  {server}: knocks heard of 400 at 20/s (onsets; reported)", f"{k20['lat_heard']} ({k20['lat_onsets']}; "
         f"{reported20}); " + med_max(lat20, "{:.2f}") + " ms", "-", "", "400/400",
         verdict(int(k20["lat_heard"]) == 400 and int(k20["lat_onsets"]) == 400)),
    ]


kf, k20, knock_table = knock_rows("PulseAudio")
rows += knock_table
stop(tock)
with PipeWire() as pipewire:
    gone()
    on_pipewire = start(tock_cmd, env=pipewire.env)
    time.sleep(0.5)
    pipewire_k10, pipewire_k20, knock_table = knock_rows("PipeWire", pipewire.env)
    rows += knock_table
    stop(on_pipewire)
gone()
tock = start(tock_cmd)
time.sleep(0.5)
log("bench: sound method self-check")
cal = fields(probe("calibrate", 40, 10, "tockwell_sink", "tockwell_sink.monitor"))
cal_ms = numbers(cal["calib_ms"])

# ---- 5: pulse ----
log("bench: pulse frames")
time.sleep(1.5)
pulse = fields(probe("pulse", *CLICK, 15, 700, *FISH, tock.pid))
first = [v for v in numbers(pulse["first_ms"]) if v >= 0]
frames = numbers(pulse["frames"])
flushes = numbers(pulse["flushes"])
rows.append(("5 click -> first pulse frame on screen, ms", med_max(first), "-", "",
             f"<= {2 * TICK_MS:.1f} (2 ticks)", verdict(first and statistics.median(first) <= 2 * TICK_MS)))
flush1, flush2 = numbers(pulse["flush1_ms"]), numbers(pulse["flush2_ms"])
rows.append(("  per pulse: frames seen; window flushes", f"{med_max(frames, '{:.0f}')}; {med_max(flushes, '{:.0f}')}",
             "-", "", f"~{200 / TICK_MS:.0f} (200 ms)", ""))
paint = fields(subprocess.run([PAINTBENCH, PICTURE, "1000"], capture_output=True, text=True,
                              env={**os.environ, "QT_QPA_PLATFORM": "offscreen"}).stdout)
rows.append(("  paint at side 324: rest / pulse 0.95, us", f"{paint['rest_median_us']} / {paint['pulse_median_us']}",
             f"{paint['blit_median_us']} (blit)", "", "< 1000",
             verdict(float(paint["rest_median_us"]) < 1000 and float(paint["pulse_median_us"]) < 1000)))

# ---- 6: soak ----
log("bench: soak 5000 clicks at 50/s")
time.sleep(2)
before = (rss_kb(tock.pid), fds(tock.pid), len(os.listdir(f"/proc/{tock.pid}/task")))
requests_before = sum(served.values())
clicker = subprocess.Popen([PROBE, "click", *map(str, CLICK), "5000", "50"])
# RSS every 1,000 clicks (20 s): a steady climb is a leak, a plateau is a cache.
trend, soak_start = [], time.monotonic()
while clicker.poll() is None:
    time.sleep(0.05)
    if len(trend) < 4 and time.monotonic() - soak_start >= 20 * (len(trend) + 1):
        trend.append(rss_kb(tock.pid) / 1024)
time.sleep(2)
after = (rss_kb(tock.pid), fds(tock.pid), len(os.listdir(f"/proc/{tock.pid}/task")))
growth = (after[0] - before[0]) / 1024
rows.append(("6 soak 5000 at 50/s: VmRSS MiB before -> after", f"{before[0] / 1024:.1f} -> {after[0] / 1024:.1f}",
             "-", f"+{growth:.2f}", "< +2 MiB", verdict(growth < 2)))
rows.append(("  descriptors (threads) before -> after", f"{before[1]} ({before[2]}) -> {after[1]} ({after[2]})",
             "-", "", "unchanged", verdict(before[1] == after[1])))
soak_requests = sum(served.values()) - requests_before
alive = tock.poll() is None
stop(tock)
errors = stderr_lines(tock)

# ---- the table ----
print_table(("measure (median / max)", "Tockwell", "baseline", "ratio/Δ", "target", ""), rows)
print(f"start-up and RSS: {STARTUP_RUNS} runs each after one warm-up; RSS read 3 s after the fish showed")
print(f"knock: click time = return of XSync after XTest press+release (its cost max "
      f"{kf['click_sync_max_ms']} ms); onset = first sample over 1/4 of the peak and twice the loudest of the 3 ms before it "
      f"(a knock restarted over the last one's tail counts), in the null "
      f"sink's monitor read in 1 ms fragments, sample clock mapped to CLOCK_MONOTONIC by the earliest arrival within "
      f"+-200 ms (reader lag p50/p99 {kf['lat_chunk_lag_p50_ms']}/{kf['lat_chunk_lag_p99_ms']} ms removed); "
      f"self-check: the probe's own beeps, written into a steady stream holding "
      f"{float(cal['calib_stream_buffered_ms']):.1f} ms, are found {med_max(cal_ms, '{:.2f}')} ms after the write "
      f"({cal['calib_heard']}/40): error about +-1 ms")
print(f"pulse: screen (root, after xcompmgr) polled every 1 ms over the fish box below the text; first = black-pixel "
      f"count off by > 0.5 %; window flushes = XDamage reports on the fish box; first flush after the click "
      f"{med_max(flush1)} ms, second {med_max(flush2)} ms")
print(f"paint: QPainter on a 324 px ARGB32 image, fishpicture.cpp compiled in, 1000 paints each; first paint "
      f"(renders the rest pixmap) {paint['first_median_us']} us")
print(f"load average at end: {load_average()}")
for server, missed in (("PulseAudio", k20.get("lat_missed")), ("PipeWire", pipewire_k20.get("lat_missed"))):
    if missed:  # printed empty when every knock was heard
        print(f"{server}: knocks not heard at 20/s, by click (from 0): {missed}")
print(f"idle threads that woke: tockwell {ti['busy'] or 'none'}; threads gone {ti['gone'] or 'none'}; "
      f"baseline {bi['busy'] or 'none'}")
print(f"soak: VmRSS MiB every 1000 clicks {' '.join(f'{v:.1f}' for v in trend)}; "
      f"{soak_requests} HTTP requests answered, program {'alive' if alive else 'DEAD'}; "
      f"stderr lines {len(errors)}{': ' + errors[-1] if errors else ''}")
