/* Status registers, a setup memory, raw I/O and the self-test.
   Usage: utility RESOURCE */
#include <kelox_32.h>

#include <stdio.h>

int main(int argc, char *argv[])
{
    ViSession vi = VI_NULL;
    ViInt32 condition = 0, count = 0;
    ViInt16 selfTest = -1;
    ViChar reply[256];
    ViStatus status;

    if (argc != 2 || kelox_init(argv[1], VI_TRUE, VI_TRUE, &vi) < VI_SUCCESS) {
        return 1;
    }
    /* Enable the protection trips (16 OVP, 8 OCP) in register A. */
    status = kelox_SetStatusRegister(vi, KELOX_REG_A, 0x18);
    if (status >= VI_SUCCESS) status = kelox_getStatusRegister(vi, KELOX_REG_A_COND, &condition);
    if (status >= VI_SUCCESS) status = kelox_SaveSetup(vi, 1);
    if (status >= VI_SUCCESS) status = kelox_RecallSetup(vi, 1);
    if (status >= VI_SUCCESS) status = kelox_self_test(vi, &selfTest, VI_NULL);
    /* Raw I/O: no event-status check, no terminator added to the bytes read. */
    if (status >= VI_SUCCESS) status = kelox_writeInstrData(vi, "*IDN?");
    if (status >= VI_SUCCESS) status = kelox_readInstrData(vi, sizeof reply - 1, reply, &count);
    if (status >= VI_SUCCESS) {
        reply[count] = '\0';
        printf("condition A 0x%02lX, self-test %d, %s", (unsigned long)condition, selfTest, reply);
    }
    kelox_close(vi);
    return status < VI_SUCCESS;
}
