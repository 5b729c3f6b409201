/* "Knight rider": one lit LED running back and forth on D0-D7, by direct I/O with inb/outb.
 *
 *   trainer-board-run ./knight_rider [SWEEPS [MILLISECONDS]]
 *
 * Each sweep runs the light from D0 to D7 and back (default 10 sweeps, 60 ms a step). On a real
 * PC the program needs root (or CAP_SYS_RAWIO) for ioperm; under trainer-board-run it does not. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>
#include <time.h>

#define BASE 0x378 /* LPT1: data register; the control register is BASE + 2 */

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    long sweeps = argc > 1 ? atol(argv[1]) : 10;
    long ms = argc > 2 ? atol(argv[2]) : 60;

    /* Ask for the three registers of LPT1. */
    if (ioperm(BASE, 3, 1) != 0) {
        perror("ioperm");
        return 1;
    }
    /* Control register &H0B: data lines out, C0-C3 low. */
    outb(0x0B, BASE + 2);

    for (long s = 0; s < sweeps; ++s) {
        for (int line = 0; line < 8; ++line) { /* D0 ... D7 */
            outb((unsigned char)(1u << line), BASE);
            pause_ms(ms);
        }
        for (int line = 6; line > 0; --line) { /* D6 ... D1, and round again */
            outb((unsigned char)(1u << line), BASE);
            pause_ms(ms);
        }
    }
    outb(0, BASE); /* all LEDs off */
    return 0;
}
