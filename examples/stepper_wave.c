/* Stepper motor 1 in wave drive: its four coils, on D0-D3, energised one at a time.
 *
 *   trainer-board-run ./stepper_wave [STEPS [MILLISECONDS]]
 *
 * STEPS steps (default 48; negative turns the other way), one every MILLISECONDS (default 50),
 * through ppdev on /dev/parport0. The sequence coil 1, 2, 3, 4 (D0, D1, D2, D3) turns the motor
 * clockwise one step per coil. */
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
    long steps = argc > 1 ? atol(argv[1]) : 48;
    long ms = argc > 2 ? atol(argv[2]) : 50;

    int fd = open("/dev/parport0", O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) < 0) {
        perror("/dev/parport0");
        return 1;
    }
    int forward = 0;
    ioctl(fd, PPDATADIR, &forward);

    int coil = 0; /* 0-3: coil 1-4 on D0-D3 */
    long left = steps < 0 ? -steps : steps;
    for (long n = 0; n < left; ++n) {
        unsigned char byte = (unsigned char)(1u << coil); /* one coil on, the others off */
        ioctl(fd, PPWDATA, &byte);
        pause_ms(ms);
        coil = steps < 0 ? (coil + 3) % 4 : (coil + 1) % 4;
    }

    ioctl(fd, PPRELEASE);
    close(fd);
    return 0;
}
