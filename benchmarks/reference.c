/* The physical limit: libcurl driven directly from C, on the same work and
 * with the same options as the Python clients in clients.py.  Each run
 * prints one JSON line (see report()).
 *
 *   reference seq    URL SECONDS
 *   reference multi  URL INFLIGHT SECONDS [h2|h3 CAFILE]
 *   reference socket URL INFLIGHT SECONDS
 *   reference big    URL COUNT BUFFERSIZE(0: libcurl's default)
 *   reference idle   COUNT URL
 *   reference ws     URL rtt|bulk SIZE SECONDS
 */
#define _GNU_SOURCE
#include <curl/curl.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

/* Sent as the User-Agent by every handle made here: new_easy sets it, and ws sets it by hand
   because it builds its handle without new_easy. */
#define USER_AGENT "tovrel-bench"

/* Wall-clock seconds as a double from the monotonic clock, so a change to the system time cannot
   stretch or shrink a run; only differences between two calls are meaningful. */
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* User plus system CPU time of the whole process, libcurl's threads included; a run's cpu figure
   is the difference of two readings. */
static double cpu_seconds(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           (double)ru.ru_stime.tv_usec / 1e6;
}

/* Current resident set in KiB, taken from the second field of /proc/self/statm, which counts
   pages; with 4096-byte pages, 1000 resident pages give 1000 * 4 = 4000 KiB. It yields 0 when the
   file cannot be opened or parsed. */
static long rss_kib(void)
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f != NULL) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    /* The page size is divided by 1024 before the multiply, so the result is exact only for page
       sizes that are multiples of 1 KiB, as Linux page sizes are. */
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* ru_maxrss is the process's high-water mark in KiB on Linux, so it also covers warm-up and
   set-up, not just the timed interval. */
static long peak_rss_kib(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

/* Exits with status 1 at once; no handle is cleaned up and curl_global_cleanup is not reached. */
static void die(const char *what, const char *detail)
{
    fprintf(stderr, "reference: %s: %s\n", what, detail);
    exit(1);
}

static void check(CURLcode code, const char *what)
{
    if (code != CURLE_OK)
        die(what, curl_easy_strerror(code));
}

/* Lifts the soft open-file limit to the hard one, so a large INFLIGHT count is not stopped by the
   per-process descriptor limit; if either call fails the limit stays as it was. */
static void raise_fd_limit(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

/* One workload's result: count is finished transfers or WebSocket round trips, and bytes is body
   bytes received (idle reuses it for memory growth). rss_base stays 0 unless a workload records
   it. */
struct run {
    long count;
    long long bytes;
    double wall;
    double cpu;
    long rss_base;
};

/* The peak RSS is read when the line is printed, not stored in the run. */
static void report(const struct run *r)
{
    printf("{\"count\": %ld, \"bytes\": %lld, \"wall\": %.6f, \"cpu\": %.6f, \"rss_base_kib\": %ld, "
           "\"rss_peak_kib\": %ld}\n",
           r->count, r->bytes, r->wall, r->cpu, r->rss_base, peak_rss_kib());
}

/* Body bytes are dropped and only counted into the long long that userdata points at. Returning
   the full size * nmemb tells libcurl everything was taken; any other value would end the transfer
   with a write error. */
static size_t sink(char *data, size_t size, size_t nmemb, void *userdata)
{
    (void)data;
    *(long long *)userdata += (long long)(size * nmemb);
    return size * nmemb;
}

/* The options every Python client sets too. */
static CURL *new_easy(const char *url, long long *bytes)
{
    /* The bytes pointer is only stored, so the counter it names must outlive the handle; in multi,
       every handle points at the same r.bytes. */
    CURL *easy = curl_easy_init();
    if (easy == NULL)
        die("curl_easy_init", "failed");
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, bytes);
    return easy;
}

static void expect_ok(CURL *easy)
{
    long status = 0;
    const char *scheme = NULL;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    if (scheme != NULL && strcasecmp(scheme, "file") == 0)
        return; /* file:// has no status */
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        die("unexpected status", "not 200");
}

/* One easy handle is reused for every transfer, so after the warm-up each timed transfer can run
   on the connection it left open. */
static int seq(int argc, char **argv)
{
    if (argc != 4)
        die("usage", "seq URL SECONDS");
    double seconds = atof(argv[3]);
    struct run r = {0};
    CURL *easy = new_easy(argv[2], &r.bytes);
    /* The 200 warm-up transfers are checked only for libcurl errors, not for status 200, and are
       not timed. */
    for (int i = 0; i < 200; ++i)
        check(curl_easy_perform(easy), "warm-up");
    /* Bytes counted by the warm-up are dropped, so only the timed loop is reported. */
    r.bytes = 0;
    double t0 = now(), c0 = cpu_seconds(), deadline = t0 + seconds;
    /* A do-while, so at least one transfer is timed even when SECONDS is 0; the last transfer may
       end after the deadline, and wall includes it. */
    do {
        check(curl_easy_perform(easy), "perform");
        expect_ok(easy);
        ++r.count;
    } while (now() < deadline);
    r.wall = now() - t0;
    r.cpu = cpu_seconds() - c0;
    report(&r);
    curl_easy_cleanup(easy);
    return 0;
}

/* Does nothing without a protocol. Any value other than "h3" selects HTTP/2 over TLS, and PIPEWAIT
   makes a new transfer wait to multiplex on an existing connection rather than open its own. */
static void set_protocol(CURL *easy, const char *protocol, const char *cafile)
{
    if (protocol == NULL)
        return;
    curl_easy_setopt(easy, CURLOPT_CAINFO, cafile);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     strcmp(protocol, "h3") == 0 ? (long)CURL_HTTP_VERSION_3ONLY : (long)CURL_HTTP_VERSION_2TLS);
}

/* The event-driven style: libcurl says which sockets to watch and when to
 * wake up, an epoll loop calls curl_multi_socket_action. */
struct events {
    /* Kept here so on_socket, which gets only this struct, can call curl_multi_assign. */
    CURLM *multi;
    /* Stays -1 in perform mode, which also keeps multi from closing it. */
    int epoll;
    long timeout_ms; /* -1: no timer */
    /* Time on_timer was called; the timer expires at timer_set_at + timeout_ms / 1000 seconds. */
    double timer_set_at;
};

/* socketp is NULL until curl_multi_assign has tagged the socket, so the first call for a socket
   adds it to epoll and later calls change its event mask. Assigning ev only serves as that
   non-NULL tag. */
static int on_socket(CURL *easy, curl_socket_t sock, int what, void *userp, void *socketp)
{
    (void)easy;
    struct events *ev = userp;
    /* The fd stored here is what socket_step hands back to curl_multi_socket_action. */
    struct epoll_event event = {.data.fd = sock};
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(ev->epoll, EPOLL_CTL_DEL, sock, NULL);
        return 0;
    }
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0) | (what & CURL_POLL_OUT ? EPOLLOUT : 0);
    /* libcurl forgets the assignment when it stops watching the socket */
    if (socketp == NULL) {
        epoll_ctl(ev->epoll, EPOLL_CTL_ADD, sock, &event);
        curl_multi_assign(ev->multi, sock, ev);
    } else {
        epoll_ctl(ev->epoll, EPOLL_CTL_MOD, sock, &event);
    }
    return 0;
}

/* Only records the request: socket_step decides when it expires. A timeout of -1 drops the timer,
   and 0 makes the next epoll_wait return at once. */
static int on_timer(CURLM *multi, long timeout_ms, void *userp)
{
    (void)multi;
    struct events *ev = userp;
    ev->timeout_ms = timeout_ms;
    ev->timer_set_at = now();
    return 0;
}

/* Wait for the sockets or the timer, and tell libcurl what happened. */
static void socket_step(CURLM *multi, struct events *ev)
{
    /* Without a timer, epoll_wait blocks for at most one second. */
    int running = 0, wait = 1000;
    if (ev->timeout_ms >= 0) {
        /* Example: a 250 ms timer set at 10.000 s, checked at 10.100 s, leaves 0.150 s, so wait =
           150 + 1 = 151 ms. The +1 covers the truncation by the int cast, so the wait does not end
           just before expiry and loop without work. */
        double left = ev->timer_set_at + (double)ev->timeout_ms / 1000 - now();
        wait = left <= 0 ? 0 : (int)(left * 1000) + 1;
    }
    /* At most 64 events per wait; epoll is level-triggered here, so sockets left over are reported
       again on the next call. */
    struct epoll_event ready[64];
    int n = epoll_wait(ev->epoll, ready, 64, wait);
    for (int i = 0; i < n; ++i) {
        /* Hang-up and error are reported to libcurl as readable, so it reads the socket and learns
           of the close or failure itself. */
        int flags = (ready[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR) ? CURL_CSELECT_IN : 0) |
                    (ready[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0);
        curl_multi_socket_action(multi, ready[i].data.fd, flags, &running);
    }
    /* Expiry is checked after the socket events, because those events may already have moved or
       cleared the timer through on_timer. */
    if (ev->timeout_ms >= 0 && now() >= ev->timer_set_at + (double)ev->timeout_ms / 1000) {
        /* Cleared before the call, since curl_multi_socket_action may call on_timer to set a new
           timer, which clearing afterwards would erase. */
        ev->timeout_ms = -1;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
}

/* Check the finished transfers and add their handles again, until
 * `deadline`; the number of handles retired after it. */
static int collect_finished(CURLM *multi, double deadline, long *done)
{
    CURLMsg *msg;
    int queued, retired = 0;
    /* Computed once per call, at the first finished transfer, so every transfer drained in the
       same call is either re-added or retired, never a mix. */
    int timed_out = -1;
    while ((msg = curl_multi_info_read(multi, &queued)) != NULL) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        check(msg->data.result, "transfer");
        expect_ok(msg->easy_handle);
        ++*done;
        /* A handle must leave the multi before it can be added again; adding it again restarts the
           same transfer with the same options. */
        curl_multi_remove_handle(multi, msg->easy_handle);
        /* With deadline 0, as in the warm-up round, every handle is retired after its first
           transfer. */
        if (timed_out < 0)
            timed_out = now() >= deadline;
        if (timed_out)
            ++retired;
        else
            curl_multi_add_handle(multi, msg->easy_handle);
    }
    return retired;
}

/* Keep `inflight` transfers going until `deadline`, re-adding each handle
 * as it finishes, with perform/poll or (given `ev`) socket_action; the
 * number of transfers completed. */
static long drive(CURLM *multi, struct events *ev, CURL **handles, int inflight, double deadline)
{
    /* Transfers that were running at the deadline still finish and are counted, so done and the
       caller's wall time both include that tail. */
    long done = 0;
    int active = inflight;
    for (int i = 0; i < inflight; ++i)
        curl_multi_add_handle(multi, handles[i]);
    while (active > 0) {
        if (ev != NULL) {
            socket_step(multi, ev);
        } else {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK)
                die("curl_multi_perform", curl_multi_strerror(mc));
        }
        active -= collect_finished(multi, deadline, &done);
        /* Only the perform style waits here; the socket style has already waited inside epoll_wait
           in socket_step. */
        if (ev == NULL && active > 0)
            curl_multi_poll(multi, NULL, 0, 1000, NULL);
    }
    return done;
}

/* multi: perform/poll; socket: socket_action from an epoll loop. */
static int multi(int argc, char **argv)
{
    /* The socket style takes exactly four arguments after the program name, so h2 and h3 are only
       available with perform/poll. */
    int event_driven = strcmp(argv[1], "socket") == 0;
    if (event_driven ? argc != 5 : argc != 5 && argc != 7)
        die("usage", event_driven ? "socket URL INFLIGHT SECONDS" : "multi URL INFLIGHT SECONDS [h2|h3 CAFILE]");
    int inflight = atoi(argv[3]);
    double seconds = atof(argv[4]);
    const char *protocol = argc == 7 ? argv[5] : NULL;
    const char *cafile = argc == 7 ? argv[6] : NULL;
    raise_fd_limit();
    struct run r = {0};
    r.rss_base = rss_kib();
    CURLM *m = curl_multi_init();
    if (protocol != NULL) {
        /* Multiplexing with at most one connection per host puts all h2 or h3 transfers on a
           single connection instead of one each. */
        curl_multi_setopt(m, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    }
    /* Set up in both styles so the same struct can be passed along; epoll -1 marks it unused. */
    struct events ev = {.multi = m, .epoll = -1, .timeout_ms = -1};
    if (event_driven) {
        ev.epoll = epoll_create1(0);
        if (ev.epoll < 0)
            die("epoll_create1", strerror(errno));
        curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, on_socket);
        curl_multi_setopt(m, CURLMOPT_SOCKETDATA, &ev);
        curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, on_timer);
        curl_multi_setopt(m, CURLMOPT_TIMERDATA, &ev);
    }
    CURL **handles = calloc((size_t)inflight, sizeof *handles);
    for (int i = 0; i < inflight; ++i) {
        /* Every handle adds its body bytes to the one r.bytes counter. */
        handles[i] = new_easy(argv[2], &r.bytes);
        set_protocol(handles[i], protocol, cafile);
    }
    /* One round first, so every connection is open before the clock starts. */
    drive(m, event_driven ? &ev : NULL, handles, inflight, 0);
    r.bytes = 0;
    double t0 = now(), c0 = cpu_seconds();
    /* A deadline of t0 + seconds keeps every handle cycling until then; the count covers every
       handle's transfers. */
    r.count = drive(m, event_driven ? &ev : NULL, handles, inflight, t0 + seconds);
    r.wall = now() - t0;
    r.cpu = cpu_seconds() - c0;
    report(&r);
    /* All handles have been removed from the multi by collect_finished, so each can be cleaned up
       before the multi itself. */
    for (int i = 0; i < inflight; ++i)
        curl_easy_cleanup(handles[i]);
    curl_multi_cleanup(m);
    free(handles);
    if (event_driven)
        close(ev.epoll);
    return 0;
}

/* Runs exactly COUNT transfers with no warm-up, so opening the first connection is part of the
   timing; rss_base stays 0. */
static int big(int argc, char **argv)
{
    if (argc != 5)
        die("usage", "big URL COUNT BUFFERSIZE");
    int count = atoi(argv[3]);
    long buffersize = atol(argv[4]);
    struct run r = {0};
    CURL *easy = new_easy(argv[2], &r.bytes);
    /* With 0 or a negative value the option is left unset, and libcurl uses its default receive
       buffer. */
    if (buffersize > 0)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffersize);
    double t0 = now(), c0 = cpu_seconds();
    for (int i = 0; i < count; ++i) {
        check(curl_easy_perform(easy), "perform");
        expect_ok(easy);
        ++r.count;
    }
    r.wall = now() - t0;
    r.cpu = cpu_seconds() - c0;
    report(&r);
    curl_easy_cleanup(easy);
    return 0;
}

/* Makes COUNT easy handles and runs no transfer, to measure the memory each idle handle costs. */
static int idle(int argc, char **argv)
{
    if (argc != 4)
        die("usage", "idle COUNT URL");
    int count = atoi(argv[2]);
    long long bytes = 0;
    struct run r = {0};
    /* libcurl's own one-time set-up is not per handle */
    curl_easy_cleanup(new_easy(argv[3], &bytes));
    /* Taken after the throwaway handle, so the base already includes libcurl's one-time
       allocations. */
    r.rss_base = rss_kib();
    CURL **handles = calloc((size_t)count, sizeof *handles);
    for (int i = 0; i < count; ++i)
        handles[i] = new_easy(argv[3], &bytes);
    r.count = count;
    /* The bytes field holds RSS growth in bytes: a base of 10000 KiB rising to 14000 KiB gives
       (14000 - 10000) * 1024 = 4096000. */
    r.bytes = (long long)(rss_kib() - r.rss_base) * 1024;
    report(&r);
    for (int i = 0; i < count; ++i)
        curl_easy_cleanup(handles[i]);
    free(handles);
    return 0;
}

/* WebSocket on a CONNECT_ONLY handle: wait for the socket when libcurl
 * says CURLE_AGAIN. */
static void wait_socket(CURL *easy, short events)
{
    curl_socket_t sock;
    /* ACTIVESOCKET is the socket of the connection left open by the CONNECT_ONLY perform. */
    curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock);
    struct pollfd fd = {.fd = sock, .events = events};
    /* The result is not looked at: after readiness or the five-second timeout alike, the caller
       simply tries again. */
    poll(&fd, 1, 5000);
}

/* Repeats curl_ws_send until all length bytes are taken, advancing by whatever each call accepted
   and waiting for writability on CURLE_AGAIN. */
static void ws_send_all(CURL *easy, const char *data, size_t length)
{
    size_t offset = 0;
    while (offset < length) {
        size_t sent = 0;
        CURLcode code = curl_ws_send(easy, data + offset, length - offset, &sent, 0, CURLWS_BINARY);
        if (code == CURLE_AGAIN) {
            wait_socket(easy, POLLOUT);
            continue;
        }
        check(code, "curl_ws_send");
        offset += sent;
    }
}

/* The echo of what was just sent: nothing of it can have arrived before it
 * was sent, so wait for the socket first rather than be told CURLE_AGAIN. */
static void ws_recv_frame(CURL *easy, char *buffer, size_t capacity, size_t expected)
{
    size_t got = 0;
    wait_socket(easy, POLLIN);
    /* Data is counted and overwritten in the same buffer on every call; the loop ends once at
       least `expected` bytes have arrived in total. */
    while (got < expected) {
        size_t received = 0;
        const struct curl_ws_frame *meta = NULL;
        CURLcode code = curl_ws_recv(easy, buffer, capacity, &received, &meta);
        if (code == CURLE_AGAIN) {
            wait_socket(easy, POLLIN);
            continue;
        }
        check(code, "curl_ws_recv");
        got += received;
    }
}

static int ws(int argc, char **argv)
{
    if (argc != 6)
        die("usage", "ws URL rtt|bulk SIZE SECONDS");
    size_t size = (size_t)atol(argv[4]);
    double seconds = atof(argv[5]);
    struct run r = {0};
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, argv[2]);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
    /* CONNECT_ONLY set to 2 makes perform finish the WebSocket upgrade and return, leaving the
       connection for curl_ws_send and curl_ws_recv. */
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 2L);
    check(curl_easy_perform(easy), "connect");
    /* The receive buffer is at least 64 KiB: a SIZE of 100 gets 65536 bytes, a SIZE of 1 MiB gets
       1 MiB. */
    size_t capacity = size < 65536 ? 65536 : size;
    char *out = malloc(size), *in = malloc(capacity);
    memset(out, 'x', size);
    /* Twenty untimed round trips before the clock starts. */
    for (int i = 0; i < 20; ++i) {
        ws_send_all(easy, out, size);
        ws_recv_frame(easy, in, capacity, size);
    }
    double t0 = now(), c0 = cpu_seconds(), deadline = t0 + seconds;
    /* Each pass is one send plus one full echo; bytes counts the payload in one direction only. */
    do {
        ws_send_all(easy, out, size);
        ws_recv_frame(easy, in, capacity, size);
        ++r.count;
        r.bytes += (long long)size;
    } while (now() < deadline);
    r.wall = now() - t0;
    r.cpu = cpu_seconds() - c0;
    report(&r);
    curl_easy_cleanup(easy);
    free(out);
    free(in);
    return 0;
}

/* curl_global_init runs before any handle is made; a workload that calls die exits without
   reaching curl_global_cleanup. */
int main(int argc, char **argv)
{
    if (argc < 2)
        die("usage", "reference seq|multi|socket|big|idle|ws ...");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status;
    if (strcmp(argv[1], "seq") == 0)
        status = seq(argc, argv);
    else if (strcmp(argv[1], "multi") == 0 || strcmp(argv[1], "socket") == 0)
        status = multi(argc, argv);
    else if (strcmp(argv[1], "big") == 0)
        status = big(argc, argv);
    else if (strcmp(argv[1], "idle") == 0)
        status = idle(argc, argv);
    else if (strcmp(argv[1], "ws") == 0)
        status = ws(argc, argv);
    else
        die("unknown workload", argv[1]);
    curl_global_cleanup();
    return status;
}
