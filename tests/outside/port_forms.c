/* Every port I/O instruction form, each forced with inline assembly so that no compiler option
 * changes which one runs: the test runs it under trainer-board-run and checks what the board saw
 * and what each instruction returned. It prints "name value" lines (values in hex).
 *   port_forms forms|forms16|iopl1|sikernel|gone|gone-ppdev
 * forms16: forms without the 32-bit out */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* in al, imm8 and out imm8, al at the delay port, each followed by a move that a resume one byte
 * short would run as different instructions. */
static void immediate_forms(void) {
    uint32_t marker = 0;
    uint8_t al = 0;
    __asm__ volatile(
        "xorl %%eax, %%eax\n\t"
        "inb $0x80, %%al\n\t"
        "movl $0x12345678, %%ecx\n\t"
        : "=a"(al), "=c"(marker)
        :
        : "memory");
    printf("in-al-imm8 %x\n", al);
    printf("in-al-imm8-resume %x\n", marker);
    marker = 0;
    __asm__ volatile(
        "movb $0x33, %%al\n\t"
        "outb %%al, $0x80\n\t"
        "movl $0x9abcdef0, %%ecx\n\t"
        : "=c"(marker)
        :
        : "eax", "memory");
    printf("out-imm8-al-resume %x\n", marker);
    /* in eax, imm8: four absent ports 0x80-0x83. */
    uint64_t rax = 0;
    __asm__ volatile(
        "movq $-1, %%rax\n\t"
        "inl $0x80, %%eax\n\t"
        : "=a"(rax)
        :
        : "memory");
    printf("in-eax-imm8 %llx\n", (unsigned long long)rax);
}

static int with32 = 1;

static void dx_forms(void) {
    uint8_t al = 0;
    __asm__ volatile("inb %%dx, %%al" : "=a"(al) : "d"((uint16_t)889) : "memory");
    printf("in-al-dx %x\n", al);
    /* outw to the base: 0x5A on the data register, 0x0B on the status register (which the
     * board ignores). */
    __asm__ volatile("outw %%ax, %%dx" : : "a"((uint16_t)0x0B5A), "d"((uint16_t)888) : "memory");
    /* outw to base + 1: the status register, then 0x2B on the control register. */
    __asm__ volatile("outw %%ax, %%dx" : : "a"((uint16_t)0x2B77), "d"((uint16_t)889) : "memory");
    uint64_t rax = 0xAAAAAAAAAAAAAAAAull;
    __asm__ volatile("inw %%dx, %%ax" : "+a"(rax) : "d"((uint16_t)888) : "memory");
    printf("in-ax-dx %llx\n", (unsigned long long)rax);
    /* outl to the base: data, status, control, and the absent base + 3. (QEMU's ISA ports take
     * no 32-bit access at all, where a PC's bus splits it into four byte cycles: the comparison
     * with QEMU leaves it out.) */
    if (with32)
        __asm__ volatile("outl %%eax, %%dx" : : "a"(0xEE0B00A5u), "d"((uint16_t)888) : "memory");
    rax = 0xAAAAAAAAAAAAAAAAull;
    __asm__ volatile("inl %%dx, %%eax" : "+a"(rax) : "d"((uint16_t)888) : "memory");
    printf("in-eax-dx %llx\n", (unsigned long long)rax);
}

static void string_forms(void) {
    static const uint8_t wave[4] = {0x01, 0x02, 0x04, 0x08};
    const uint8_t* from = wave;
    uint64_t count = 4;
    __asm__ volatile("rep outsb" : "+S"(from), "+c"(count) : "d"((uint16_t)888) : "memory");
    printf("rep-outsb-rsi %d\n", (int)(from - wave));
    printf("rep-outsb-rcx %d\n", (int)count);
    /* Backwards, from the last byte. */
    from = wave + 3;
    count = 4;
    __asm__ volatile("std\n\trep outsb\n\tcld"
                     : "+S"(from), "+c"(count)
                     : "d"((uint16_t)888)
                     : "memory");
    printf("std-rep-outsb-rsi %d\n", (int)(from - wave));
    static const uint16_t pair = 0x0B99;
    const uint16_t* word = &pair;
    __asm__ volatile("outsw" : "+S"(word) : "d"((uint16_t)888) : "memory");
    printf("outsw-rsi %d\n", (int)((const uint8_t*)word - (const uint8_t*)&pair));
    uint8_t got[3] = {0, 0, 0};
    uint8_t* to = got;
    count = 3;
    __asm__ volatile("rep insb" : "+D"(to), "+c"(count) : "d"((uint16_t)889) : "memory");
    printf("rep-insb %x %x %x\n", got[0], got[1], got[2]);
    printf("rep-insb-rdi %d\n", (int)(to - got));
    uint16_t w = 0;
    uint16_t* wto = &w;
    __asm__ volatile("insw" : "+D"(wto) : "d"((uint16_t)889) : "memory");
    printf("insw %x\n", w);
}

static int forms(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("ioperm %d\n", ioperm(0x378, 4, 1));
    printf("ioperm80 %d\n", ioperm(0x80, 4, 1));
    immediate_forms();
    dx_forms();
    string_forms();
    return 0;
}

/* iopl(1) is accepted but grants nothing: the ports need level 3. */
static void ended_by_fault(int signal) {
    (void)signal;
    static const char text[] = "fault\n";
    if (write(1, text, sizeof text - 1) < 0) _exit(8);
    _exit(9);
}

static int iopl1(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    signal(SIGSEGV, ended_by_fault);
    printf("iopl %d\n", iopl(1));
    outb(0x44, 0x378);
    printf("reached\n");
    return 0;
}

/* A SIGSEGV that the kernel did not send for an instruction (si_code SI_USER, from kill) with
 * the program stopped right on an out instruction to a granted port: the signal is delivered as
 * the kill system call returns, before the out. It is the program's own and goes to its handler;
 * the out then runs (and faults, and reaches the board) by itself. */
static volatile sig_atomic_t handled = 0;
static void own_handler(int signal, siginfo_t* info, void* context) {
    (void)signal;
    (void)context;
    handled = info->si_code == SI_USER ? 1 : 2;
}

static int sikernel(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_sigaction = own_handler;
    a.sa_flags = SA_SIGINFO;
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    sigaction(SIGSEGV, &a, NULL);
    outb(0x66, 0x378);
    long rax = 62; /* kill */
    __asm__ volatile("syscall\n\toutb %%al, %%dx"
                     : "+a"(rax)
                     : "D"((long)getpid()), "S"((long)SIGSEGV), "d"((uint16_t)0x378)
                     : "rcx", "r11", "memory");
    printf("kill %ld\n", rax);
    printf("handled %d\n", (int)handled);
    return 0;
}

/* The board goes while the program runs: a read then finds no board and gives 255, as an
 * absent port does, and so does every read after it. */
static int gone(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    char socket[512];
    snprintf(socket, sizeof socket, "%s/trainer-panel/board", getenv("XDG_RUNTIME_DIR"));
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x42, 0x378);
    printf("before %d\n", inb(0x378));
    /* The test takes the board away once it holds the 0x42; the socket goes with it. */
    for (int waited = 0; access(socket, F_OK) == 0 && waited < 10000; ++waited) usleep(1000);
    printf("after %d\n", inb(0x378));
    printf("again %d\n", inb(0x379));
    return 0;
}

/* The same through ppdev: PPRDATA after the board has gone gives 255 and PPWDATA goes nowhere,
 * whichever way the request is served (the fast library, the agent, the supervisor). */
static int gone_ppdev(void) {
    setvbuf(stdout, NULL, _IONBF, 0);
    char socket[512];
    snprintf(socket, sizeof socket, "%s/trainer-panel/board", getenv("XDG_RUNTIME_DIR"));
    int fd = open("/dev/parport0", O_RDWR);
    printf("claim %d\n", ioctl(fd, PPCLAIM));
    unsigned char value = 0x42;
    ioctl(fd, PPWDATA, &value);
    value = 0;
    ioctl(fd, PPRDATA, &value);
    printf("before %d\n", value);
    for (int waited = 0; access(socket, F_OK) == 0 && waited < 10000; ++waited) usleep(1000);
    value = 0;
    int rc = ioctl(fd, PPRDATA, &value);
    printf("after %d\n", rc == 0 ? value : -1);
    value = 0x24;
    ioctl(fd, PPWDATA, &value);
    value = 0;
    rc = ioctl(fd, PPRSTATUS, &value);
    printf("again %d\n", rc == 0 ? value : -1);
    return 0;
}

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "";
    if (strcmp(what, "forms") == 0) return forms();
    if (strcmp(what, "forms16") == 0) {
        with32 = 0;
        return forms();
    }
    if (strcmp(what, "iopl1") == 0) return iopl1();
    if (strcmp(what, "sikernel") == 0) return sikernel();
    if (strcmp(what, "gone") == 0) return gone();
    if (strcmp(what, "gone-ppdev") == 0) return gone_ppdev();
    fprintf(stderr, "port_forms: say what to do\n");
    return 2;
}
