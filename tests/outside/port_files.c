/* The port files as a program sees them beside the ports themselves, for the tests that run it
 * under trainer-board-run: stat, lseek, pread, poll and select on /dev/parportN and /dev/port,
 * the files of /proc/sys/dev/parport, the claim of a port that another process holds, and
 * /dev/port copied below the descriptors an open gets, with a thread that was already running.
 *   port_files files|excl|second|vectors|lowcopy
 * It prints "name value" lines. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Reads errno as the call under test left it, so nothing that may change errno can stand between
   that call and this one. Used as a printf argument it is evaluated before printf writes. */
static const char* said(int rc) {
    return rc < 0 ? strerror(errno) : "ok";
}

/* Whole milliseconds on a clock that setting the date does not move: 5 s and 250,999,999 ns give
   5250. The dropped fraction can make a difference of two readings up to 1 ms off. */
static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void show_stat(const char* name, const struct stat* st) {
    printf("%s %s %u:%u %o %u\n", name, S_ISCHR(st->st_mode) ? "char" : "other", major(st->st_rdev),
           minor(st->st_rdev), (unsigned)(st->st_mode & 0777), (unsigned)st->st_gid);
}

/* Prints the text of one entry, read in a single read of at most 63 bytes, the last place being
   kept for the terminator. A file that cannot be opened shows as "absent"; one that opens but
   gives nothing shows an empty value. Each path must begin with the directory that is cut off in
   the printed name. */
static void show_file(const char* path) {
    char text[64] = "";
    int fd = open(path, O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (n > 0) text[n] = '\0';
    /* The newline goes and tabs become spaces, which keeps the result on one line: "888\t0\n" is
       printed as "888 0". */
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    for (char* c = text; *c; ++c)
        if (*c == '\t') *c = ' ';
    printf("%s %s\n", path + strlen("/proc/sys/dev/parport/"), fd < 0 ? "absent" : text);
    if (fd >= 0) close(fd);
}

static int files(void) {
    struct stat st;
    errno = 0;
    int rc = stat("/dev/parport1", &st);
    if (rc == 0) show_stat("stat-parport1", &st);
    rc = stat("/dev/port", &st);
    if (rc == 0) show_stat("stat-port", &st);
    rc = stat("/dev/parport3", &st);
    printf("stat-parport3 %d %s\n", rc, said(rc));

    int quick = open("/dev/parport2", O_RDWR | O_NONBLOCK);
    /* The flags are read back from the open file, which shows whether the O_NONBLOCK given to open
       was kept. */
    printf("nonblock %d\n", (fcntl(quick, F_GETFL) & O_NONBLOCK) != 0);
    close(quick);
    int fd = open("/dev/parport0", O_RDWR);
    rc = fstat(fd, &st);
    if (rc == 0) show_stat("fstat-parport0", &st);
    errno = 0;
    rc = (int)lseek(fd, 0, SEEK_SET);
    printf("lseek %d %s\n", rc, said(rc));
    unsigned char buffer[4];
    errno = 0;
    /* A count of 0 on an unclaimed port shows which of the two decides the result. */
    rc = (int)read(fd, buffer, 0);
    printf("read0-unclaimed %d %s\n", rc, said(rc));
    /* Claimed first, so that the results below are not those of an unclaimed port. */
    ioctl(fd, PPCLAIM);
    errno = 0;
    rc = (int)pread(fd, buffer, 1, 0);
    printf("pread %d %s\n", rc, said(rc));
    rc = ioctl(fd, 0x5401 /* TCGETS */, buffer);
    printf("tcgets %d %s\n", rc, said(rc));

    /* poll with a timeout: never ready, so it waits the whole 150 ms. */
    struct pollfd p = {fd, POLLIN | POLLOUT, 0};
    long start = now_ms();
    rc = poll(&p, 1, 150);
    /* Only a lower bound is checked, 140 for a wait of 150 ms: rounding cannot fail it, nor can a
       slow machine. */
    printf("poll %d %x %s\n", rc, p.revents, now_ms() - start >= 140 ? "waited" : "early");
    fd_set readable;
    FD_ZERO(&readable);
    /* FD_SET holds only for descriptors below FD_SETSIZE, 1024 in glibc, so the number that open
       gives must stay under that. */
    FD_SET(fd, &readable);
    struct timeval brief = {0, 100000};
    start = now_ms();
    rc = select(fd + 1, &readable, NULL, NULL, &brief);
    /* select rewrites the set to the ready descriptors, so after a timeout the second number is 0. */
    printf("select %d %d %s\n", rc, FD_ISSET(fd, &readable) ? 1 : 0,
           now_ms() - start >= 90 ? "waited" : "early");
    int epoll = epoll_create1(0);
    struct epoll_event wanted = {.events = EPOLLIN | EPOLLOUT};
    rc = epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &wanted);
    struct epoll_event got[2];
    start = now_ms();
    /* Waits only if the add succeeded; otherwise ready is -1 and the line says "early". */
    int ready = rc == 0 ? epoll_wait(epoll, got, 2, 100) : -1;
    printf("epoll %d %d %s\n", rc, ready, now_ms() - start >= 90 ? "waited" : "early");
    /* An epoll set holds a descriptor once per open file, so if the first add went in this one
       fails with EEXIST. */
    rc = epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &wanted);
    printf("epoll-again %d %s\n", rc, said(rc));
    close(epoll);
    close(fd);

    int port = open("/dev/port", O_RDONLY);
    rc = fstat(port, &st);
    if (rc == 0) show_stat("fstat-port", &st);
    printf("port-seek %d\n", (int)lseek(port, 889, SEEK_SET));
    errno = 0;
    rc = (int)lseek(port, 0, SEEK_END);
    printf("port-seek-end %d %s\n", rc, said(rc));
    close(port);

    rc = stat("/proc/sys/dev/parport", &st);
    printf("proc %d %s %d\n", rc, S_ISDIR(st.st_mode) ? "dir" : "other", st.st_nlink > 2);
    DIR* dir = opendir("/proc/sys/dev/parport");
    int entries = 0;
    /* Only names that begin with "parport" count, which leaves out "." and "..". A directory that
       did not open gives 0. */
    for (struct dirent* e; dir && (e = readdir(dir));)
        if (strncmp(e->d_name, "parport", 7) == 0) ++entries;
    if (dir) closedir(dir);
    printf("proc-ports %d\n", entries);
    show_file("/proc/sys/dev/parport/parport0/base-addr");
    show_file("/proc/sys/dev/parport/parport1/base-addr");
    show_file("/proc/sys/dev/parport/parport2/base-addr");
    show_file("/proc/sys/dev/parport/parport0/irq");
    show_file("/proc/sys/dev/parport/parport0/dma");
    show_file("/proc/sys/dev/parport/parport0/modes");
    show_file("/proc/sys/dev/parport/parport0/devices/active");
    show_file("/proc/sys/dev/parport/parport3/irq");
    return 0;
}

/* Set from argv[0] before a mode runs. execl does not search PATH, so it has to be a path that
   works from the current directory. */
static const char* self;

/* Runs this program anew (a process with no memory of this one's files) to claim LPT1. */
static void second(const char* name) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        /* The child writes only the start of the line and the program it becomes ends it with the
           result. The flush has to come before execl, which discards whatever stdio still holds. */
        printf("%s ", name);
        fflush(stdout);
        execl(self, self, "second", (char*)NULL);
        _exit(127);
    }
    /* Waiting keeps the lines in order and ends the child's hold on the port before the next step. */
    waitpid(child, NULL, 0);
}

static int excl(void) {
    int fd = open("/dev/parport0", O_RDWR);
    int rc = ioctl(fd, PPEXCL);
    /* PPEXCL only marks the open file, and the claim then acts on it, so it must come first. If it
       fails, the claim is skipped and rc and errno remain those of PPEXCL. */
    rc = rc == 0 ? ioctl(fd, PPCLAIM) : rc;
    printf("first %d %s\n", rc, said(rc));
    second("while-held");
    /* The program run by second inherited this descriptor but has ended, so this close is the last
       and lets the port go. */
    close(fd);
    second("after-close");
    pid_t holder = fork();
    if (holder == 0) {
        int mine = open("/dev/parport0", O_RDWR);
        ioctl(mine, PPEXCL);
        ioctl(mine, PPCLAIM);
        _exit(0); /* ends holding it */
    }
    waitpid(holder, NULL, 0);
    second("after-holder-died");
    return 0;
}

/* Prints no name, since second has already written it on the same line. */
static int second_claim(void) {
    int fd = open("/dev/parport0", O_RDWR);
    int rc = ioctl(fd, PPEXCL);
    rc = rc == 0 ? ioctl(fd, PPCLAIM) : rc;
    printf("%d %s\n", rc, said(rc));
    return 0;
}

static void said_as(const char* name, long rc) {
    printf("%s %ld %s\n", name, rc, rc < 0 ? strerror(errno) : "ok");
}

/* The vector calls, mmap and the splice family on /dev/port and a parport. */
static int vectors(void) {
    int port = open("/dev/port", O_RDWR);
    unsigned char a = 0x21, b = 0x0B, c = 0, d[2] = {0, 0};
    struct iovec out[2] = {{&a, 1}, {&b, 1}};
    /* Three bytes in two pieces: a read from 888 puts 888 in c, 889 in d[0] and 890 in d[1]. */
    struct iovec in[2] = {{&c, 1}, {d, 2}};
    lseek(port, 888, SEEK_SET);
    said_as("writev", (long)writev(port, out, 1));
    said_as("writev-offset", (long)lseek(port, 0, SEEK_CUR));
    /* out + 1 passes b alone, for the control register at 890. The explicit offset leaves the
       file's position where it was. */
    said_as("pwritev", (long)pwritev(port, out + 1, 1, 890));
    said_as("preadv", (long)preadv(port, in, 2, 888));
    /* The control register's lines only: QEMU's port reads its unused bits 6 and 7 as 1. */
    printf("preadv-bytes %d %d\n", c, d[1] & 0x3F);
    lseek(port, 890, SEEK_SET);
    said_as("readv", (long)readv(port, in, 2));
    said_as("readv-at-end", (long)lseek(port, 65535, SEEK_SET));
    /* Three bytes are asked for with one port number left, 65535, so the count shows where the
       transfer stops. */
    said_as("readv-end", (long)readv(port, in, 2));
    a = 0x5C;
    lseek(port, 888, SEEK_SET);
    /* For pwritev2 an offset of -1 means the file's own position, which then moves on: from 888 to
       889 for this one byte. out still points at a, so it sends the new 0x5C. */
    said_as("pwritev2-here", (long)pwritev2(port, out, 1, -1, 0));
    said_as("pwritev2-offset", (long)lseek(port, 0, SEEK_CUR));
    said_as("preadv2-nowait", (long)preadv2(port, in, 1, 888, RWF_NOWAIT));
    said_as("preadv-negative", (long)preadv(port, in, 1, -2));
    static struct iovec many[1025];
    /* One more than the 1024 vectors Linux takes. The array is static and so all zero, which
       leaves the count as the only thing to refuse. */
    said_as("readv-too-many", (long)readv(port, many, 1025));
    void* map = mmap(NULL, 4096, PROT_READ, MAP_SHARED, port, 0);
    said_as("mmap-port", map == MAP_FAILED ? -1L : 0L);
    int memory = memfd_create("source", 0);
    if (write(memory, "x", 1) != 1) return 1;
    lseek(memory, 0, SEEK_SET);
    said_as("sendfile-to-port", (long)sendfile(port, memory, NULL, 1));
    said_as("sendfile-from-port", (long)sendfile(memory, port, NULL, 1));
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return 1;
    /* The pipe must hold a byte, since a splice without the nonblocking flag would wait on an
       empty one. */
    if (write(pipe_ends[1], "y", 1) != 1) return 1;
    said_as("splice-to-port", (long)splice(pipe_ends[0], NULL, port, NULL, 1, 0));
    said_as("copy_file_range", (long)copy_file_range(memory, NULL, port, NULL, 1, 0));
    int reader = open("/dev/port", O_RDONLY);
    said_as("writev-readonly", (long)writev(reader, out, 1));
    said_as("write-readonly", (long)write(reader, &a, 1));
    int writer = open("/dev/port", O_WRONLY);
    said_as("read-writeonly", (long)pread(writer, &c, 1, 888));
    /* The grant's bounds: the last port, and no further. */
    said_as("ioperm-last", (long)ioperm(65535, 1, 1));
    /* 65535 + 2 goes past 65536, the number of ports, while the next call's 0 + 65536 just fits.
       That one turns access off, so it also takes back the grant of the last port. */
    said_as("ioperm-past-last", (long)ioperm(65535, 2, 1));
    said_as("ioperm-all", (long)ioperm(0, 65536, 0));
    int pp = open("/dev/parport0", O_RDWR);
    said_as("readv-unclaimed", (long)readv(pp, in, 1));
    map = mmap(NULL, 4096, PROT_READ, MAP_SHARED, pp, 0);
    said_as("mmap-parport", map == MAP_FAILED ? -1L : 0L);
    said_as("tee-parport", (long)tee(pp, pipe_ends[1], 1, SPLICE_F_NONBLOCK));
    struct iovec one = {&c, 1};
    said_as("vmsplice-parport", (long)vmsplice(pp, &one, 1, SPLICE_F_NONBLOCK));
    ioctl(pp, PPCLAIM);
    said_as("writev-parport", (long)writev(pp, out, 2)); /* a compatibility-mode write */
    return 0;
}

/* /dev/port copied to descriptor 50 by dup3 while another thread waits, then to 60 up by F_DUPFD
 * (numbers that no inherited descriptor has): each copy, in each thread, is the port file, and
 * they share its position. */
static int lowcopy_go[2];
static void* lowcopy_thread(void* unused) {
    (void)unused;
    char c;
    /* Blocks until lowcopy has made descriptor 50 and sends a byte, so the thread knows the copy
       by its number alone. */
    if (read(lowcopy_go[0], &c, 1) != 1) return NULL;
    unsigned char b = 0x42;
    said_as("thread-pwrite", pwrite(50, &b, 1, 888));
    return NULL;
}

static int lowcopy(void) {
    if (pipe(lowcopy_go) != 0) return 1;
    int fd = open("/dev/port", O_RDWR);
    pthread_t thread;
    if (pthread_create(&thread, NULL, lowcopy_thread, NULL) != 0) return 1;
    said_as("dup3", dup3(fd, 50, O_CLOEXEC));
    /* From here 50 alone keeps the open file, so the later calls cannot lean on the first
       descriptor. */
    close(fd);
    unsigned char b = 0x41;
    said_as("pwrite", pwrite(50, &b, 1, 888));
    if (write(lowcopy_go[1], "x", 1) != 1) return 1;
    /* The join puts the thread's 0x42 before the 0x43 written below. */
    pthread_join(thread, NULL);
    /* Gives the lowest free number from 60 up, so the code uses the result and does not assume 60. */
    int low = fcntl(50, F_DUPFD, 60);
    said_as("F_DUPFD", low);
    said_as("lseek", lseek(low, 888, SEEK_SET));
    b = 0x43;
    said_as("write", write(low, &b, 1));
    /* Asked through 50 after a seek and a one-byte write through low: a shared position reads 889.
       The pwrite calls do not move it. */
    said_as("position", lseek(50, 0, SEEK_CUR));
    /* Cleared so that a 67 (0x43) printed below can only have come from the port. */
    b = 0;
    said_as("pread", pread(low, &b, 1, 888));
    printf("data %u\n", b);
    return 0;
}

int main(int argc, char** argv) {
    /* Unbuffered, so no text is lost at _exit or execl, or written twice after a fork. */
    setvbuf(stdout, NULL, _IONBF, 0);
    self = argv[0];
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "files") == 0) return files();
    if (strcmp(what, "excl") == 0) return excl();
    if (strcmp(what, "vectors") == 0) return vectors();
    if (strcmp(what, "second") == 0) return second_claim();
    if (strcmp(what, "lowcopy") == 0) return lowcopy();
    fprintf(stderr, "port_files: say what to do\n");
    return 2;
}
