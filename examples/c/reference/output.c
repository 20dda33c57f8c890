/* The output and the front panel: display fields, filter, output on, what
   limits it, output off. Usage: output RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    static const char *const modes[] = {"off", "CV", "CC", "overload", "CP"};
    ViSession vi = VI_NULL;
    ViInt32 mode = 0;
    ViStatus status;

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    status = kelox_SetDisplayFunction(vi, KELOX_DISPLAY_UOUT, KELOX_DISPLAY_IOUT);
    if (status >= VI_SUCCESS) status = kelox_SetMeasurementFilter(vi, KELOX_FILTER_50MS);
    if (status >= VI_SUCCESS) status = kelox_ConfigureVoltage(vi, 5.0, 0.0, 60.0);
    if (status >= VI_SUCCESS) status = kelox_ConfigureCurrent(vi, 1.0, 0.0, 180.0);
    if (status >= VI_SUCCESS) status = kelox_ConfigureOutputState(vi, VI_TRUE);
    if (status >= VI_SUCCESS) status = kelox_GetOutputMode(vi, &mode);
    if (status >= VI_SUCCESS) {
        printf("output on, %s\n", modes[mode]); /* mode is 0 to 4 on success */
    }
    kelox_ConfigureOutputState(vi, VI_FALSE); /* off whatever happened */
    kelox_close(vi);
    return status < VI_SUCCESS;
}
