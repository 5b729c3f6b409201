/* ppdev's one-register requests beside the others, for the tests of libtrainer-board-fast.so
 * under trainer-board-run: built dynamically (the library serves them in the program) and
 * statically (the supervisor serves them all), the two must give the same values, errors and
 * board traffic.
 *   fast_user all              every case below, in order
 *   fast_user inherited FD TAG goes on with a claimed descriptor it was given across execve
 *   fast_user first            claims and writes the first port file it opens (descriptor 800)
 * It prints "name result" lines: a request's return value and errno's name, or a value read. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* name_of(int error) {
    switch (error) {
        case 0:
            return "ok";
        case EINVAL:
            return "EINVAL";
        case EFAULT:
            return "EFAULT";
        case ENOTTY:
            return "ENOTTY";
        case ENODEV:
            return "ENODEV";
        default:
            return strerror(error);
    }
}

static void request(const char* name, int fd, unsigned long r, void* argument) {
    errno = 0;
    int rc = ioctl(fd, r, argument);
    printf("%s %d %s\n", name, rc, rc < 0 ? name_of(errno) : "ok");
}

static void write_data(const char* name, int fd, unsigned char value) {
    request(name, fd, PPWDATA, &value);
}

static void read_register(const char* name, int fd, unsigned long r) {
    unsigned char value = 0;
    errno = 0;
    int rc = ioctl(fd, r, &value);
    if (rc < 0) {
        printf("%s %d %s\n", name, rc, name_of(errno));
    } else {
        printf("%s %d\n", name, value);
    }
}

static int inherited(int fd, const char* tag) {
    char name[64];
    snprintf(name, sizeof name, "%s-wdata", tag);
    write_data(name, fd, 0x88);
    snprintf(name, sizeof name, "%s-rdata", tag);
    read_register(name, fd, PPRDATA);
    return 0;
}

/* Given by a preloaded library of the user's own, where there is one. */
extern int counted_ioctls __attribute__((weak));

/* Whether this process has the fast library loaded and the supervisor's view mapped, and a
 * library of its own. */
static void libraries(void) {
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096];
    int fast = 0;
    int view = 0;
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL) {
        if (strstr(line, "libtrainer-board-fast.so") != NULL) fast = 1;
        if (strstr(line, "trainer-board-state") != NULL) view = 1; /* the supervisor's view */
    }
    if (maps != NULL) fclose(maps);
    printf("library %d\n", fast);
    printf("view %d\n", view);
    if (&counted_ioctls != NULL) printf("own-library-counted %d\n", counted_ioctls > 0);
}

static int all(const char* self) {
    int fd = open("/dev/parport0", O_RDWR);
    printf("open-high %d\n", fd >= 800);
    write_data("wdata-unclaimed", fd, 0x01);
    read_register("rstatus-unclaimed", fd, PPRSTATUS);
    request("claim", fd, PPCLAIM, NULL);
    write_data("wdata", fd, 0x11);
    unsigned char lines = 0x05;
    request("wcontrol", fd, PPWCONTROL, &lines);
    write_data("wdata-2", fd, 0x22);
    /* The requests whose register writes are the supervisor's, between the program's own. */
    errno = 0;
    int sent = (int)write(fd, "AB", 2);
    printf("write %d %s\n", sent, sent < 0 ? name_of(errno) : "ok");
    write_data("wdata-after-write", fd, 0x23);
    int mode = IEEE1284_MODE_NIBBLE;
    request("negotiate", fd, PPNEGOT, &mode);
    write_data("wdata-after-negotiate", fd, 0x22);
    read_register("rdata", fd, PPRDATA);
    read_register("rstatus", fd, PPRSTATUS);
    read_register("rcontrol", fd, PPRCONTROL);
    /* Pointers that lead nowhere, and a page that cannot be written. */
    request("wdata-nowhere", fd, PPWDATA, (void*)16);
    request("rdata-nowhere", fd, PPRDATA, (void*)16);
    request("rstatus-null", fd, PPRSTATUS, NULL);
    unsigned char* fixed = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    request("rdata-read-only", fd, PPRDATA, fixed);
    request("wdata-read-only", fd, PPWDATA, fixed); /* reads the 0 there */
    munmap(fixed, 4096);
    /* A page used without a fault, then unmapped: the next use faults as the kernel's copy does. */
    unsigned char* page =
        mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    page[0] = 0x22;
    request("wdata-page", fd, PPWDATA, page);
    request("rdata-page", fd, PPRDATA, page);
    munmap(page, 4096);
    request("wdata-unmapped", fd, PPWDATA, page);
    request("rdata-unmapped", fd, PPRDATA, page);
    /* A duplicate shares the open file and its claim. */
    int twin = dup(fd);
    write_data("wdata-dup", twin, 0x33);
    close(twin);
    request("release", fd, PPRELEASE, NULL);
    write_data("wdata-released", fd, 0x02);
    read_register("rdata-released", fd, PPRDATA);
    request("claim-again", fd, PPCLAIM, NULL);
    write_data("wdata-again", fd, 0x44);
    /* /dev/port is no parport. */
    int port = open("/dev/port", O_RDWR);
    write_data("devport-wdata", port, 0x03);
    close(port);
    /* The number closed and given to another port: its requests reach that port. */
    int number = fd;
    close(fd);
    int second = open("/dev/parport1", O_RDWR);
    if (second != number) {
        dup2(second, number);
        close(second);
    }
    write_data("stale-unclaimed", number, 0x04);
    request("stale-claim", number, PPCLAIM, NULL);
    write_data("stale-wdata", number, 0x55);
    read_register("stale-rdata", number, PPRDATA);
    /* A forked child, with the claimed descriptor. */
    pid_t child = fork();
    if (child == 0) {
        write_data("child-wdata", number, 0x66);
        read_register("child-rdata", number, PPRDATA);
        _exit(0);
    }
    waitpid(child, NULL, 0);
    write_data("parent-wdata", number, 0x77);
    /* Programs run by exec, which inherit the descriptor: one with this environment, one with
     * none at all (and so without the library). */
    char text[16];
    snprintf(text, sizeof text, "%d", number);
    for (int clean = 0; clean < 2; ++clean) {
        child = fork();
        if (child == 0) {
            char* args[] = {(char*)self, "inherited", text, clean ? "exec-clean" : "exec", NULL};
            char* nothing[] = {NULL};
            execve(self, args, clean ? nothing : environ);
            _exit(127);
        }
        waitpid(child, NULL, 0);
    }
    read_register("last-rdata", number, PPRDATA);
    libraries();
    return 0;
}

/* The first port file the program opens, from descriptor 800 up: claimed and written. */
static int first(void) {
    int fd = open("/dev/parport0", O_RDWR);
    printf("fd %d\n", fd);
    request("claim", fd, PPCLAIM, NULL);
    for (int k = 0; k < 3; ++k) write_data("wdata", fd, 0x30 + k);
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "all") == 0) return all(argv[0]);
    if (argc > 1 && strcmp(argv[1], "first") == 0) return first();
    if (argc > 3 && strcmp(argv[1], "inherited") == 0) return inherited(atoi(argv[2]), argv[3]);
    fprintf(stderr, "fast_user: say what to do\n");
    return 2;
}
