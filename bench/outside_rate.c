/* The outside program of the board-server benchmarks, run under trainer-board-run.
 *   outside_rate rates N         N writes, N data reads and N status reads by ppdev, then N
 *                                writes and N reads by direct I/O; prints each rate per second
 *                                (each series ends with a read, so that every write has
 *                                reached the board when its time is taken)
 *   outside_rate pace RATE       writes to LPT1's data register at RATE a second, steadily,
 *                                until it is killed
 *   outside_rate flood HOW START SECONDS
 *                                writes to LPT1's data register as fast as it can, by ppdev
 *                                (HOW ppdev) or by outb (HOW outb), from CLOCK_MONOTONIC time
 *                                START (in seconds) for SECONDS, then reads it back once; prints
 *                                "flood WRITES SECONDS LATE" (LATE 1 when it began after START)
 *   outside_rate bare N          run on its own, not under trainer-board-run: N outb that fault
 *                                and a SIGSEGV handler of its own that skips each, the least a
 *                                fault and resume costs; prints the rate per second */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void skipOut(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)info;
    ((ucontext_t*)context)->uc_mcontext.gregs[REG_RIP] += 1; /* out dx, al */
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (strcmp(argv[1], "bare") == 0) {
        struct sigaction skip;
        memset(&skip, 0, sizeof skip);
        skip.sa_sigaction = skipOut;
        skip.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &skip, NULL);
        const long count = atol(argv[2]);
        const double t = now();
        for (long n = 0; n < count; ++n)
            __asm__ volatile("outb %%al, %%dx" : : "a"((unsigned char)n), "d"((unsigned short)0x378));
        printf("bare_fault %.0f\n", (double)count / (now() - t));
        return 0;
    }
    int fd = open("/dev/parport0", O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) < 0) {
        perror("/dev/parport0");
        return 1;
    }
    unsigned char byte = 0;
    if (strcmp(argv[1], "flood") == 0 && argc == 5) {
        const int ppdev = strcmp(argv[2], "ppdev") == 0;
        if (!ppdev && ioperm(0x378, 3, 1) != 0) return 1;
        const double start = atof(argv[3]);
        const double end = start + atof(argv[4]);
        const int late = now() > start + 0.01;
        while (now() < start) {
        }
        const double began = now();
        long n = 0;
        for (double t = began; t < end; t = now()) {
            /* a look at the clock every 64 writes */
            for (int i = 0; i < 64; ++i, ++n) {
                byte = (unsigned char)n;
                if (ppdev) {
                    ioctl(fd, PPWDATA, &byte);
                } else {
                    outb(byte, 0x378);
                }
            }
        }
        if (ppdev) {
            ioctl(fd, PPRDATA, &byte);
        } else {
            (void)inb(0x378);
        }
        printf("flood %ld %.6f %d\n", n, now() - began, late);
        return 0;
    }
    if (strcmp(argv[1], "pace") == 0) {
        const double period = 1.0 / atof(argv[2]);
        const double start = now();
        for (long n = 0;; ++n) {
            while (now() < start + (double)n * period) {
            }
            byte = (unsigned char)n;
            ioctl(fd, PPWDATA, &byte);
        }
    }
    const long count = atol(argv[2]);
    double t = now();
    for (long n = 0; n < count; ++n) {
        byte = (unsigned char)n;
        ioctl(fd, PPWDATA, &byte);
    }
    ioctl(fd, PPRDATA, &byte);
    printf("ppdev_out %.0f\n", (double)count / (now() - t));
    t = now();
    for (long n = 0; n < count; ++n) ioctl(fd, PPRDATA, &byte);
    printf("ppdev_in %.0f\n", (double)count / (now() - t));
    t = now();
    for (long n = 0; n < count; ++n) ioctl(fd, PPRSTATUS, &byte);
    printf("ppdev_status %.0f\n", (double)count / (now() - t));

    if (ioperm(0x378, 3, 1) != 0) return 1;
    t = now();
    for (long n = 0; n < count; ++n) outb((unsigned char)n, 0x378);
    (void)inb(0x378);
    printf("direct_out %.0f\n", (double)count / (now() - t));
    t = now();
    for (long n = 0; n < count; ++n) (void)inb(0x378);
    printf("direct_in %.0f\n", (double)count / (now() - t));
    return 0;
}
