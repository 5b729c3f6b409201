/* A binary counter on the data lines D0-D7 through Linux's ppdev driver.
 *
 *   trainer-board-run ./ppdev_counter [COUNT [MILLISECONDS]]
 *
 * Counts from 0 to COUNT - 1 (default 256) on the eight data LEDs, one number every
 * MILLISECONDS (default 100). The same program drives a real board on /dev/parport0 when it is
 * run without trainer-board-run by a user in group lp. */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    long count = argc > 1 ? atol(argv[1]) : 256;
    long ms = argc > 2 ? atol(argv[2]) : 100;

    /* Open the port and claim it for this program alone. */
    int fd = open("/dev/parport0", O_RDWR);
    if (fd < 0) {
        perror("/dev/parport0");
        return 1;
    }
    if (ioctl(fd, PPEXCL) < 0 || ioctl(fd, PPCLAIM) < 0) {
        perror("PPCLAIM");
        return 1;
    }

    /* The data lines are outputs (forward direction). */
    int forward = 0;
    ioctl(fd, PPDATADIR, &forward);

    for (long n = 0; n < count; ++n) {
        unsigned char byte = (unsigned char)n; /* bit k lights LED Dk */
        ioctl(fd, PPWDATA, &byte);
        pause_ms(ms);
    }

    /* Release the port; the LEDs keep the last number. */
    ioctl(fd, PPRELEASE);
    close(fd);
    return 0;
}
