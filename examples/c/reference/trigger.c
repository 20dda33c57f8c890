/* Trigger inputs, signal outputs and the analog interface, read back.
   Usage: trigger RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViInt32 mode1 = 0, mode2 = 0, uext = 0, iext = 0;
    ViStatus status;

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    /* Input 1 switches the output; input 2 is unused. */
    status = kelox_ConfigureTriggerMode(vi, KELOX_TRIGGER_OUT, KELOX_TRIGGER_OFF);
    /* Signal 1 follows the output, 2 the mode, 3 goes high below the U_LO threshold. */
    if (status >= VI_SUCCESS)
        status = kelox_ConfigureSignalFunction(vi, KELOX_SIGNAL_OUT, KELOX_SIGNAL_MODE,
                                               KELOX_SIGNAL_ULOW);
    /* Sset off, then both analog inputs off. */
    if (status >= VI_SUCCESS)
        status = kelox_ConfigureSignalOutputState(vi, KELOX_ANALOG_OFF, KELOX_ANALOG_OFF, VI_FALSE);
    if (status >= VI_SUCCESS) status = kelox_GetTriggerMode(vi, &mode1, &mode2);
    if (status >= VI_SUCCESS) status = kelox_GetAnalogInterfaceState(vi, &uext, &iext);
    if (status >= VI_SUCCESS) {
        printf("trigger modes %ld, %ld; analog inputs %ld, %ld\n", (long)mode1, (long)mode2,
               (long)uext, (long)iext);
    }
    kelox_close(vi);
    return status < VI_SUCCESS;
}
