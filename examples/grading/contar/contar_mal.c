/* Mal: se queda uno corto (n < hasta en vez de n <= hasta). Cuenta en binario en los LED de
 * apaga los LED. Con inb/outb, como un programa de la clase. */
#include <stdio.h>
#include <sys/io.h>
#include <time.h>

#define DATA 0x378
#define CONTROL 0x37A

static void espera_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void) {
    if (ioperm(DATA, 3, 1) != 0) {
        perror("ioperm");
        return 1;
    }
    outb(0x2C, CONTROL); /* las líneas de datos como entradas: el DIP */
    int hasta = inb(DATA);
    outb(0x0C, CONTROL); /* y otra vez como salidas, a los LED */
    printf("cuento hasta %d\n", hasta);
    for (int n = 1; n < hasta; ++n) {
        outb(n, DATA);
        espera_ms(200);
    }
    outb(0, DATA);
    return 0;
}
