/* Statuses: a range the driver refuses, a line the instrument refuses, and
   the instrument's error number behind it. Usage: status RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViChar text[256];
    ViInt32 number = 0;
    ViStatus range, refused;

    if (argc != 2) {
        fprintf(stderr, "usage: status RESOURCE\n");
        return 2;
    }
    /* With reset, state checking is on: the instrument's refusals show. */
    if (kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    /* 99 V is outside the range: refused by the driver, nothing sent. */
    range = kelox_SetVoltageValue(vi, 99.0);
    kelox_error_message(vi, range, text);
    printf("99 V: %s\n", text);

    /* 20 V is inside the range but above a 10 V window: the instrument refuses it. */
    kelox_ConfigureVoltage(vi, 5.0, 0.0, 10.0);
    refused = kelox_SetVoltageValue(vi, 20.0);
    if (refused == KELOX_ERROR_INSTRUMENT_ERROR) {
        kelox_error_query(vi, &number, VI_NULL);
        printf("20 V: instrument error %ld\n", (long)number); /* 202 */
    }
    kelox_close(vi);
    return range == VI_ERROR_PARAMETER2 && number == 202 ? 0 : 1;
}
