/* A program built with a sanitizer (AddressSanitizer, LeakSanitizer, ThreadSanitizer,
 * UndefinedBehaviorSanitizer; by gcc and by clang), for the tests that run it under
 * trainer-board-run as it would run directly: threads, direct I/O and ppdev, and its status.
 *   sanitized run     ends with status 3
 *   sanitized leak    leaks a block, which LeakSanitizer (where built in) reports at the end
 * It prints what it saw as "name value" lines. */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

static void* worker(void* argument) {
    int* counter = argument;
    *counter += 1;
    return NULL;
}

static void* volatile kept;

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    const char* what = argc > 1 ? argv[1] : "";
    int counter = 0;
    pthread_t thread;
    pthread_create(&thread, NULL, worker, &counter);
    pthread_join(thread, NULL);
    printf("thread %d\n", counter);
    printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x5A, 0x378);
    printf("in %d\n", inb(0x378));
    int fd = open("/dev/parport0", O_RDWR);
    printf("claim %d\n", ioctl(fd, PPCLAIM));
    unsigned char value = 0x42;
    int rc = ioctl(fd, PPWDATA, &value);
    value = 0;
    rc = rc == 0 ? ioctl(fd, PPRDATA, &value) : rc;
    printf("ppdev %d %d\n", rc, value);
    if (strcmp(what, "leak") == 0) {
        kept = malloc(24);
        memset(kept, 1, 24);
        kept = NULL;
    }
    return 3;
}
