/* Lee un número de pasos y gira el motor 1 (D0-D3) esos pasos a la derecha en paso simple,
 * 200 ms por paso; a la izquierda si el interruptor 1 del DIP de 5 vías está encendido. Por ppdev.
 */
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static void espera_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(void) {
    int fd = open("/dev/parport0", O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) < 0) {
        perror("/dev/parport0");
        return 1;
    }
    unsigned char status = 0;
    ioctl(fd, PPRSTATUS, &status);
    int izquierda = (status & 0x80) == 0; /* BUSY, invertido: interruptor 1 encendido */
    int pasos = 0;
    printf("pasos? ");
    fflush(stdout);
    if (scanf("%d", &pasos) != 1) return 2;
    const unsigned char bobinas[4] = {2, 4, 8, 1}; /* el rotor empieza frente a la bobina 1 */
    for (int n = 0; n < pasos; ++n) {
        int k = izquierda ? 3 - n % 4 : n % 4;
        unsigned char d = bobinas[k];
        ioctl(fd, PPWDATA, &d);
        espera_ms(200);
    }
    unsigned char apagado = 0;
    ioctl(fd, PPWDATA, &apagado);
    printf("listo\n");
    ioctl(fd, PPRELEASE);
    close(fd);
    return 0;
}
