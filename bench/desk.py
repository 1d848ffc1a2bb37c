"""What the benches share inside the private desktop of tests/e2e/desktop-session.sh: a report
server, the fish's place on the screen, the probe, /proc readings and the table."""
import http.server
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HZ = os.sysconf("SC_CLK_TCK")
SEEN_MIN = 1000  # black pixels of the fish's lower body that mean it is on screen


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- the report server: 200 "{}" to everything, counted ----
served = {"GET": 0, "POST": 0}


class Answer(http.server.BaseHTTPRequestHandler):
    def answer(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        served[method] += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"{}")

    def do_GET(self):
        self.answer("GET")

    def do_POST(self):
        self.answer("POST")

    def log_message(self, *args):
        pass


def serve_reports():
    """Starts the report server and points the program's endpoints at it; returns its address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    endpoint = f"http://127.0.0.1:{server.server_address[1]}"
    os.environ["TOCKWELL_STATS_ENDPOINT"] = endpoint
    os.environ["TOCKWELL_REPORT_ENDPOINT"] = endpoint
    return endpoint


# ---- the screen and the probe ----
class Desk:
    """The window and the fish box where the program places them, and the probe that watches
    and clicks them."""

    def __init__(self, probe):
        self.probe_path = probe
        dims = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
        self.W, self.H = map(int, re.search(r"dimensions:\s+(\d+)x(\d+)", dims).groups())
        self.side = side = 0.15 * self.H
        self.wx, self.wy = wx, wy = round(self.W - 100 - side), round(self.H - 100 - side)
        box = 0.6 * side
        bx, by = wx + 0.5 * (side - box), wy + 0.75 * (side - box)
        # Lower middle of the fish: all body, whatever the pose.
        self.SEEN = [round(bx + 0.08 * box), round(by + 0.5 * box), round(0.84 * box), round(0.4 * box)]
        # The fish box below the rising text (which never comes lower than ~0.29 of the side).
        self.FISH = [round(bx), round(wy + 0.32 * side), round(box), round(by + box - (wy + 0.32 * side))]
        self.CLICK = [round(bx + 0.5 * box), round(by + 0.62 * box)]

    def probe(self, *args, timeout=600, env=None):
        out = subprocess.run([self.probe_path, *map(str, args)], capture_output=True, text=True, timeout=timeout,
                             env=env)
        if out.returncode != 0:
            raise SystemExit(f"probe {args[0]} failed: {out.stderr.strip()}")
        return out.stdout

    def start(self, cmd, env=None):
        """Starts a program and waits for its fish."""
        # A file, not a pipe: a chatty program must never block on a full pipe.
        err = tempfile.TemporaryFile()
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, env=env)
        proc.err = err
        self.probe("wait", *self.SEEN, SEEN_MIN, 20000)
        return proc

    def gone(self):
        """Waits for the last window to leave the screen."""
        for _ in range(200):
            if int(self.probe("count", *self.SEEN)) < SEEN_MIN // 10:
                return
            time.sleep(0.02)


class PipeWire:
    """A private PipeWire with its session manager and pulse server, whose default sink is the
    null sink "tockwell_sink", as the test desktop's PulseAudio has; `env` reaches it."""

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory()
        runtime = self.dir.name
        socket = os.path.join(runtime, "pulse", "native")
        self.env = {**os.environ, "XDG_RUNTIME_DIR": runtime, "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
                    "PULSE_SERVER": "unix:" + socket}
        bus = os.path.join(runtime, "bus")
        self.procs = [subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--address=unix:path=" + bus], stdout=subprocess.DEVNULL)]
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
        self.wait_for(lambda: os.path.exists(bus))
        for program in ("pipewire", "wireplumber", "pipewire-pulse"):
            self.procs.append(subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            if program == "pipewire":
                self.wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")))
        self.wait_for(lambda: self.pactl("info"))
        if not self.pactl("load-module", "module-null-sink", "sink_name=tockwell_sink", "rate=44100") \
                or not self.pactl("set-default-sink", "tockwell_sink"):
            raise SystemExit("bench: the private PipeWire did not take its null sink")
        return self

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env, capture_output=True, timeout=10).returncode == 0

    @staticmethod
    def wait_for(done, seconds=15):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline:
                raise SystemExit("bench: the private PipeWire did not start")
            time.sleep(0.05)

    def __exit__(self, *args):
        for proc in reversed(self.procs):
            proc.kill()
            proc.wait()
        self.dir.cleanup()


def startup_rows(desk, tock_cmd, base_cmd, runs):
    """Rows 1 and 2: exec to fish on screen, and memory 3 s later, each program started
    `runs` times after a warm-up start (disk cache, font cache, Wine's own processes)."""
    log("bench: start-up runs")
    startup = {"tockwell": [], "baseline": []}
    rss = {"tockwell": [], "baseline": []}
    for run in range(runs + 1):
        for name, cmd in (("tockwell", tock_cmd), ("baseline", base_cmd)):
            desk.gone()
            got = fields(desk.probe("startup", *desk.SEEN, SEEN_MIN, 3000, "--", *cmd))
            if run == 0:
                continue
            startup[name].append(float(got["visible_ms"]))
            rss[name].append(int(got["rss_kb"]) / 1024)
    t, b = statistics.median(startup["tockwell"]), statistics.median(startup["baseline"])
    rows = [("1 exec -> fish on screen, ms", med_max(startup["tockwell"]), med_max(startup["baseline"]),
             f"{t / b:.2f}", "<= 1.2x", verdict(t <= 1.2 * b))]
    t, b = statistics.median(rss["tockwell"]), statistics.median(rss["baseline"])
    rows.append(("2 VmRSS after 3 s idle, MiB", med_max(rss["tockwell"]), med_max(rss["baseline"]),
                 f"{t / b:.2f}", "<= 1.3x", verdict(t <= 1.3 * b)))
    return rows


def stop(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def stderr_lines(proc):
    proc.err.seek(0)
    return proc.err.read().decode(errors="replace").strip().splitlines()


def fields(text):
    return {k: v for k, v in re.findall(r"(\w+)=(\S+)", text)}


def numbers(text):
    return [float(v) for v in text.split(",") if v]


# ---- /proc ----
def tasks(pid):
    """Per thread: (name, ctx switches, run time ns)."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            base = f"/proc/{pid}/task/{tid}"
            name = open(f"{base}/comm").read().strip()
            status = open(f"{base}/status").read()
            switches = sum(int(v) for v in re.findall(r"ctxt_switches:\s+(\d+)", status))
            run_ns = int(open(f"{base}/schedstat").read().split()[0])
            result[tid] = (name, switches, run_ns)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return result


def cpu_ticks(pid):
    stat = open(f"/proc/{pid}/stat").read()
    rest = stat[stat.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])  # utime + stime, all threads


def rss_kb(pid):
    return int(re.search(r"VmRSS:\s+(\d+)", open(f"/proc/{pid}/status").read()).group(1))


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def idle(pid, seconds=10):
    """CPU time and wake-ups over `seconds` of nothing happening, second by second."""
    start_ticks, start = cpu_ticks(pid), tasks(pid)
    per_second, prev = [], start
    for _ in range(seconds):
        time.sleep(1)
        cur = tasks(pid)
        per_second.append(sum(cur[t][1] - prev[t][1] for t in cur if t in prev))
        prev = cur
    end_ticks, end = cpu_ticks(pid), tasks(pid)
    busy = {}
    for tid, (name, sw, ns) in end.items():
        before = start.get(tid, (name, 0, 0))
        if sw - before[1] or tid not in start:
            busy[f"{name}[{tid}]"] = (sw - before[1], (ns - before[2]) / 1e6)
    gone = [f"{start[t][0]}[{t}]" for t in start if t not in end]
    run_ms = sum(end[t][2] - start.get(t, ("", 0, 0))[2] for t in end) / 1e6
    return {
        "cpu_ms": (end_ticks - start_ticks) * 1000 / HZ,
        "run_ms": run_ms,
        "switches": sum(per_second),
        "per_second": per_second,
        "busy": busy,
        "gone": gone,
    }


# ---- the table ----
def med_max(values, fmt="{:.1f}"):
    if not values:
        return "n/a"
    return f"{fmt.format(statistics.median(values))} / {fmt.format(max(values))}"


def verdict(ok):
    return "ok" if ok else "MISSED"


def print_machine(toolkit):
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    mem = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1)) // 1024
    print(f"machine: {cpu}, {os.cpu_count()} cores, {mem} MiB RAM, kernel {platform.release()}, {toolkit}")
    print(f"load average at start: {load_average()} (other work on these cores widens the tails)")


def load_average():
    return open("/proc/loadavg").read().split()[0]


def print_table(head, rows):
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    print()
    for r in [head] + rows:
        print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)).rstrip())
    print()
