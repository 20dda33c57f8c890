/* A session: open with the identification check, read the revisions, close.
   Usage: session RESOURCE, such as TCPIP0::127.0.0.1::5025::SOCKET */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViChar driver[256], firmware[256], text[256];
    ViStatus status;

    if (argc != 2) {
        fprintf(stderr, "usage: session RESOURCE\n");
        return 2;
    }
    /* No reset: the instrument keeps its settings, state checking stays off. */
    status = kelox_init(argv[1], VI_TRUE, VI_FALSE, &vi);
    if (status < VI_SUCCESS) {
        kelox_error_message(VI_NULL, status, text);
        fprintf(stderr, "%s: %s\n", argv[1], text);
        return 1; /* vi is VI_NULL: nothing to close */
    }
    /* Checking on from here, as a reset at init would have switched it. */
    kelox_errorCheckState(vi, VI_TRUE);
    status = kelox_revision_query(vi, driver, firmware);
    if (status >= VI_SUCCESS) {
        printf("driver %s, firmware %s\n", driver, firmware);
    }
    kelox_close(vi);
    return status < VI_SUCCESS;
}
