/* A libieee1284 program: finds the ports, opens LPT1 (exclusively when asked), claims it, writes
 * the data lines and reads the status lines back, as a program for a real port would.
 *   ieee1284_user [excl]
 * It prints "name value" lines. */
#include <ieee1284.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    const int flags = argc > 1 && strcmp(argv[1], "excl") == 0 ? F1284_EXCL : 0;
    struct parport_list list;
    if (ieee1284_find_ports(&list, 0) != E1284_OK) return 1;
    printf("ports %d\n", list.portc);
    for (int i = 0; i < list.portc; ++i)
        printf("port%d %s %lu %s\n", i, list.portv[i]->name, list.portv[i]->base_addr,
               list.portv[i]->filename ? list.portv[i]->filename : "-");
    struct parport* lpt1 = NULL;
    for (int i = 0; i < list.portc; ++i)
        if (list.portv[i]->base_addr == 888) lpt1 = list.portv[i];
    if (lpt1 == NULL) return 1;
    int capabilities = 0;
    printf("open %d\n", ieee1284_open(lpt1, flags, &capabilities));
    printf("claim %d\n", ieee1284_claim(lpt1));
    ieee1284_write_data(lpt1, 0xC3);
    printf("status %d\n", ieee1284_read_status(lpt1));
    ieee1284_release(lpt1);
    printf("close %d\n", ieee1284_close(lpt1));
    ieee1284_free_ports(&list);
    return 0;
}
