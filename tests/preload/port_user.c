/* A program that uses the parallel ports in every way the preload library serves, for the tests
 * that run it under trainer-board-run: direct I/O with ioperm, inb and outb (through DX and an
 * immediate port), faults of its own, /dev/port, and ppdev through each way of opening.
 *   port_user direct|fault|default-fault|ungranted|devport|ppdev|fork|noboard
 * It prints what it saw as "name value" lines. */
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

static void caught(int signal) {
    (void)signal;
    static const char text[] = "caught its own fault\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(8);
    _exit(7);
}

static void fault(void) {
    volatile int* nowhere = NULL;
    *nowhere = 1;
}

static int direct(void) {
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0xA5, 0x378);
    printf("data %d\n", inb(0x378));
    outb_p(0x2B, 0x37A); /* and a write to the delay port 0x80 */
    printf("control %d\n", inb(0x37A));
    printf("status %d\n", inb(0x379));
    printf("ioperm80 %d\n", ioperm(0x80, 1, 1));
    printf("port80 %d\n", inb(0x80)); /* in al, imm8 */
    outb(0x0B, 0x37A);
    printf("lines %d\n", inb(0x378));
    /* iopl(3) opens every port: LPT2, never asked for by ioperm, too. */
    printf("iopl %d\n", iopl(3));
    outb(0x77, 0x3BC);
    printf("lpt2 %d\n", inb(0x3BC));
    return 0;
}

static int devport(void) {
    int fd = open("/dev/port", O_RDWR);
    printf("open %d\n", fd >= 0);
    lseek(fd, 888, SEEK_SET);
    unsigned char byte = 0x5A;
    printf("write %d\n", (int)write(fd, &byte, 1));
    unsigned char three[3] = {0, 0, 0};
    printf("pread %d\n", (int)pread(fd, three, 3, 888));
    printf("bytes %d %d %d\n", three[0], three[1], three[2]);
    printf("offset %d\n", (int)lseek(fd, 0, SEEK_CUR));
    printf("end %d\n", (int)pread(fd, three, 3, 65535));
    close(fd);
    return 0;
}

static void request(const char* name, int fd, unsigned long r, void* argument) {
    errno = 0;
    int rc = ioctl(fd, r, argument);
    printf("%s %d %s\n", name, rc, rc < 0 ? strerror(errno) : "ok");
}

static int ppdev(void) {
    int fd = open("/dev/parport0", O_RDWR);
    unsigned char byte = 0x81;
    request("wdata-unclaimed", fd, PPWDATA, &byte);
    request("unknown-unclaimed", fd, _IO('p', 0x70), NULL);
    request("claim", fd, PPCLAIM, NULL);
    request("unknown", fd, _IO('p', 0x70), NULL);
    request("wdata", fd, PPWDATA, &byte);
    errno = 0;
    int absent = open("/dev/parport3", O_RDWR);
    printf("parport3 %d %s\n", absent, strerror(errno));

    FILE* second = fopen("/dev/parport1", "r+");
    unsigned char lpt2 = 0x33;
    request("claim-lpt2", fileno(second), PPCLAIM, NULL);
    request("wdata-lpt2", fileno(second), PPWDATA, &lpt2);

    int third = openat(AT_FDCWD, "/dev/parport2", O_RDWR | O_CLOEXEC);
    unsigned char lines = 0x04;
    request("claim-lpt3", third, PPCLAIM, NULL);
    request("wcontrol-lpt3", third, PPWCONTROL, &lines);
    /* A compatibility-mode write: the board's status lines say the peripheral has a fault. */
    errno = 0;
    printf("write %d\n", (int)write(fd, "AB", 2));
    unsigned char status = 0;
    request("status", fd, PPRSTATUS, &status);
    printf("status-value %d\n", status);
    /* A duplicate shares the open file: it is claimed too, and stays so when the first goes. */
    int twin = dup(fd);
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 20);
    close(fd);
    unsigned char again = 0x42;
    request("wdata-dup", twin, PPWDATA, &again);
    dup2(moved, 30);
    close(moved);
    close(twin);
    unsigned char read_back = 0;
    request("rdata-dup2", 30, PPRDATA, &read_back);
    printf("read-back %d\n", read_back);
    close(30);
    close(third);
    fclose(second);
    return 0;
}

/* A child after fork goes on with the parent's claimed port, on a connection of its own. */
static int forked(void) {
    int fd = open("/dev/parport0", O_RDWR);
    request("claim", fd, PPCLAIM, NULL);
    pid_t child = fork();
    if (child == 0) {
        unsigned char byte = 0x5F;
        request("child-wdata", fd, PPWDATA, &byte);
        unsigned char back = 0;
        request("child-rdata", fd, PPRDATA, &back);
        printf("child-read %d\n", back);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    unsigned char back = 0;
    request("parent-rdata", fd, PPRDATA, &back);
    printf("parent-read %d\n", back);
    return 0;
}

static int noboard(void) {
    errno = 0;
    int fd = open("/dev/parport0", O_RDWR);
    printf("open %d %s\n", fd, strerror(errno));
    errno = 0;
    int rc = ioperm(0x378, 3, 1);
    printf("ioperm %d %s\n", rc, strerror(errno));
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "direct") == 0) return direct();
    if (strcmp(what, "devport") == 0) return devport();
    if (strcmp(what, "ppdev") == 0) return ppdev();
    if (strcmp(what, "noboard") == 0) return noboard();
    if (strcmp(what, "fork") == 0) return forked();
    if (strcmp(what, "fault") == 0) {
        struct sigaction a;
        memset(&a, 0, sizeof a);
        a.sa_handler = caught;
        sigaction(SIGSEGV, &a, NULL);
        ioperm(0x378, 3, 1);
        outb(0x3C, 0x378);
        fault();
        return 1;
    }
    if (strcmp(what, "default-fault") == 0) {
        ioperm(0x378, 3, 1);
        outb(0x11, 0x378);
        fault();
        return 1;
    }
    if (strcmp(what, "ungranted") == 0) {
        ioperm(0x378, 3, 1);
        outb(0x22, 0x378);
        outb(0x01, 0x3BC); /* LPT2 was not asked for */
        return 1;
    }
    fprintf(stderr, "port_user: say what to do\n");
    return 2;
}
