/* A three-step sequence: store the steps, set the run, start it and wait
   until it is ready again. Usage: sequencer RESOURCE */
#define _POSIX_C_SOURCE 200809L

#include <kelox_32.h>

#include <stdio.h>
#include <time.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViInt32 state = 1, storage = 0;
    ViStatus status;
    int polls = 0;
    struct timespec pause = {0, 50000000L}; /* 50 ms between polls */

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    /* Step memory, volts, amperes, seconds, function. */
    status = kelox_ConfigureSeqStep(vi, 1, 5.0, 1.0, 0.1, KELOX_SEQFUNC_NF);
    if (status >= VI_SUCCESS) status = kelox_ConfigureSeqStep(vi, 2, 10.0, 1.0, 0.1, KELOX_SEQFUNC_RU);
    if (status >= VI_SUCCESS) status = kelox_ConfigureSeqStep(vi, 3, 0.0, 1.0, 0.1, KELOX_SEQFUNC_NF);
    /* Steps 1 to 3, no repetition, 0.1 s for an empty step. */
    if (status >= VI_SUCCESS) status = kelox_ConfigureSeqSettings(vi, 1, 3, 0, 0.1);
    if (status >= VI_SUCCESS) status = kelox_actSendSeqTrigger(vi, KELOX_SEQTRIG_START);
    /* Only the run state and the storage number are wanted; the rest may be NULL. */
    while (status >= VI_SUCCESS && state != 0 && polls++ < 100) {
        status = kelox_actSeqStatus(vi, &state, &storage, VI_NULL, VI_NULL);
        if (status >= VI_SUCCESS && state != 0) {
            printf("running step %ld\n", (long)storage);
            nanosleep(&pause, NULL);
        }
    }
    kelox_close(vi);
    return status < VI_SUCCESS || state != 0;
}
