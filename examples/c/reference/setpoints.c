/* Set points and windows: 12 V in a 0 to 30 V window, 1.5 A in 0 to 5 A, read
   back from the instrument. Usage: setpoints RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViReal64 volts = 0.0, high = 0.0, amperes = 0.0;
    ViStatus status;

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    /* The composites order their lines so that they succeed from any start. */
    status = kelox_ConfigureVoltage(vi, 12.0, 0.0, 30.0);
    if (status >= VI_SUCCESS) status = kelox_ConfigureCurrent(vi, 1.5, 0.0, 5.0);
    if (status >= VI_SUCCESS) status = kelox_GetVoltageValue(vi, &volts);
    if (status >= VI_SUCCESS) status = kelox_GetVoltageLimitValue(vi, KELOX_MAX, &high);
    if (status >= VI_SUCCESS) status = kelox_GetCurrentValue(vi, &amperes);
    if (status >= VI_SUCCESS) {
        printf("%.3f V (window up to %.3f V), %.3f A\n", volts, high, amperes);
    }
    kelox_close(vi);
    return status < VI_SUCCESS;
}
