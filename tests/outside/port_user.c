/* A program that uses the parallel ports in every way trainer-board-run serves, for the tests
 * that run it under trainer-board-run (built both dynamically and statically linked): direct I/O
 * with ioperm, inb and outb (through DX and an immediate port), the 16- and 32-bit and string
 * forms, faults of its own, /dev/port, ppdev through each way of opening, a grant and a
 * descriptor inherited across fork and execve, descriptors closed wholesale, and port reads in
 * a signal handler.
 *   port_user direct|wide|fault|default-fault|ungranted|ungranted80|iopl1|int80|devport|ppdev|
 *             waits|fork|noboard|closefds|hold|threads|garbage|excl-child
 *   port_user exec PROGRAM     claims LPT1 and writes, then runs PROGRAM inherited FD
 *   port_user inherited FD     goes on with the grant and the descriptor it was given
 *   port_user signal N         N writes and reads while a 5 kHz timer's handler reads status
 *   port_user untraced         direct I/O, then says whether a tracer follows it and whether its
 *                              own SIGSEGV handler reads back as set
 *   port_user thread-ungranted a thread started before ioperm does outb, and dies of SIGSEGV
 *   port_user masked           port I/O and ppdev with every signal blocked
 *   port_user map-agent        maps the agent's first address, then does direct I/O
 *   port_user own-mask         its SIGSEGV handler, with an sa_mask, has a fault of its own
 *   port_user own-trap         its own seccomp filter's trap reaches its SIGSYS handler
 *   port_user sigsys forged|raised   sends itself a SIGSYS, which ends it
 * It prints what it saw as "name value" lines. */
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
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
    outb(0x2B, 0x37A);
    printf("control %d\n", inb(0x37A));
    printf("status %d\n", inb(0x379));
    printf("ioperm80 %d\n", ioperm(0x80, 1, 1));
    printf("port80 %d\n", inb(0x80)); /* in al, imm8 */
    outb_p(0x2B, 0x37A);              /* and a write to the delay port, granted now */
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

static void transfer(const char* name, ssize_t rc) {
    printf("%s %d %s\n", name, (int)rc, rc < 0 ? strerror(errno) : "ok");
}

static void nothing(int signal) {
    (void)signal;
}

/* Waits until process `pid` is blocked in an ioctl (its /proc/PID/syscall names call 16). */
static int inIoctl(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
    for (int tries = 0; tries < 2000; ++tries) {
        FILE* f = fopen(path, "r");
        long nr = -1;
        if (f != NULL) {
            if (fscanf(f, "%ld", &nr) != 1) nr = -1;
            fclose(f);
        }
        if (nr == SYS_ioctl) return 1;
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

/* write() before the claim; reads in nibble mode that get nothing: EAGAIN with O_NONBLOCK, a
 * wait ended by a signal without; another process's claim that waits for this one's release. */
static int waits(void) {
    int fd = open("/dev/parport0", O_RDWR);
    transfer("write-unclaimed", write(fd, "A", 1));
    request("claim", fd, PPCLAIM, NULL);
    int nibble = IEEE1284_MODE_NIBBLE;
    request("setmode", fd, PPSETMODE, &nibble);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    unsigned char buffer[4];
    transfer("read-nonblocking", read(fd, buffer, 4));
    fcntl(fd, F_SETFL, 0);
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = nothing;
    sigaction(SIGALRM, &a, NULL);
    struct itimerval t = {{0, 0}, {0, 200000}};
    setitimer(ITIMER_REAL, &t, NULL);
    transfer("read-blocking", read(fd, buffer, 4));
    int compat = IEEE1284_MODE_COMPAT;
    request("setmode-compat", fd, PPSETMODE, &compat);
    unsigned char first = 0x61;
    request("wdata", fd, PPWDATA, &first);
    pid_t child = fork();
    if (child == 0) {
        close(fd); /* the parent's close must be the file's last */
        int mine = open("/dev/parport0", O_RDWR);
        request("child-claim", mine, PPCLAIM, NULL);
        unsigned char byte = 0x62;
        request("child-wdata", mine, PPWDATA, &byte);
        _exit(0);
    }
    printf("child-waits %d\n", inIoctl(child));
    /* The driver holds its one ioctl mutex while the claim waits: a close lets the port go. */
    close(fd);
    int status = 0;
    waitpid(child, &status, 0);
    printf("child-status %d\n", status);
    fd = open("/dev/parport0", O_RDWR);
    request("claim-again", fd, PPCLAIM, NULL);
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

/* The 16- and 32-bit forms reach consecutive addresses, low byte first; the string forms take
 * their bytes from memory, upwards or (with the direction flag) downwards. */
static int wide(void) {
    printf("ioperm %d\n", ioperm(0x378, 4, 1));
    outw(0x0A55, 0x379); /* 0x55 to the status register (read-only), 0x0A to control */
    unsigned short w = inw(0x379);
    printf("inw-matches %d\n", w == (inb(0x379) | (inb(0x37A) << 8)));
    outl(0x000B00C3, 0x378); /* data, status, control, and 0x37B that no register decodes */
    unsigned int l = inl(0x378);
    printf("inl-matches %d\n",
           l == (inb(0x378) | (inb(0x379) << 8) | ((unsigned)inb(0x37A) << 16) | 0xFF000000u));
    const unsigned char up[3] = {1, 2, 3};
    const unsigned char* from = up;
    unsigned long count = 3;
    unsigned short port = 0x378;
    __asm__ volatile("rep outsb" : "+S"(from), "+c"(count) : "d"(port) : "memory");
    printf("outsb-left %lu\n", count);
    const unsigned char down[3] = {7, 8, 9};
    from = down + 2;
    count = 3;
    __asm__ volatile("std\n\trep outsb\n\tcld" : "+S"(from), "+c"(count) : "d"(port) : "memory");
    printf("outsb-down %d\n", (unsigned long)down - (unsigned long)from == 1);
    unsigned char into[2] = {0, 0};
    unsigned char* to = into;
    count = 2;
    __asm__ volatile("rep insb" : "+D"(to), "+c"(count) : "d"(port) : "memory");
    printf("insb %d %d\n", into[0], into[1]);
    unsigned int wordsIn = 0;
    unsigned int* wordTo = &wordsIn;
    __asm__ volatile("insl" : "+D"(wordTo) : "d"(port) : "memory");
    printf("insl-matches %d\n", wordsIn == l - 0xC3 + 7);
    /* The immediate forms, forced: in al,imm8 and out imm8,al on the delay port. */
    ioperm(0x80, 1, 1);
    unsigned char delay = 0;
    __asm__ volatile("inb $0x80, %0" : "=a"(delay));
    __asm__ volatile("outb %0, $0x80" : : "a"(delay));
    printf("imm8 %d\n", delay);
    return 0;
}

/* A daemon's habit: every descriptor from 3 up closed before it uses the ports. */
static int closefds(void) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x99, 0x378);
    printf("data %d\n", inb(0x378));
    int fd = open("/dev/parport0", O_RDWR);
    request("claim", fd, PPCLAIM, NULL);
    unsigned char byte = 0x5C;
    request("wdata", fd, PPWDATA, &byte);
    return 0;
}

static int execs(const char* program) {
    ioperm(0x378, 3, 1);
    outb(0x11, 0x378);
    int fd = open("/dev/parport0", O_RDWR);
    request("claim", fd, PPCLAIM, NULL);
    char number[16];
    snprintf(number, sizeof number, "%d", fd);
    execl(program, program, "inherited", number, (char*)NULL);
    perror(program);
    return 1;
}

static void tracedAndAgent(void);

/* As execs, with no descriptor to spare, so that trainer-board-run's agent cannot be put into the
 * program run (it opens two files as it starts): that one stays traced, under the trap of
 * ppdev's requests that this program's agent installed. */
static int execsCramped(const char* program) {
    int fd = open("/dev/parport0", O_RDWR);
    request("claim", fd, PPCLAIM, NULL);
    char number[16];
    snprintf(number, sizeof number, "%d", fd);
    struct rlimit cramped;
    getrlimit(RLIMIT_NOFILE, &cramped);
    cramped.rlim_cur = 3;
    setrlimit(RLIMIT_NOFILE, &cramped);
    execl(program, program, "trapped", number, (char*)NULL);
    perror(program);
    return 1;
}

/* The requests that the trap takes, in a traced program without the agent. */
static int trapped(int fd) {
    struct rlimit roomy;
    getrlimit(RLIMIT_NOFILE, &roomy);
    roomy.rlim_cur = roomy.rlim_max;
    setrlimit(RLIMIT_NOFILE, &roomy);
    tracedAndAgent();
    unsigned char byte = 0x44;
    request("wdata", fd, PPWDATA, &byte);
    unsigned char back = 0;
    request("rdata", fd, PPRDATA, &back);
    printf("read %d\n", back);
    request("rstatus", fd, PPRSTATUS, &back);
    request("wdata-bad-pointer", fd, PPWDATA, (void*)8);
    request("wdata-closed", 950, PPWDATA, &byte);
    request("wdata-not-a-port", 0, PPWDATA, &byte);
    int other = open("/dev/parport1", O_RDWR);
    request("wdata-unclaimed", other, PPWDATA, &byte);
    return 0;
}

static int inherited(int fd) {
    outb(0x22, 0x378);
    printf("data %d\n", inb(0x378));
    unsigned char byte = 0x33;
    request("wdata", fd, PPWDATA, &byte);
    unsigned char back = 0;
    request("rdata", fd, PPRDATA, &back);
    printf("read %d\n", back);
    /* An unclaimed port's PPWDATA, which neither the fast library nor the agent serves. */
    int other = open("/dev/parport1", O_RDWR);
    request("wdata-unclaimed", other, PPWDATA, &byte);
    close(other);
    return 0;
}

static volatile sig_atomic_t handled;
static volatile sig_atomic_t wrongStatus;
static int expectedStatus;

static void onTimer(int signal) {
    (void)signal;
    if (inb(0x379) != expectedStatus) wrongStatus = 1;
    ++handled;
}

/* Writes and reads back LPT1's data register while a 5 kHz timer's handler reads its status. */
static int withSignals(long count) {
    ioperm(0x378, 3, 1);
    expectedStatus = inb(0x379);
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = onTimer;
    a.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &a, NULL);
    struct itimerval every = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, NULL);
    int wrongData = 0;
    for (long n = 0; n < count || handled < 20; ++n) {
        outb((unsigned char)n, 0x378);
        if (inb(0x378) != (unsigned char)n) wrongData = 1;
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    printf("wrong-data %d\n", wrongData);
    printf("wrong-status %d\n", (int)wrongStatus);
    printf("handled-some %d\n", handled >= 20);
    outb(0xEE, 0x378);
    return 0;
}

/* Pointers that lead nowhere: each call fails with EFAULT before any byte reaches the board. */
static int garbage(void) {
    void* nowhere = (void*)16;
    int fd = open("/dev/parport0", O_RDWR);
    request("claim", fd, PPCLAIM, NULL);
    request("wdata", fd, PPWDATA, nowhere);
    request("wcontrol", fd, PPWCONTROL, nowhere);
    /* Through syscall(), which the compiler does not check the buffers of. */
    errno = 0;
    int rc = (int)syscall(SYS_write, fd, nowhere, 3);
    printf("write %d %s\n", rc, rc < 0 ? strerror(errno) : "ok");
    int port = open("/dev/port", O_RDWR);
    lseek(port, 888, SEEK_SET);
    errno = 0;
    rc = (int)syscall(SYS_write, port, nowhere, 3);
    printf("port-write %d %s\n", rc, rc < 0 ? strerror(errno) : "ok");
    errno = 0;
    rc = (int)syscall(SYS_pwrite64, port, nowhere, 2, 888);
    printf("port-pwrite %d %s\n", rc, rc < 0 ? strerror(errno) : "ok");
    return 0;
}

static int threadFd;

static void* inThread(void* unused) {
    (void)unused;
    outb(0x55, 0x378);
    unsigned char byte = 0x66;
    request("thread-wdata", threadFd, PPWDATA, &byte);
    printf("thread-data %d\n", inb(0x378));
    return NULL;
}

/* A thread started after ioperm has the grant, and shares the open port file. */
static int threads(void) {
    ioperm(0x378, 3, 1);
    threadFd = open("/dev/parport0", O_RDWR);
    request("claim", threadFd, PPCLAIM, NULL);
    pthread_t thread;
    pthread_create(&thread, NULL, inThread, NULL);
    pthread_join(thread, NULL);
    outb(0x77, 0x378);
    return 0;
}

/* Whether this process is traced, and runs the agent of trainer-board-run (at its address). */
static void tracedAndAgent(void) {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    int tracer = -1;
    while (status != NULL && fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "TracerPid: %d", &tracer) == 1) break;
    if (status != NULL) fclose(status);
    printf("tracer %d\n", tracer);
    FILE* maps = fopen("/proc/self/maps", "r");
    int agent = 0;
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL)
        if (strncmp(line, "6f7a00000000-", 13) == 0) agent = 1;
    if (maps != NULL) fclose(maps);
    printf("agent %d\n", agent);
}

static void ownHandler(int signal) {
    (void)signal;
}

static volatile sig_atomic_t sawSigsys;
static void onSigsys(int signal) {
    (void)signal;
    sawSigsys = 1;
}

static int untraced(void) {
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x6A, 0x378);
    printf("data %d\n", inb(0x378));
    tracedAndAgent();
    struct sigaction mine, seen;
    memset(&mine, 0, sizeof mine);
    memset(&seen, 0, sizeof seen);
    mine.sa_handler = ownHandler;
    mine.sa_flags = SA_RESTART;
    sigaddset(&mine.sa_mask, SIGUSR2);
    struct sigaction before;
    sigaction(SIGSEGV, &mine, &before);
    printf("before-default %d\n", before.sa_handler == SIG_DFL);
    sigaction(SIGSEGV, NULL, &seen);
    printf("own-handler %d\n",
           seen.sa_handler == ownHandler && sigismember(&seen.sa_mask, SIGUSR2));
    /* Port instructions are still carried out with the program's handler set. */
    outb(0x6B, 0x378);
    printf("data-after %d\n", inb(0x378));
    signal(SIGSEGV, SIG_DFL);
    /* Its own SIGSYS handler gets its own SIGSYS. */
    signal(SIGSYS, onSigsys);
    raise(SIGSYS);
    printf("own-sigsys %d\n", (int)sawSigsys);
    signal(SIGSYS, SIG_DFL);
    /* A port from 0x400 up, granted by ioperm as Linux grants it: absent on the board. */
    printf("ioperm-high %d\n", ioperm(0x1000, 2, 1));
    outb(0x01, 0x1000);
    printf("high %d\n", inb(0x1001));
    return 0;
}

static int startLine[2];

static void* ungrantedThread(void* unused) {
    (void)unused;
    char go = 0;
    if (read(startLine[0], &go, 1) != 1) return NULL;
    outb(0x02, 0x378); /* this thread was granted nothing */
    printf("thread-wrote 1\n");
    return NULL;
}

/* The grant is per thread: one started before ioperm has none, and dies of SIGSEGV. */
static int threadUngranted(void) {
    if (pipe(startLine) != 0) return 3;
    pthread_t thread;
    pthread_create(&thread, NULL, ungrantedThread, NULL);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x01, 0x378);
    if (write(startLine[1], "g", 1) != 1) return 3;
    pthread_join(thread, NULL);
    return 0;
}

/* Port I/O with every signal blocked, and in a handler whose sa_mask blocks every signal, as a
 * PC runs it: in and out raise no signal there. Then ppdev the same way. */
static void masked_handler(int signal) {
    (void)signal;
    outb(0x66, 0x378);
    printf("handler-in %d\n", inb(0x378));
}

static int masked(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = masked_handler;
    sigfillset(&a.sa_mask);
    sigaction(SIGUSR1, &a, NULL);
    raise(SIGUSR1);
    sigset_t all;
    sigfillset(&all);
    printf("block %d\n", sigprocmask(SIG_BLOCK, &all, NULL));
    outb(0x5A, 0x378);
    printf("blocked-in %d\n", inb(0x378));
    int fd = open("/dev/parport0", O_RDWR);
    ioctl(fd, PPCLAIM);
    unsigned char value = 0x77;
    int rc = ioctl(fd, PPWDATA, &value);
    value = 0;
    rc = rc == 0 ? ioctl(fd, PPRDATA, &value) : rc;
    printf("blocked-ppdev %d %d\n", rc, value);
    return 0;
}

/* A SIGSYS the program sends itself: one that looks like a seccomp trap's (si_code SYS_SECCOMP,
 * as only rt_sigqueueinfo to its own process can forge), or a plain one. Either ends it. */
static int sigsys(const char* how) {
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    if (strcmp(how, "forged") == 0) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = SIGSYS;
        info.si_code = 1; /* SYS_SECCOMP */
        info.si_errno = 0x7A;
        info.si_syscall = SYS_ioctl;
        info.si_arch = 0xC000003E;
        syscall(SYS_rt_sigqueueinfo, getpid(), SIGSYS, &info);
    } else {
        raise(SIGSYS);
    }
    printf("survived 1\n");
    return 0;
}

/* The program's own SIGSEGV handler, called for a fault of its own under the agent: it runs
 * with its sa_mask (SIGUSR1) and the signal itself blocked, as the kernel would have it. And a
 * seccomp filter of the program's own whose trap (SECCOMP_RET_TRAP) reaches its SIGSYS
 * handler. */
static volatile int usr1Blocked = -1;
static void own_segv(int signal) {
    (void)signal;
    sigset_t now;
    sigprocmask(SIG_BLOCK, NULL, &now);
    usr1Blocked = sigismember(&now, SIGUSR1);
    printf("own-handler usr1 %d\n", usr1Blocked);
    _exit(7);
}
static int own_mask(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = own_segv;
    sigemptyset(&a.sa_mask);
    sigaddset(&a.sa_mask, SIGUSR1);
    sigaction(SIGSEGV, &a, NULL);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x44, 0x378);
    fault();
    return 1;
}

static volatile long trappedCall = -1;
static void own_sigsys(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)context;
    trappedCall = info->si_syscall * 1000 + info->si_errno;
}
static int own_trap(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_sigaction = own_sigsys;
    a.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &a, NULL);
    /* getppid traps with data 0x55; everything else is allowed. */
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP | 0x55),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog fprog = {sizeof program / sizeof program[0], program};
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    printf("filter %d\n", prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog));
    long rc = syscall(SYS_getppid);
    printf("trapped %ld %ld\n", rc, trappedCall);
    outb(0x45, 0x378);
    printf("in %d\n", inb(0x378));
    return 0;
}

/* Maps the page at 0x6f7a00000000 (MAP_FIXED_NOREPLACE), then goes on with direct I/O. */
static int map_agent(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    errno = 0;
    void* at = mmap((void*)0x6f7a00000000UL, 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | 0x100000 /* MAP_FIXED_NOREPLACE */, -1, 0);
    printf("map %d %s\n", at == MAP_FAILED ? -1 : 0, at == MAP_FAILED ? strerror(errno) : "ok");
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x3C, 0x378);
    printf("in %d\n", inb(0x378));
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "direct") == 0) return direct();
    if (strcmp(what, "devport") == 0) return devport();
    if (strcmp(what, "ppdev") == 0) return ppdev();
    if (strcmp(what, "waits") == 0) return waits();
    if (strcmp(what, "noboard") == 0) return noboard();
    if (strcmp(what, "fork") == 0) return forked();
    if (strcmp(what, "wide") == 0) return wide();
    if (strcmp(what, "threads") == 0) return threads();
    if (strcmp(what, "garbage") == 0) return garbage();
    if (strcmp(what, "excl-child") == 0) {
        /* A child claims LPT1 exclusively and ends holding it; this process goes on. */
        pid_t child = fork();
        if (child == 0) {
            int mine = open("/dev/parport0", O_RDWR);
            ioctl(mine, PPEXCL);
            request("child-claim", mine, PPCLAIM, NULL);
            _exit(0);
        }
        waitpid(child, NULL, 0);
        printf("child-gone 1\n");
        char line[16];
        while (read(0, line, sizeof line) > 0) {
        }
        return 0;
    }
    if (strcmp(what, "hold") == 0) {
        /* Reaches the board, says who it is, and holds on until its input ends. */
        ioperm(0x378, 3, 1);
        outb(0x44, 0x378);
        printf("pid %d\n", (int)getpid());
        char line[16];
        while (read(0, line, sizeof line) > 0) {
        }
        return 0;
    }
    if (strcmp(what, "iopl1") == 0) {
        /* Only level 3 opens the ports. */
        printf("iopl %d\n", iopl(1));
        outb(0x01, 0x3BC);
        return 1;
    }
    if (strcmp(what, "int80") == 0) {
        /* ioperm by the 32-bit system call interface: refused, never granted. */
        long rc = 101; /* ioperm's number there */
        __asm__ volatile("int $0x80" : "+a"(rc) : "b"(0x378), "c"(3), "d"(1) : "memory");
        printf("int80 %ld\n", rc);
        outb(0x01, 0x378);
        return 1;
    }
    if (strcmp(what, "closefds") == 0) return closefds();
    if (strcmp(what, "untraced") == 0) return untraced();
    if (strcmp(what, "thread-ungranted") == 0) return threadUngranted();
    if (strcmp(what, "exec") == 0 && argc > 2) return execs(argv[2]);
    if (strcmp(what, "inherited") == 0 && argc > 2) return inherited(atoi(argv[2]));
    if (strcmp(what, "exec-cramped") == 0 && argc > 2) return execsCramped(argv[2]);
    if (strcmp(what, "trapped") == 0 && argc > 2) return trapped(atoi(argv[2]));
    if (strcmp(what, "signal") == 0 && argc > 2) return withSignals(atol(argv[2]));
    if (strcmp(what, "masked") == 0) return masked();
    if (strcmp(what, "map-agent") == 0) return map_agent();
    if (strcmp(what, "own-mask") == 0) return own_mask();
    if (strcmp(what, "own-trap") == 0) return own_trap();
    if (strcmp(what, "sigsys") == 0 && argc > 2) return sigsys(argv[2]);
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
    if (strcmp(what, "ungranted80") == 0) {
        /* outb_p's write to the delay port, which this grant does not cover. */
        ioperm(0x378, 3, 1);
        outb_p(0x22, 0x378);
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
