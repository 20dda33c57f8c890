/*
 * kelox-demo: a bench session with one supply, through the public header only.
 *
 *   kelox-demo RESOURCE      e.g. TCPIP0::127.0.0.1::5025::SOCKET
 *
 * Opens the supply with identification check and reset, configures the
 * voltage and current windows and both protections, switches the output on,
 * sweeps the voltage while it prints what the supply measures, trips the
 * over-voltage protection on purpose, runs a short sequence, reads the
 * min/max record and the instrument's error, and closes. Any driver error
 * ends it with exit status 1 and the error's text.
 */
#define _POSIX_C_SOURCE 200809L

#include <kelox_32.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static ViSession session = VI_NULL;

/* Stops the demo on a driver error, with the error's text. */
static void check(ViStatus status, const char *what)
{
    ViChar text[256];
    if (status >= VI_SUCCESS) {
        return;
    }
    kelox_error_message(session, status, text);
    fprintf(stderr, "\nerror: %s: %s (0x%08lX)\n", what, text, (unsigned long)(ViUInt32)status);
    if (session != VI_NULL) {
        kelox_close(session);
    }
    exit(1);
}

static void pause_ms(long ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

static const char *const outputModes[] = {"OFF", "CV", "CC", "OL", "CP"};
static const char *const sequenceStates[] = {"RDY", "RUN", "HALT"};

static void heading(const char *title)
{
    printf("\n== %s\n", title);
}

static void identify(void)
{
    ViChar driver[256];
    ViChar firmware[256];
    check(kelox_revision_query(session, driver, firmware), "revision query");
    printf("driver %s, firmware %s\n", driver, firmware);
}

static void configure(void)
{
    heading("Configure");
    check(kelox_ConfigureVoltage(session, 2.0, 0.0, 30.0), "configure voltage");
    check(kelox_ConfigureCurrent(session, 2.0, 0.0, 5.0), "configure current");
    check(kelox_ConfigureOvervoltageProtection(session, VI_TRUE, 40.0, 0.05),
          "configure over-voltage protection");
    check(kelox_ConfigureOvercurrentProtection(session, VI_TRUE, 20.0, 0.05),
          "configure over-current protection");
    check(kelox_ConfigureMinMax(session, VI_TRUE, 0.0, 60.0, 0.0, 180.0), "configure min/max");
    check(kelox_resetMinMax(session), "reset min/max");
    printf("voltage window 0.0 to 30.0 V, current window 0.0 to 5.0 A, limit 2.0 A\n");
    printf("OVP 40.0 V, OCP 20.0 A, delays 0.05\n");
}

static void sweep(void)
{
    ViReal64 set;
    heading("Voltage sweep");
    check(kelox_ConfigureOutputState(session, VI_TRUE), "output on");
    printf("%8s %10s %10s %10s  %s\n", "set V", "meas V", "meas A", "meas W", "mode");
    for (set = 2.0; set <= 24.0 + 1e-9; set += 2.0) {
        ViReal64 volts, amps, watts;
        ViInt32 mode;
        check(kelox_SetVoltageValue(session, set), "set voltage");
        pause_ms(20);
        check(kelox_measOutVolt(session, &volts), "measure voltage");
        check(kelox_measOutCurr(session, &amps), "measure current");
        check(kelox_measOutPower(session, &watts), "measure power");
        check(kelox_GetOutputMode(session, &mode), "output mode");
        printf("%8.3f %10.3f %10.3f %10.1f  %s\n", set, volts, amps, watts,
               mode >= 0 && mode <= 4 ? outputModes[mode] : "?");
    }
}

static void tripProtection(void)
{
    ViBoolean ovp = VI_FALSE, ocp = VI_FALSE, output = VI_TRUE;
    int tries;
    heading("Over-voltage protection, tripped on purpose");
    check(kelox_SetVoltageValue(session, 12.0), "set voltage");
    pause_ms(20);
    printf("output at 12.0 V; lowering the OVP level to 8.0 V\n");
    check(kelox_SetOvervoltageProtectionValue(session, 8.0), "lower OVP level");
    for (tries = 0; tries < 50 && !ovp; ++tries) {
        pause_ms(20);
        check(kelox_actProtectionStatus(session, &ovp, &ocp), "protection status");
    }
    check(kelox_GetOutputState(session, &output), "output state");
    printf("OVP tripped: %s, OCP tripped: %s, output: %s\n", ovp ? "yes" : "no",
           ocp ? "yes" : "no", output ? "on" : "off");
    if (!ovp || output) {
        fprintf(stderr, "error: the protection did not trip\n");
        kelox_close(session);
        exit(1);
    }
    check(kelox_SetOvervoltageProtectionValue(session, 40.0), "restore OVP level");
    check(kelox_ConfigureOutputState(session, VI_TRUE), "output on again");
}

static void runSequence(void)
{
    static const ViReal64 volts[] = {5.0, 10.0, 15.0, 10.0, 5.0};
    const ViInt32 steps = 5;
    ViInt32 i, state = 1, number = 0, repetition = 0, step = 0;
    int polls;
    heading("Sequence");
    for (i = 0; i < steps; ++i) {
        check(kelox_ConfigureSeqStep(session, i + 1, volts[i], 2.0, 0.2, KELOX_SEQFUNC_NF),
              "store step");
    }
    check(kelox_ConfigureSeqSettings(session, 1, steps, 1, 0.2), "sequence settings");
    check(kelox_actSendSeqTrigger(session, KELOX_SEQTRIG_GO), "start sequence");
    printf("5 steps of 0.2 s, once\n");
    for (polls = 0; polls < 400; ++polls) {
        int filled, k;
        check(kelox_actSeqStatus(session, &state, &number, &repetition, &step), "sequence status");
        filled = state == 0 ? steps : (step < 0 ? 0 : (step > steps ? steps : step));
        printf("\r[");
        for (k = 0; k < steps * 4; ++k) {
            putchar(k < filled * 4 ? '#' : '.');
        }
        printf("] step %ld/%ld %-4s", (long)step, (long)steps,
               state >= 0 && state <= 2 ? sequenceStates[state] : "?");
        fflush(stdout);
        if (state == 0 && polls > 0) {
            break;
        }
        pause_ms(50);
    }
    printf("\n");
    if (state != 0) {
        fprintf(stderr, "error: the sequence did not finish\n");
        kelox_close(session);
        exit(1);
    }
}

static void readMinMax(void)
{
    ViReal64 umin, umax, imin, imax;
    heading("Min/max record");
    check(kelox_fetchMinMax(session, &umin, &umax, &imin, &imax), "fetch min/max");
    printf("voltage %.3f to %.3f V, current %.3f to %.3f A\n", umin, umax, imin, imax);
}

int main(int argc, char **argv)
{
    ViInt32 errorNumber = -1;
    ViChar unused[256];
    if (argc != 2) {
        fprintf(stderr, "usage: %s RESOURCE\n", argv[0]);
        return 2;
    }
    printf("Opening %s\n", argv[1]);
    check(kelox_init(argv[1], VI_TRUE, VI_TRUE, &session), "open");
    identify();
    configure();
    sweep();
    tripProtection();
    runSequence();
    readMinMax();

    heading("Instrument error");
    check(kelox_error_query(session, &errorNumber, unused), "error query");
    printf("error number %ld%s\n", (long)errorNumber, errorNumber == 0 ? " (none)" : "");

    check(kelox_ConfigureOutputState(session, VI_FALSE), "output off");
    check(kelox_close(session), "close");
    printf("\nDone.\n");
    return 0;
}
