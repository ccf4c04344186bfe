/* The floor of bench/suite.py's racks on real far ends: the least a client
   does to run scopetest's loopback on many lines at once. One process, one
   thread, one epoll loop; each line a pseudo-terminal (a path, set raw at
   the line's speed) or an RFC 2217 server (rfc2217://HOST:PORT or
   HOST:PORT: the telnet options offered at once, the speed set, data
   escaped, the server's requests refused or let be, never waited for).

   On every line what scopetest's loopback does on one: three frames of 514
   bytes (a ramp, random bytes, random extremes, each 512 bytes and their
   CRC-16/MODBUS, the random ones from the one generator that starts at 1),
   each sent in 16-byte writes, each write when the 16 characters before it
   would have left the wire (10 bits a character), its echo read as it
   comes. Once the frame is all written its echo is polled as the program
   polls it: at once, then after each poll that finds nothing new a pause
   of 1 ms; the frame is over at the poll that finds 514 bytes back (the
   last of them a character after it left, at the soonest), and fails
   after 250 polls in a row that found nothing. Bytes read before a frame
   starts are dropped. Every position is compared, and the returned CRC
   checked.

   usage: minimal_client [--baud BPS] LINE...
   Prints its wall time (from the first line opened to the last frame
   judged) and the latest any write came after its time; exits 0 when
   every line passed, 1 when one failed, 2 when a line could not be opened. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { FRAME = 514, DATA = 512, FRAMES = 3, CHUNK = 16, SILENCE_POLLS = 250 };
#define POLL_NS INT64_C(1000000) /* the pause after an empty poll */
#define ROOM (INT64_MAX - 1)      /* a line waits for room to write, which is watched for */
enum { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum { BINARY = 0, SGA = 3, COM_PORT = 44, SET_BAUDRATE = 1 };

/* A telnet reader's place in the server's bytes. */
enum Telnet { T_DATA, T_IAC, T_VERB, T_SUB, T_SUB_IAC };

struct Line {
    int fd;
    int telnet;          /* an RFC 2217 server: its bytes go through the telnet reader */
    enum Telnet state;   /* where the telnet reader is */
    unsigned char verb;  /* the DO, DONT, WILL or WONT being read */
    int frame;           /* 0 to 2; FRAMES once done */
    int sent, got;       /* bytes of the frame written, and read back */
    int taken;           /* bytes of the echo a poll has taken */
    int empty;           /* polls in a row that found nothing new */
    int64_t wire_free;   /* when the characters written so far have left the wire */
    int64_t next_poll;   /* once the frame is all written: when the echo is next looked at */
    int failed;
    unsigned char out[4 * CHUNK + 64]; /* bytes the descriptor has not taken yet */
    int out_len;
    int watching_out;    /* watched for room to write */
    uint32_t rand_state; /* the line's generator */
    unsigned char tx[FRAME], rx[FRAME];
};

static int64_t char_ns;
static int epoll_fd;
static int64_t latest_ns; /* the latest a write came after its time */

static int64_t now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int next_rand(struct Line* l)
{
    l->rand_state = l->rand_state * 22695477u + 1u;
    return (int)((l->rand_state >> 16) & 0x7FFF);
}

/* CRC-16/MODBUS, its two bytes in the order they go on the line. */
static void append_crc(unsigned char* frame)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < DATA; i++) {
        crc ^= frame[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    frame[DATA] = (unsigned char)(crc & 0xFF);
    frame[DATA + 1] = (unsigned char)(crc >> 8);
}

static void build_frame(struct Line* l)
{
    int data = 0, falling = 0;
    for (int i = 0; i < DATA; i++) {
        if (l->frame == 0) {
            l->tx[i] = (unsigned char)data;
            if (data < 255 && !falling) data++;
            if (data > 0 && falling) data--;
            if (data == 255) falling = 1;
            if (data == 0) falling = 0;
        } else if (l->frame == 1) {
            l->tx[i] = (unsigned char)(next_rand(l) % 255);
        } else {
            l->tx[i] = next_rand(l) % 2 ? 0xFF : 0x00;
        }
    }
    append_crc(l->tx);
}

static void watch(struct Line* l, int op)
{
    struct epoll_event events = {.events = EPOLLIN | (l->watching_out ? EPOLLOUT : 0), .data.ptr = l};
    epoll_ctl(epoll_fd, op, l->fd, &events);
}

/* Writes what waits; what the descriptor does not take waits on, watched
   for room, and holds the frame's next write back. */
static void flush_out(struct Line* l)
{
    while (l->out_len > 0) {
        ssize_t n = write(l->fd, l->out, (size_t)l->out_len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        memmove(l->out, l->out + n, (size_t)(l->out_len - n));
        l->out_len -= (int)n;
    }
    if ((l->out_len > 0) != l->watching_out) {
        l->watching_out = l->out_len > 0;
        watch(l, EPOLL_CTL_MOD);
    }
}

static void queue(struct Line* l, const unsigned char* bytes, int count)
{
    memcpy(l->out + l->out_len, bytes, (size_t)count);
    l->out_len += count;
}

/* The next 16 bytes of the frame (or its last 2), escaped for telnet. */
static void send_chunk(struct Line* l, int64_t now)
{
    int count = FRAME - l->sent < CHUNK ? FRAME - l->sent : CHUNK;
    if (l->sent > 0 && now - l->wire_free > latest_ns) latest_ns = now - l->wire_free;
    for (int i = 0; i < count; i++) {
        unsigned char b = l->tx[l->sent + i];
        queue(l, &b, 1);
        if (l->telnet && b == IAC) queue(l, &b, 1);
    }
    flush_out(l);
    l->sent += count;
    l->wire_free = (l->wire_free > now ? l->wire_free : now) + count * char_ns;
    if (l->sent == FRAME) l->next_poll = now;
}

static void start_frame(struct Line* l, int64_t now)
{
    l->sent = l->got = l->taken = l->empty = 0;
    build_frame(l);
    send_chunk(l, now);
}

static void judge(struct Line* l)
{
    if (l->taken < FRAME) l->failed = 1;
    if (memcmp(l->tx, l->rx, FRAME) != 0) l->failed = 1;
    unsigned char crc[FRAME];
    memcpy(crc, l->rx, DATA);
    append_crc(crc);
    if (crc[DATA] != l->rx[DATA] || crc[DATA + 1] != l->rx[DATA + 1]) l->failed = 1;
}

static void take(struct Line* l, unsigned char b)
{
    if (l->frame < FRAMES && l->got < FRAME) {
        l->rx[l->got++] = b;
    }
}

/* A server's request to turn an option on is refused unless it is one we
   offered (then it is an answer); one to turn an option off needs no reply
   from a side that never turned it on. */
static void negotiate(struct Line* l, unsigned char verb, unsigned char option)
{
    int ours = option == BINARY || option == SGA || (option == COM_PORT && verb == DO);
    if (ours || verb == DONT || verb == WONT) return;
    unsigned char refusal[3] = {IAC, verb == DO ? WONT : DONT, option};
    queue(l, refusal, 3);
    flush_out(l);
}

static void feed_telnet(struct Line* l, unsigned char b)
{
    switch (l->state) {
    case T_DATA:
        if (b == IAC) l->state = T_IAC;
        else take(l, b);
        break;
    case T_IAC:
        if (b == IAC) {
            take(l, b);
            l->state = T_DATA;
        } else if (b == DO || b == DONT || b == WILL || b == WONT) {
            l->verb = b;
            l->state = T_VERB;
        } else {
            l->state = b == SB ? T_SUB : T_DATA;
        }
        break;
    case T_VERB:
        negotiate(l, l->verb, b);
        l->state = T_DATA;
        break;
    case T_SUB: /* the server's answers are not read */
        if (b == IAC) l->state = T_SUB_IAC;
        break;
    case T_SUB_IAC: l->state = b == SE ? T_DATA : T_SUB; break;
    }
}

static void receive(struct Line* l)
{
    unsigned char chunk[4096];
    ssize_t n;
    while ((n = read(l->fd, chunk, sizeof chunk)) > 0) {
        if (l->telnet) {
            /* Acknowledged now, not 40 ms later: the server (Nagle's
               algorithm on) holds its next echo until this one is. */
            int on = 1;
            setsockopt(l->fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
        for (ssize_t i = 0; i < n; i++) {
            if (l->telnet) feed_telnet(l, chunk[i]);
            else take(l, chunk[i]);
        }
        if (n < (ssize_t)sizeof chunk) return;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) /* the far end is gone: the frame fails by silence */
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, l->fd, NULL);
}

/* The frame's next step, if it is due: its next write, or once it is all
   written a poll of its echo. Returns when the line next has something due
   by time. */
static int64_t step(struct Line* l, int64_t now)
{
    while (l->frame < FRAMES) {
        if (l->sent < FRAME) {
            if (l->out_len > 0) return ROOM;
            if (now < l->wire_free) return l->wire_free;
            send_chunk(l, now);
            continue;
        }
        if (now < l->next_poll) return l->next_poll;
        if (l->empty < SILENCE_POLLS) {
            /* The last byte is back a character after it left, at the soonest. */
            int ready = l->got == FRAME && now < l->wire_free + char_ns ? FRAME - 1 : l->got;
            if (ready > l->taken) {
                l->taken = ready;
                l->empty = 0;
            }
            if (l->taken < FRAME) {
                /* A pause that wakes late is forgiven, up to its own length. */
                l->empty++;
                l->next_poll = now - l->next_poll < POLL_NS ? l->next_poll + POLL_NS : now + POLL_NS;
                return l->next_poll;
            }
        }
        judge(l);
        if (++l->frame < FRAMES) start_frame(l, now);
    }
    return INT64_MAX;
}

static int open_pty(const char* path, speed_t speed)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return -1;
    tcflush(fd, TCIOFLUSH);
    return fd;
}

static int open_rfc2217(const char* address, uint32_t bps, struct Line* l)
{
    char host[256];
    snprintf(host, sizeof host, "%s", address);
    char* colon = strrchr(host, ':');
    if (!colon) return -1;
    *colon = '\0';
    struct addrinfo hints = {.ai_socktype = SOCK_STREAM}, *found;
    if (getaddrinfo(host, colon + 1, &hints, &found) != 0) return -1;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int connected = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if (!connected) return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    l->fd = fd;
    const unsigned char opening[] = {IAC, WILL, COM_PORT, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA};
    queue(l, opening, sizeof opening);
    const unsigned char speed[] = {IAC, SB, COM_PORT, SET_BAUDRATE, (unsigned char)(bps >> 24),
                                   (unsigned char)(bps >> 16), (unsigned char)(bps >> 8), (unsigned char)bps};
    queue(l, speed, sizeof speed);
    for (int i = 4; i < 8; i++)
        if (speed[i] == IAC) queue(l, speed + i, 1);
    const unsigned char end[] = {IAC, SE};
    queue(l, end, sizeof end);
    return fd;
}

static speed_t termios_speed(uint32_t bps)
{
    switch (bps) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

int main(int argc, char** argv)
{
    uint32_t bps = 115200;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--baud") == 0) {
        bps = (uint32_t)strtoul(argv[2], NULL, 10);
        first = 3;
    }
    int count = argc - first;
    if (count < 1 || bps == 0) {
        fprintf(stderr, "usage: minimal_client [--baud BPS] LINE...\n");
        return 2;
    }
    char_ns = 10 * INT64_C(1000000000) / bps;
    prctl(PR_SET_TIMERSLACK, 1UL); /* a write late by the timer's slack delays the whole line */
    struct Line* lines = calloc((size_t)count, sizeof *lines);
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    int64_t started = now_ns();
    for (int i = 0; i < count; i++) {
        struct Line* l = &lines[i];
        const char* name = argv[first + i];
        l->rand_state = 1;
        if (strncmp(name, "rfc2217://", 10) == 0) name += 10;
        l->telnet = name[0] != '/' && name[0] != '.';
        l->fd = l->telnet ? open_rfc2217(name, bps, l) : open_pty(name, termios_speed(bps));
        if (l->fd < 0) {
            fprintf(stderr, "minimal_client: %s: %s\n", argv[first + i], strerror(errno));
            return 2;
        }
        watch(l, EPOLL_CTL_ADD);
        flush_out(l);
    }
    int64_t now = now_ns();
    for (int i = 0; i < count; i++) start_frame(&lines[i], now);
    struct epoll_event ready[256];
    for (;;) {
        now = now_ns();
        int64_t soonest = INT64_MAX;
        for (int i = 0; i < count; i++) {
            int64_t due = step(&lines[i], now);
            if (due < soonest) soonest = due;
        }
        if (soonest == INT64_MAX) break;
        int64_t wait = soonest - now_ns();
        struct timespec timeout = {wait > 0 ? wait / 1000000000 : 0, wait > 0 ? wait % 1000000000 : 0};
        int n = epoll_pwait2(epoll_fd, ready, 256, soonest == ROOM ? NULL : &timeout, NULL);
        for (int k = 0; k < n; k++) {
            struct Line* l = ready[k].data.ptr;
            if (ready[k].events & EPOLLOUT) flush_out(l);
            if (ready[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) receive(l);
        }
    }
    int failed = 0;
    for (int i = 0; i < count; i++) {
        if (lines[i].failed) fprintf(stderr, "minimal_client: %s: FAIL\n", argv[first + i]);
        failed |= lines[i].failed;
    }
    printf("wall %.6f s, latest write %.0f us after its time\n", (double)(now_ns() - started) / 1e9,
           (double)latest_ns / 1e3);
    return failed;
}
