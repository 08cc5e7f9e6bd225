/* An outside C program: opens a session, prints the model, closes. Usage: halyard_probe HOST PORT */
#include <halyard/halyard.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    /* Stays NULL if vna_open hands back no device, which the failure branch tests before it asks
       for an error text. */
    vna_device *device = NULL;
    vna_device_limits limits;
    vna_device_info info;
    const vna_error_t opened = vna_open(&device, &limits, &info, argv[1], (uint16_t)atoi(argv[2]));
    if (opened != VNA_OK) {
        fprintf(stderr, "vna_open failed (%d): %s\n", (int)opened, device ? vna_get_last_error(device) : "");
        return 1;
    }
    printf("model=%s serial=%s points=%u open=%d\n", info.model, info.serial, (unsigned)limits.max_points,
           vna_is_session_open(device) ? 1 : 0);
    /* The exit status is 0 only when both open and close succeed, 1 when either fails and 2 for a
       wrong argument count. */
    return vna_close(device) == VNA_OK ? 0 : 1;
}
