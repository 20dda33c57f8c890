/* Measurements and the min/max record, with the output on at 5 V.
   Usage: measure RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViReal64 volts = 0.0, amperes = 0.0, watts = 0.0, umin = 0.0, umax = 0.0;
    ViStatus status;

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    status = kelox_ConfigureVoltage(vi, 5.0, 0.0, 60.0);
    if (status >= VI_SUCCESS) status = kelox_ConfigureCurrent(vi, 1.0, 0.0, 180.0);
    /* Thresholds (V, V, A, A) for the signal outputs, then capture on. */
    if (status >= VI_SUCCESS) status = kelox_ConfigureMinMax(vi, VI_TRUE, 1.0, 20.0, 0.0, 10.0);
    if (status >= VI_SUCCESS) status = kelox_resetMinMax(vi);
    if (status >= VI_SUCCESS) status = kelox_ConfigureOutputState(vi, VI_TRUE);
    if (status >= VI_SUCCESS) status = kelox_measOutVolt(vi, &volts);
    if (status >= VI_SUCCESS) status = kelox_measOutCurr(vi, &amperes);
    if (status >= VI_SUCCESS) status = kelox_measOutPower(vi, &watts);
    /* A NULL output is not asked for: here the voltage extremes only. */
    if (status >= VI_SUCCESS) status = kelox_fetchMinMax(vi, &umin, &umax, VI_NULL, VI_NULL);
    if (status >= VI_SUCCESS) {
        printf("%.3f V, %.3f A, %.3f W; U from %.3f to %.3f V\n", volts, amperes, watts, umin,
               umax);
    }
    kelox_ConfigureOutputState(vi, VI_FALSE);
    kelox_close(vi);
    return status < VI_SUCCESS;
}
