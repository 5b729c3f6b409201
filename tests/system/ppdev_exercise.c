/* A ppdev program that goes through the calls whose register traffic, values and errors the
 * simulated board must share with Linux's driver: run in the QEMU guest on the real ppdev over
 * parport_pc (irq=none), and on the host under trainer-board-run. It prints one line per call,
 * "name rc errno-name [value]", the same on both when the board behaves as the driver does.
 *   ppdev_exercise DEVICE [SELF]    SELF: this program's path, for a second process's claims
 *   ppdev_exercise DEVICE --blocking  a read in nibble mode without O_NONBLOCK, ended by a
 *                                     signal (its register traffic depends on time) */
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char* name_of(int e) {
    switch (e) {
        case 0:
            return "ok";
        case EINVAL:
            return "EINVAL";
        case EIO:
            return "EIO";
        case ENOSYS:
            return "ENOSYS";
        case ESPIPE:
            return "ESPIPE";
        case ENXIO:
            return "ENXIO";
        case ENOTTY:
            return "ENOTTY";
        case EAGAIN:
            return "EAGAIN";
        case EINTR:
            return "EINTR";
        default:
            return "other";
    }
}

static int fd;

static void nothing(int signal) {
    (void)signal;
}

/* Waits until process `pid` is blocked in an ioctl (its /proc/PID/syscall names call 16). */
static int in_ioctl(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
    for (int tries = 0; tries < 2000; ++tries) {
        FILE* f = fopen(path, "r");
        long nr = -1;
        if (f != NULL) {
            if (fscanf(f, "%ld", &nr) != 1) nr = -1;
            fclose(f);
        }
        if (nr == 16) return 1;
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

static void call(const char* name, unsigned long request, void* argument) {
    errno = 0;
    int rc = ioctl(fd, request, argument);
    printf("%s %d %s\n", name, rc, name_of(rc < 0 ? errno : 0));
}

static void byte_call(const char* name, unsigned long request, unsigned char value) {
    unsigned char b = value;
    errno = 0;
    int rc = ioctl(fd, request, &b);
    printf("%s %d %s %d\n", name, rc, name_of(rc < 0 ? errno : 0), b);
}

static void int_call(const char* name, unsigned long request, int value) {
    int v = value;
    errno = 0;
    int rc = ioctl(fd, request, &v);
    printf("%s %d %s %d\n", name, rc, name_of(rc < 0 ? errno : 0), v);
}

/* The status lines: bits 3-7 (bits 0-2 drive no pin). */
static void status(const char* name) {
    unsigned char b = 0;
    errno = 0;
    int rc = ioctl(fd, PPRSTATUS, &b);
    printf("%s %d %s %d\n", name, rc, name_of(rc < 0 ? errno : 0), b & 0xF8);
}

static void io(const char* name, long rc) {
    printf("%s %ld %s\n", name, rc, name_of(rc < 0 ? errno : 0));
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    fd = open(argc > 1 ? argv[1] : "/dev/parport0", O_RDWR);
    if (fd < 0) {
        perror("open");
        return 1;
    }
    if (argc > 2 && strcmp(argv[2], "--second") == 0) {
        call("second-excl", PPEXCL, NULL);
        call("second-claim", PPCLAIM, NULL);
        return 0;
    }
    if (argc > 2 && strcmp(argv[2], "--shared") == 0) {
        /* Waits until the first process releases the port. */
        call("shared-claim", PPCLAIM, NULL);
        call("shared-release", PPRELEASE, NULL);
        return 0;
    }
    unsigned char buffer[4] = {0, 0, 0, 0};
    if (argc > 2 && strcmp(argv[2], "--blocking") == 0) {
        struct sigaction a;
        memset(&a, 0, sizeof a);
        a.sa_handler = nothing;
        sigaction(SIGALRM, &a, NULL); /* no SA_RESTART: the read ends with EINTR */
        call("claim", PPCLAIM, NULL);
        int_call("setmode-nibble", PPSETMODE, IEEE1284_MODE_NIBBLE);
        struct itimerval t = {{0, 0}, {0, 300000}};
        setitimer(ITIMER_REAL, &t, NULL);
        errno = 0;
        io("read-blocking", (long)read(fd, buffer, 1));
        int_call("setmode-compat", PPSETMODE, IEEE1284_MODE_COMPAT);
        call("release", PPRELEASE, NULL);
        printf("done\n");
        return 0;
    }
    errno = 0;
    io("write-unclaimed", (long)write(fd, "A", 1));
    errno = 0;
    io("read0-unclaimed", (long)read(fd, buffer, 0));
    errno = 0;
    io("pread-unclaimed", (long)pread(fd, buffer, 1, 0));
    errno = 0;
    io("lseek", (long)lseek(fd, 0, SEEK_SET));
    byte_call("rcontrol-unclaimed", PPRCONTROL, 0);
    call("claim", PPCLAIM, NULL);
    call("unknown", _IO('p', 0x70), NULL);
    status("status");
    byte_call("wdata", PPWDATA, 0xA5);
    byte_call("rdata", PPRDATA, 0);
    byte_call("wcontrol-0b", PPWCONTROL, 0x0B);
    byte_call("rcontrol", PPRCONTROL, 0);
    byte_call("wcontrol-2b", PPWCONTROL, 0x2B);
    byte_call("rcontrol-2b", PPRCONTROL, 0);
    byte_call("rdata-in", PPRDATA, 0);
    struct ppdev_frob_struct frob = {0x21, 0x01};
    call("fcontrol-out", PPFCONTROL, &frob);
    byte_call("rcontrol-frob", PPRCONTROL, 0);
    byte_call("rdata-out", PPRDATA, 0);
    int_call("datadir-in", PPDATADIR, 1);
    byte_call("rdata-dir-in", PPRDATA, 0);
    int_call("datadir-out", PPDATADIR, 0);
    byte_call("rdata-dir-out", PPRDATA, 0);
    byte_call("wcontrol-04", PPWCONTROL, 0x04);
    status("status-04");
    byte_call("wcontrol-0b-again", PPWCONTROL, 0x0B);
    int_call("negot-compat", PPNEGOT, IEEE1284_MODE_COMPAT);
    int_call("negot-becp", PPNEGOT, IEEE1284_MODE_BECP);
    int_call("negot-ecpswe", PPNEGOT, IEEE1284_MODE_ECPSWE);
    int_call("negot-nibble", PPNEGOT, IEEE1284_MODE_NIBBLE);
    int_call("getmode", PPGETMODE, -1);
    byte_call("rcontrol-negot", PPRCONTROL, 0);
    byte_call("rdata-negot", PPRDATA, 0);
    errno = 0;
    io("read0", (long)read(fd, buffer, 0));
    errno = 0;
    io("read", (long)read(fd, buffer, 1));
    errno = 0;
    io("pread", (long)pread(fd, buffer, 1, 5));
    byte_call("rcontrol-read", PPRCONTROL, 0);
    errno = 0;
    io("write", (long)write(fd, "AB", 2));
    byte_call("rcontrol-write", PPRCONTROL, 0);
    /* Leaving a mode that PPSETMODE set: the termination handshake first. */
    int_call("setmode-byte", PPSETMODE, IEEE1284_MODE_BYTE);
    int_call("negot-compat-from-byte", PPNEGOT, IEEE1284_MODE_COMPAT);
    int_call("setmode-epp", PPSETMODE, IEEE1284_MODE_EPP);
    int_call("negot-becp-from-epp", PPNEGOT, IEEE1284_MODE_BECP);
    int_call("setmode-nibble", PPSETMODE, IEEE1284_MODE_NIBBLE);
    errno = 0;
    io("write-from-nibble", (long)write(fd, "C", 1));
    int_call("getmode-after-write", PPGETMODE, -1);
    errno = 0;
    io("pwrite", (long)pwrite(fd, "D", 1, 7));
    /* Another process asking for the port exclusively while this one has it registered. */
    if (argc > 2) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            execl(argv[2], argv[2], argv[1], "--second", (char*)NULL);
            _exit(127);
        }
        int ended = 0;
        waitpid(child, &ended, 0);
    }
    /* The timeout: microseconds as the driver's int, rounded up to whole ticks. */
    struct {
        const char* name;
        long sec, usec;
    } times[] = {{"settime-1000000", 0, 1000000},
                 {"settime-1-999999", 1, 999999},
                 {"settime-2^32+4000", 0, 0x100000000L + 4000},
                 {"settime-2^31", 0, 0x80000000L},
                 {"settime-0", 0, 0},
                 {"settime-5", 5, 0}};
    for (unsigned i = 0; i < sizeof times / sizeof times[0]; ++i) {
        struct timeval set = {times[i].sec, times[i].usec};
        call(times[i].name, PPSETTIME, &set);
        struct timeval got = {0, 0};
        errno = 0;
        int rc = ioctl(fd, PPGETTIME, &got);
        printf("gettime %d %s %ld %ld\n", rc, name_of(rc < 0 ? errno : 0), (long)got.tv_sec,
               (long)got.tv_usec);
    }
    /* Reverse transfers that get nothing: EAGAIN with O_NONBLOCK. */
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    int_call("setmode-nibble-2", PPSETMODE, IEEE1284_MODE_NIBBLE);
    errno = 0;
    io("read-nibble", (long)read(fd, buffer, 2));
    int_call("getphase-nibble", PPGETPHASE, -1);
    int_call("setmode-byte-2", PPSETMODE, IEEE1284_MODE_BYTE);
    errno = 0;
    io("read-byte", (long)read(fd, buffer, 2));
    int_call("getphase-byte", PPGETPHASE, -1);
    byte_call("rcontrol-byte", PPRCONTROL, 0);
    int_call("datadir-out-2", PPDATADIR, 0);
    int_call("setmode-compat-2", PPSETMODE, IEEE1284_MODE_COMPAT);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    /* Another process's claim of the port this one holds waits until this one lets it go. The
     * driver holds its mutex of every ppdev ioctl while the claim waits, so a PPRELEASE here
     * would wait too: the close lets the port go. */
    if (argc > 2) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            close(fd); /* the parent's close must be the file's last */
            execl(argv[2], argv[2], argv[1], "--shared", (char*)NULL);
            _exit(127);
        }
        printf("shared-waits %d\n", in_ioctl(child));
        int ended = 0;
        printf("shared-not-ended %d\n", waitpid(child, &ended, WNOHANG) == 0);
        close(fd);
        waitpid(child, &ended, 0);
        fd = open(argv[1], O_RDWR);
        call("claim-after-shared", PPCLAIM, NULL);
    }
    struct pollfd p = {fd, POLLIN, 0};
    errno = 0;
    int rc = poll(&p, 1, 100);
    printf("poll %d %s %d\n", rc, name_of(rc < 0 ? errno : 0), p.revents);
    call("release", PPRELEASE, NULL);
    close(fd);
    printf("done\n");
    return 0;
}
