// Outside observer for the benchmark: starts programs and watches the screen, clicks through
// XTest and listens to the null sink's monitor, all on CLOCK_MONOTONIC.
//
//   probe count  X Y W H                         black pixels in a screen rectangle
//   probe startup X Y W H MIN SETTLE_MS -- CMD... time from fork to MIN black pixels, then
//                                                 VmRSS after SETTLE_MS; ends CMD
//   probe wait   X Y W H MIN TIMEOUT_MS           until MIN black pixels show
//   probe click  PX PY N RATE                     N clicks at RATE per second
//   probe knock  PX PY N RATE SOURCE              clicks while recording SOURCE; onsets
//   probe first  X Y W H MIN DELAY_MS PX PY SOURCE -- CMD...
//                                                 the first knock of a start, clicked
//                                                 DELAY_MS after MIN black pixels show
//   probe first-activated ...                     the same, the window activated as soon as it
//                                                 shows, as Windows does for a program just
//                                                 started (Wine leaves that to the user)
//   probe calibrate N RATE SINK SOURCE            the sound method checked on own beeps
//   probe pulse  PX PY N GAP_MS X Y W H PID       per click: first changed frame, frames
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static Display *dpy;
static Window root;

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_until_ms(double t)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(t / 1e3);
    ts.tv_nsec = (long)((t - ts.tv_sec * 1e3) * 1e6);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {}
}

static void sleep_ms(double ms)
{
    sleep_until_ms(now_ms() + ms);
}

static void die(const char *what)
{
    fprintf(stderr, "probe: %s\n", what);
    exit(1);
}

static void open_display(void)
{
    dpy = XOpenDisplay(NULL);
    if (!dpy)
        die("cannot open display");
    root = DefaultRootWindow(dpy);
}

typedef struct
{
    int black;
    uint64_t hash;
} Frame;

// One screen grab: black pixels (each channel < 64, the fish over the grey desktop) and a
// hash of all pixels, to tell frames apart.
static Frame grab(int x, int y, int w, int h)
{
    Frame f = {0, 1469598103934665603ull};
    XImage *img = XGetImage(dpy, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
    if (!img)
        return f;
    for (int row = 0; row < h; ++row) {
        const uint32_t *p = (const uint32_t *)(img->data + row * img->bytes_per_line);
        for (int col = 0; col < w; ++col) {
            const uint32_t v = p[col] & 0xffffff;
            if (((v >> 16) & 255) < 64 && ((v >> 8) & 255) < 64 && (v & 255) < 64)
                ++f.black;
            f.hash = (f.hash ^ v) * 1099511628211ull;
        }
    }
    XDestroyImage(img);
    return f;
}

static long vmrss_kb(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    long kb = -1;
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    fclose(f);
    return kb;
}

static void end_child(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, NULL, WNOHANG) == pid)
            return;
        sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
}

// The previous run's window must be gone, or it would be seen at once.
static void wait_gone(int x, int y, int w, int h, int min)
{
    for (double until = now_ms() + 5000; grab(x, y, w, h).black >= min / 10 && now_ms() < until;)
        sleep_ms(10);
}

static pid_t spawn(char **argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    return pid;
}

// Milliseconds from t0 until MIN black pixels show in the rectangle; ends the child and
// the probe when they never do.
static double wait_visible(pid_t pid, double t0, int x, int y, int w, int h, int min)
{
    while (now_ms() - t0 < 20000) {
        if (grab(x, y, w, h).black >= min)
            return now_ms() - t0;
        if (waitpid(pid, NULL, WNOHANG) == pid)
            die("program ended before its window showed");
        sleep_ms(1);
    }
    end_child(pid);
    die("window never showed");
    return -1;
}

static int cmd_startup(int x, int y, int w, int h, int min, int settle, char **argv)
{
    wait_gone(x, y, w, h, min);
    const double t0 = now_ms();
    const pid_t pid = spawn(argv);
    const double seen = wait_visible(pid, t0, x, y, w, h, min);
    sleep_until_ms(t0 + seen + settle);
    const long rss = vmrss_kb(pid);
    printf("visible_ms=%.3f rss_kb=%ld\n", seen, rss);
    fflush(stdout);
    end_child(pid);
    return 0;
}

static void click_at(void)
{
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    XSync(dpy, False);
}

static void move_to(int px, int py)
{
    XTestFakeMotionEvent(dpy, -1, px, py, CurrentTime);
    XSync(dpy, False);
    sleep_ms(50);
}

// Clicks on a fixed schedule (absolute deadlines, so one late click does not shift the rest);
// times[i] is taken once the server has processed the press and release.
static double sync_max_ms; // longest press-to-XSync-return: the click timestamp's error

static void click_series(int n, double rate, double *times)
{
    const double period = 1000.0 / rate, start = now_ms() + 20;
    for (int i = 0; i < n; ++i) {
        sleep_until_ms(start + i * period);
        const double before = now_ms();
        click_at();
        if (times)
            times[i] = now_ms();
        if (now_ms() - before > sync_max_ms)
            sync_max_ms = now_ms() - before;
    }
}

// ---- sound ----

enum { RATE = 44100, CHUNK = 44 }; // 1 ms reads

typedef struct
{
    const char *source;
    int16_t *samples;
    size_t capacity, count;
    double *chunk_time; // arrival time of each chunk
    size_t chunks;
    volatile int stop;
    volatile int ready;
    double latency_us;
} Recorder;

static void *record_thread(void *arg)
{
    Recorder *r = arg;
    const pa_sample_spec sample_format = {PA_SAMPLE_S16LE, RATE, 1};
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);
    attr.fragsize = CHUNK * 2;
    int error = 0;
    pa_simple *s = pa_simple_new(NULL, "tockwell-bench", PA_STREAM_RECORD, r->source, "monitor", &sample_format, NULL,
                                 &attr, &error);
    if (!s) {
        fprintf(stderr, "probe: pulse: %s\n", pa_strerror(error));
        exit(1);
    }
    while (!r->stop && r->count + CHUNK <= r->capacity) {
        if (pa_simple_read(s, r->samples + r->count, CHUNK * 2, &error) < 0)
            break;
        r->count += CHUNK;
        r->chunk_time[r->chunks++] = now_ms();
        if (r->chunks == 300)
            r->latency_us = (double)pa_simple_get_latency(s, &error);
        if (r->chunks == 300)
            r->ready = 1;
    }
    pa_simple_free(s);
    return NULL;
}

static int cmp_double(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static Recorder *start_recorder(const char *source, double seconds, pthread_t *thread)
{
    Recorder *r = calloc(1, sizeof *r);
    r->source = source;
    r->capacity = (size_t)((seconds + 3.0) * RATE);
    r->samples = calloc(r->capacity, sizeof(int16_t));
    r->chunk_time = calloc(r->capacity / CHUNK + 1, sizeof(double));
    pthread_create(thread, NULL, record_thread, r);
    while (!r->ready)
        sleep_ms(5);
    return r;
}

// Finds knock onsets in the recording and gives each event (click or beep) the first onset
// from 2 ms before it up to 2 ms before the next, or up to `last_ms` after the last; prints
// the delays.
static void analyse(Recorder *r, const double *events, int n, double last_ms, const char *name)
{
    // Sample clock to monotonic clock: sample j was delivered no earlier than
    // chunk_time[k] - (end of chunk k - j) / RATE; the smallest such offset nearby is
    // the delivery without any scheduling delay of this reader.
    const size_t chunks = r->chunks;
    double *offset = malloc(chunks * sizeof(double)), *lag = malloc(chunks * sizeof(double));
    for (size_t k = 0; k < chunks; ++k)
        offset[k] = r->chunk_time[k] - (double)((k + 1) * CHUNK) * 1e3 / RATE;
    const size_t span = RATE / 5 / CHUNK; // 200 ms each side
    double *best = malloc(chunks * sizeof(double));
    for (size_t k = 0; k < chunks; ++k) {
        best[k] = 1e300;
        for (size_t m = k > span ? k - span : 0; m < chunks && m <= k + span; ++m)
            best[k] = offset[m] < best[k] ? offset[m] : best[k];
        lag[k] = offset[k] - best[k];
    }
    qsort(lag, chunks, sizeof(double), cmp_double);

    int peak = 0;
    for (size_t i = 0; i < r->count; ++i)
        peak = abs(r->samples[i]) > peak ? abs(r->samples[i]) : peak;
    const int high = peak / 4;
    const size_t before_from = RATE * 3 / 1000, before_to = RATE / 2000, apart = RATE / 100;

    // Onsets: a sample over a quarter of the peak and twice the loudest of the 3 ms before it
    // (up to 0.5 ms before). A knock restarted over the last one's tail is a new attack even
    // without a silence between; within one knock the sound never doubles that fast.
    size_t cap = (size_t)n * 4 + 16, onsets = 0, last_onset = 0;
    double *onset_ms = malloc(cap * sizeof(double));
    for (size_t i = 0; i < r->count && onsets < cap && i / CHUNK < chunks; ++i) {
        const int level = abs(r->samples[i]);
        if (level <= high || (onsets && i - last_onset < apart))
            continue;
        int loudest_before = 0;
        for (size_t j = i > before_from ? i - before_from : 0; j + before_to < i; ++j)
            loudest_before = abs(r->samples[j]) > loudest_before ? abs(r->samples[j]) : loudest_before;
        if (level < 2 * loudest_before)
            continue;
        onset_ms[onsets++] = best[i / CHUNK] + (double)i * 1e3 / RATE;
        last_onset = i;
    }

    int heard = 0, missed = 0;
    int *missed_at = malloc((size_t)n * sizeof(int));
    size_t o = 0, in_run = 0;
    printf("%s_ms=", name);
    for (int i = 0; i < n; ++i) {
        const double from = events[i] - 2, to = i + 1 < n ? events[i + 1] - 2 : events[i] + last_ms;
        while (o < onsets && onset_ms[o] < from)
            ++o;
        if (o < onsets && onset_ms[o] < to) {
            printf("%s%.3f", heard ? "," : "", onset_ms[o] - events[i]);
            ++heard;
        } else {
            missed_at[missed++] = i;
        }
    }
    // Which events found no onset: a gap in the sound, or one knock running into the next.
    printf("\n%s_missed=", name);
    for (int i = 0; i < missed; ++i)
        printf("%s%d", i ? "," : "", missed_at[i]);
    free(missed_at);
    for (size_t i = 0; i < onsets; ++i)
        in_run += onset_ms[i] >= events[0] - 2 && onset_ms[i] < events[n - 1] + last_ms;
    printf("\n%s_heard=%d %s_onsets=%zu %s_peak=%d %s_reader_latency_us=%.0f %s_chunk_lag_p50_ms=%.3f "
           "%s_chunk_lag_p99_ms=%.3f\n",
           name, heard, name, in_run, name, peak, name, r->latency_us, name, lag[chunks / 2], name,
           lag[chunks * 99 / 100]);
    free(offset);
    free(lag);
    free(best);
    free(onset_ms);
}

static int cmd_knock(int px, int py, int n, double rate, const char *source)
{
    pthread_t thread;
    Recorder *r = start_recorder(source, n / rate, &thread);
    move_to(px, py);
    double *clicks = calloc((size_t)n, sizeof(double));
    click_series(n, rate, clicks);
    sleep_ms(600);
    r->stop = 1;
    pthread_join(thread, NULL);
    analyse(r, clicks, n, 400, "lat");
    double slip = 0;
    for (int i = 1; i < n; ++i) {
        const double d = clicks[i] - clicks[i - 1] - 1000.0 / rate;
        slip = d > slip ? d : slip;
    }
    printf("click_sync_max_ms=%.3f click_schedule_slip_max_ms=%.3f\n", sync_max_ms, slip);
    return 0;
}

static Window find_by_pid(Window w, unsigned long pid, Atom pid_atom)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
        && data) {
        const unsigned long value = items ? *(unsigned long *)data : 0;
        XFree(data);
        XWindowAttributes a;
        if (value == pid && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window r, parent, *children = NULL;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &r, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = find_by_pid(children[i], pid, pid_atom);
        if (children)
            XFree(children);
    }
    return found;
}

// Asks the window manager to activate the program's window, as a pager or task bar would.
static void activate(pid_t pid)
{
    const Window win = find_by_pid(root, (unsigned long)pid, XInternAtom(dpy, "_NET_WM_PID", False));
    if (!win)
        die("no window of that pid to activate");
    XEvent e = {0};
    e.xclient.type = ClientMessage;
    e.xclient.window = win;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2; // from a pager: no focus-stealing prevention applies
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy, False);
}

// The first knock of a fresh start: with SOURCE recorded and the pointer already on PX,PY,
// starts CMD, clicks DELAY_MS after MIN black pixels show in the rectangle, listens for up
// to 2 s and ends CMD.
static int cmd_first(int x, int y, int w, int h, int min, int delay, int px, int py, const char *source, int activated,
                     char **argv)
{
    const double listen_ms = 2000;
    wait_gone(x, y, w, h, min);
    move_to(px, py);
    pthread_t thread;
    Recorder *r = start_recorder(source, 20 + (delay + listen_ms) / 1e3, &thread);
    const double t0 = now_ms();
    const pid_t pid = spawn(argv);
    const double seen = wait_visible(pid, t0, x, y, w, h, min);
    if (activated)
        activate(pid);
    sleep_until_ms(t0 + seen + delay);
    click_at();
    const double click = now_ms();
    sleep_ms(listen_ms + 200);
    r->stop = 1;
    pthread_join(thread, NULL);
    printf("visible_ms=%.3f\n", seen);
    analyse(r, &click, 1, listen_ms, "first");
    fflush(stdout);
    end_child(pid);
    return 0;
}

// The method checked on itself: beeps written at known times into a steady 2 ms stream
// of the probe's own are found by the same analysis; what exceeds the stream's own
// buffering is the method's error.
static int cmd_calibrate(int n, double rate, const char *sink, const char *source)
{
    pthread_t thread;
    Recorder *r = start_recorder(source, n / rate, &thread);
    const pa_sample_spec sample_format = {PA_SAMPLE_S16LE, RATE, 1};
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);
    attr.tlength = CHUNK * 2 * 2;
    int error = 0;
    pa_simple *s = pa_simple_new(NULL, "tockwell-bench", PA_STREAM_PLAYBACK, sink, "beeps", &sample_format, NULL, &attr,
                                 &error);
    if (!s)
        die(pa_strerror(error));
    int16_t silence[CHUNK] = {0}, beep[CHUNK * 5];
    for (int i = 0; i < CHUNK * 5; ++i)
        beep[i] = (int16_t)(16000 * sin(2 * M_PI * 1000 * i / RATE + 0.5));
    double *beeps = calloc((size_t)n, sizeof(double)), buffered = 0;
    const double start = now_ms() + 300, period = 1000.0 / rate;
    int next = 0;
    while (next < n) {
        if (now_ms() >= start + next * period) {
            buffered += (double)pa_simple_get_latency(s, &error) / 1e3;
            beeps[next++] = now_ms();
            pa_simple_write(s, beep, sizeof beep, &error);
        } else {
            pa_simple_write(s, silence, sizeof silence, &error);
        }
    }
    for (double until = now_ms() + 500; now_ms() < until;)
        pa_simple_write(s, silence, sizeof silence, &error);
    pa_simple_free(s);
    r->stop = 1;
    pthread_join(thread, NULL);
    analyse(r, beeps, n, 400, "calib");
    printf("calib_stream_buffered_ms=%.3f\n", buffered / n);
    return 0;
}

// ---- frames ----

static int cmd_pulse(int px, int py, int n, int gap, int x, int y, int w, int h, unsigned long pid)
{
    int damage_event, damage_error;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error))
        die("no DAMAGE extension");
    const Window win = find_by_pid(root, pid, XInternAtom(dpy, "_NET_WM_PID", False));
    if (!win)
        die("no window of that pid");
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, win, &wa);
    Window child;
    int wx, wy;
    XTranslateCoordinates(dpy, win, root, 0, 0, &wx, &wy, &child);
    // Damage in window coordinates that reaches into the measured rectangle.
    const int rx = x - wx, ry = y - wy;
    XDamageCreate(dpy, win, XDamageReportRawRectangles);
    move_to(px, py);
    const int window_ms = 400;
    printf("first_ms=");
    int first_printed = 0;
    char frames_list[4096] = "", flushes_list[4096] = "", flush1[4096] = "", flush2[4096] = "";
    for (int c = 0; c < n; ++c) {
        sleep_ms(gap - window_ms > 50 ? gap - window_ms : 50);
        while (XPending(dpy)) { // damage from before this click
            XEvent e;
            XNextEvent(dpy, &e);
        }
        const Frame rest = grab(x, y, w, h);
        click_at();
        const double t0 = now_ms();
        double first = -1;
        int frames = 0, flushes = 0;
        double flush_at[2] = {-1, -1};
        uint64_t last = rest.hash;
        while (now_ms() - t0 < window_ms) {
            const Frame f = grab(x, y, w, h);
            const double t = now_ms() - t0;
            if (f.hash != last) {
                ++frames;
                last = f.hash;
            }
            if (first < 0 && abs(f.black - rest.black) * 200 > rest.black) // over 0.5 %
                first = t;
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type == damage_event + XDamageNotify) {
                    const XDamageNotifyEvent *d = (const XDamageNotifyEvent *)&e;
                    if (d->area.x < rx + w && d->area.x + d->area.width > rx && d->area.y < ry + h
                        && d->area.y + d->area.height > ry) {
                        if (flushes < 2)
                            flush_at[flushes] = t;
                        ++flushes;
                    }
                }
            }
            sleep_ms(1);
        }
        printf("%s%.3f", first_printed++ ? "," : "", first);
        snprintf(frames_list + strlen(frames_list), sizeof frames_list - strlen(frames_list), "%s%d", c ? "," : "",
                 frames);
        snprintf(flushes_list + strlen(flushes_list), sizeof flushes_list - strlen(flushes_list), "%s%d", c ? "," : "",
                 flushes);
        snprintf(flush1 + strlen(flush1), sizeof flush1 - strlen(flush1), "%s%.3f", c ? "," : "", flush_at[0]);
        snprintf(flush2 + strlen(flush2), sizeof flush2 - strlen(flush2), "%s%.3f", c ? "," : "", flush_at[1]);
    }
    printf("\nframes=%s\nflushes=%s\nflush1_ms=%s\nflush2_ms=%s\n", frames_list, flushes_list, flush1, flush2);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        die("usage: see the top of probe.c");
    signal(SIGPIPE, SIG_IGN);
    open_display();
    const char *cmd = argv[1];
    if (!strcmp(cmd, "count") && argc == 6) {
        printf("%d\n", grab(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5])).black);
        return 0;
    }
    if (!strcmp(cmd, "startup") && argc > 9 && !strcmp(argv[8], "--"))
        return cmd_startup(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]),
                           argv + 9);
    if (!strcmp(cmd, "wait") && argc == 8) {
        const int x = atoi(argv[2]), y = atoi(argv[3]), w = atoi(argv[4]), h = atoi(argv[5]);
        const double until = now_ms() + atoi(argv[7]);
        while (grab(x, y, w, h).black < atoi(argv[6]))
            if (now_ms() > until)
                die("window never showed");
            else
                sleep_ms(2);
        return 0;
    }
    if (!strcmp(cmd, "click") && argc == 6) {
        move_to(atoi(argv[2]), atoi(argv[3]));
        click_series(atoi(argv[4]), atof(argv[5]), NULL);
        return 0;
    }
    if (!strcmp(cmd, "knock") && argc == 7)
        return cmd_knock(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atof(argv[5]), argv[6]);
    if ((!strcmp(cmd, "first") || !strcmp(cmd, "first-activated")) && argc > 12 && !strcmp(argv[11], "--"))
        return cmd_first(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]),
                         atoi(argv[8]), atoi(argv[9]), argv[10], !strcmp(cmd, "first-activated"), argv + 12);
    if (!strcmp(cmd, "calibrate") && argc == 6)
        return cmd_calibrate(atoi(argv[2]), atof(argv[3]), argv[4], argv[5]);
    if (!strcmp(cmd, "pulse") && argc == 11)
        return cmd_pulse(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]),
                         atoi(argv[8]), atoi(argv[9]), strtoul(argv[10], NULL, 10));
    die("bad arguments; see the top of probe.c");
    return 2;
}
