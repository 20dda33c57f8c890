/* Both protections: level, delay, state; then which one has tripped.
   Usage: protection RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViBoolean ovp = VI_FALSE, ocp = VI_FALSE;
    ViReal64 level = 0.0;
    ViStatus status;

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    status = kelox_ConfigureOvervoltageProtection(vi, VI_TRUE, 40.0, 0.05);
    if (status >= VI_SUCCESS) status = kelox_ConfigureOvercurrentProtection(vi, VI_TRUE, 20.0, 0.05);
    if (status >= VI_SUCCESS) status = kelox_GetOvervoltageProtectionValue(vi, &level);
    /* Either output of the trip status may be NULL. */
    if (status >= VI_SUCCESS) status = kelox_actProtectionStatus(vi, &ovp, &ocp);
    if (status >= VI_SUCCESS) {
        printf("OVP at %.1f V; tripped: OVP %s, OCP %s\n", level, ovp ? "yes" : "no",
               ocp ? "yes" : "no");
    }
    kelox_close(vi);
    return status < VI_SUCCESS;
}
