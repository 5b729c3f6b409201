/* A program for trainer-board-check's tests that does what its arguments say, in order:
 *   d=N       write N to LPT1's data register       c=N     write N to its control register
 *   ms=N      sleep N milliseconds                   say=T   print the line T
 *   read      read a line from stdin, print "got T"   exit=N  end with status N
 *   dip       read the DIP switch (data lines in), show it on the data lines
 *   status    read the status register, show it on the data lines
 *   steps=N   turn motor 1 N steps (wave drive, 2 ms a step; negative: left)
 *   hang      sleep for ever                         fork    leave children that sleep for ever
 *   flood     write changing data for ever           spew    write to stdout for ever
 *   open=P    try to open file P, print "abierto" or "no abierto"
 *   net=PORT  try to connect to 127.0.0.1:PORT, print "conectado" or "sin red"
 *   unix=P    try to connect to the Unix socket P, print "conectado" or "sin conexión"
 *   tag=T     nothing: marks the process (and its children) for the test to find
 * Every argument that is not one of these is ignored. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define DATA 0x378
#define CONTROL 0x37A

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (ioperm(DATA, 3, 1) != 0) {
        perror("ioperm");
        return 120;
    }
    int position = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strncmp(a, "d=", 2) == 0) {
            outb((unsigned char)atoi(a + 2), DATA);
        } else if (strncmp(a, "c=", 2) == 0) {
            outb((unsigned char)atoi(a + 2), CONTROL);
        } else if (strncmp(a, "ms=", 3) == 0) {
            sleep_ms(atol(a + 3));
        } else if (strncmp(a, "say=", 4) == 0) {
            printf("%s\n", a + 4);
        } else if (strcmp(a, "read") == 0) {
            char line[256];
            if (fgets(line, sizeof line, stdin) != NULL) {
                line[strcspn(line, "\n")] = 0;
                printf("got %s\n", line);
            }
        } else if (strncmp(a, "exit=", 5) == 0) {
            return atoi(a + 5);
        } else if (strcmp(a, "dip") == 0) {
            outb(0x2C, CONTROL);
            int dip = inb(DATA);
            outb(0x0C, CONTROL);
            outb((unsigned char)dip, DATA);
        } else if (strcmp(a, "status") == 0) {
            outb(inb(DATA + 1), DATA);
        } else if (strncmp(a, "steps=", 6) == 0) {
            const int n = atoi(a + 6);
            for (int k = 0; k < abs(n); ++k) {
                position = (position + (n > 0 ? 1 : 3)) % 4;
                outb((unsigned char)(1 << position), DATA);
                sleep_ms(2);
            }
        } else if (strcmp(a, "hang") == 0) {
            for (;;) pause();
        } else if (strcmp(a, "fork") == 0) {
            for (int k = 0; k < 3; ++k) {
                if (fork() == 0) {
                    if (k == 2) {
                        setsid();
                        if (fork() != 0) _exit(0); /* a grandchild in a session of its own */
                    }
                    for (;;) pause();
                }
            }
        } else if (strcmp(a, "flood") == 0) {
            for (unsigned v = 0;; ++v) outb((unsigned char)v, DATA);
        } else if (strcmp(a, "spew") == 0) {
            static char block[65536];
            memset(block, 'x', sizeof block);
            for (;;) {
                if (write(1, block, sizeof block) < 0) return 3;
            }
        } else if (strncmp(a, "open=", 5) == 0) {
            const int fd = open(a + 5, O_RDONLY);
            printf("%s\n", fd >= 0 ? "abierto" : "no abierto");
        } else if (strncmp(a, "unix=", 5) == 0) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un to = {0};
            to.sun_family = AF_UNIX;
            strncpy(to.sun_path, a + 5, sizeof to.sun_path - 1);
            const int ok = fd >= 0 && connect(fd, (struct sockaddr*)&to, sizeof to) == 0;
            printf("%s\n", ok ? "conectado" : "sin conexión");
        } else if (strncmp(a, "net=", 4) == 0) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in to = {0};
            to.sin_family = AF_INET;
            to.sin_port = htons((unsigned short)atoi(a + 4));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const int ok = fd >= 0 && connect(fd, (struct sockaddr*)&to, sizeof to) == 0;
            printf("%s\n", ok ? "conectado" : "sin red");
        }
    }
    return 0;
}
