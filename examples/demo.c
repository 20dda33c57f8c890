/*
 * kelox-demo: a bench session with one supply, through the public header only.
 *
 *   kelox-demo RESOURCE      e.g. TCPIP0::127.0.0.1::5025::SOCKET
 *                                 ASRL/dev/ttyUSB0::INSTR
 *
 * Opens the supply with identification check and reset, configures the
 * voltage and current windows and both protections, switches the output on,
 * sweeps the voltage while it prints what the supply measures, trips the
 * over-voltage protection on purpose, runs a short sequence while it records
 * min/max, shows an instrument-side refusal and its error number, and
 * closes. Any driver error ends it with exit status 1 and the error's text.
 */
#define _POSIX_C_SOURCE 200809L

#include <kelox_32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The bench plan. The supply's limit window sits well inside its range, so
   the refusal at the end is the window's, not the range's. */
#define WINDOW_LOW_V 0.0
#define WINDOW_HIGH_V 30.0
#define WINDOW_LOW_A 0.0
#define WINDOW_HIGH_A 5.0
#define CURRENT_LIMIT_A 2.0
#define OVP_LEVEL_V 40.0
#define OCP_LEVEL_A 20.0
#define PROTECTION_DELAY 0.05
#define SWEEP_STEP_V 2.5
#define SWEEP_STEPS 10
#define TRIP_AT_V 12.0
#define TRIP_OVP_LEVEL_V 8.0
#define SEQUENCE_STEP_TIME 0.2
#define REFUSED_V 45.0

static ViSession session = VI_NULL;

/* Leaves the supply safe: output off (whatever that answers), session closed. */
static void quit(void)
{
    if (session != VI_NULL) {
        kelox_ConfigureOutputState(session, VI_FALSE);
        kelox_close(session);
        session = VI_NULL;
    }
    exit(1);
}

/* Stops the demo on a driver error, with the error's text. */
static void check(ViStatus status, const char *what)
{
    ViChar text[256];
    if (status >= VI_SUCCESS) {
        return;
    }
    kelox_error_message(session, status, text);
    fflush(stdout); /* what was printed so far comes before the error */
    fprintf(stderr, "\nerror: %s: %s (0x%08lX)\n", what, text, (unsigned long)(ViUInt32)status);
    quit();
}

/* Stops the demo when the supply does not do what was asked. */
static void expect(int ok, const char *what)
{
    if (!ok) {
        fflush(stdout);
        fprintf(stderr, "\nerror: %s\n", what);
        quit();
    }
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

static const char *outputModeName(ViInt32 mode)
{
    return mode >= 0 && mode <= 4 ? outputModes[mode] : "?";
}

static void heading(const char *title)
{
    printf("\n== %s\n", title);
}

/* The identification line without its header word and line ending. */
static void readIdentity(char *text, size_t size)
{
    ViChar reply[256];
    ViInt32 got = 0;
    char *value;
    check(kelox_writeInstrData(session, "*IDN?"), "identification query");
    check(kelox_readInstrData(session, (ViInt32)sizeof reply - 1, reply, &got), "identification reply");
    reply[got] = '\0';
    reply[strcspn(reply, "\r\n")] = '\0';
    value = strchr(reply, ' ');
    snprintf(text, size, "%s", value != NULL ? value + 1 : reply);
}

static void identify(void)
{
    ViChar driver[256];
    ViChar firmware[256];
    ViChar unused[256];
    char identity[256];
    ViInt16 selfTest = -1;
    readIdentity(identity, sizeof identity);
    check(kelox_revision_query(session, driver, firmware), "revision query");
    check(kelox_self_test(session, &selfTest, unused), "self-test");
    printf("  %-12s %s\n", "instrument", identity);
    printf("  %-12s %s\n", "firmware", firmware);
    printf("  %-12s %s\n", "driver", driver);
    printf("  %-12s %d%s\n", "self-test", selfTest, selfTest == 0 ? " (passed)" : " (FAILED)");
    expect(selfTest == 0, "the self-test failed");
}

/* Configures, then prints what the supply now holds: every get asks it. */
static void configure(void)
{
    ViReal64 volts, voltsLow, voltsHigh, amps, ampsLow, ampsHigh;
    ViReal64 ovpLevel, ovpDelay, ocpLevel, ocpDelay;
    ViBoolean ovpOn, ocpOn;
    heading("Configure");
    check(kelox_ConfigureVoltage(session, SWEEP_STEP_V, WINDOW_LOW_V, WINDOW_HIGH_V),
          "configure voltage");
    check(kelox_ConfigureCurrent(session, CURRENT_LIMIT_A, WINDOW_LOW_A, WINDOW_HIGH_A),
          "configure current");
    check(kelox_ConfigureOvervoltageProtection(session, VI_TRUE, OVP_LEVEL_V, PROTECTION_DELAY),
          "configure over-voltage protection");
    check(kelox_ConfigureOvercurrentProtection(session, VI_TRUE, OCP_LEVEL_A, PROTECTION_DELAY),
          "configure over-current protection");

    check(kelox_GetVoltageValue(session, &volts), "read voltage");
    check(kelox_GetVoltageLimitValue(session, KELOX_MIN, &voltsLow), "read voltage window");
    check(kelox_GetVoltageLimitValue(session, KELOX_MAX, &voltsHigh), "read voltage window");
    check(kelox_GetCurrentValue(session, &amps), "read current");
    check(kelox_GetCurrentLimitValue(session, KELOX_MIN, &ampsLow), "read current window");
    check(kelox_GetCurrentLimitValue(session, KELOX_MAX, &ampsHigh), "read current window");
    check(kelox_GetOvervoltageProtectionState(session, &ovpOn), "read OVP state");
    check(kelox_GetOvervoltageProtectionValue(session, &ovpLevel), "read OVP level");
    check(kelox_GetOvervoltageProtectionDelay(session, &ovpDelay), "read OVP delay");
    check(kelox_GetOvercurrentProtectionState(session, &ocpOn), "read OCP state");
    check(kelox_GetOvercurrentProtectionValue(session, &ocpLevel), "read OCP level");
    check(kelox_GetOvercurrentProtectionDelay(session, &ocpDelay), "read OCP delay");

    printf("  %-12s %7.3f V   window %7.3f to %7.3f V\n", "voltage", volts, voltsLow, voltsHigh);
    printf("  %-12s %7.3f A   window %7.3f to %7.3f A\n", "current", amps, ampsLow, ampsHigh);
    printf("  %-12s %7.3f V   delay %.3f, %s\n", "OVP", ovpLevel, ovpDelay, ovpOn ? "on" : "off");
    printf("  %-12s %7.3f A   delay %.3f, %s\n", "OCP", ocpLevel, ocpDelay, ocpOn ? "on" : "off");
}

/* Past the current limit the load draws no more: the supply goes from CV to CC. */
static void sweep(void)
{
    int i;
    heading("Output on: voltage sweep into the load");
    check(kelox_ConfigureOutputState(session, VI_TRUE), "output on");
    printf("  %8s  %8s  %8s  %8s  %s\n", "set V", "meas V", "meas A", "meas W", "mode");
    for (i = 1; i <= SWEEP_STEPS; ++i) {
        const ViReal64 set = i * SWEEP_STEP_V;
        ViReal64 volts, amps, watts;
        ViInt32 mode;
        check(kelox_SetVoltageValue(session, set), "set voltage");
        pause_ms(20); /* let the output settle before it is measured */
        check(kelox_measOutVolt(session, &volts), "measure voltage");
        check(kelox_measOutCurr(session, &amps), "measure current");
        check(kelox_measOutPower(session, &watts), "measure power");
        check(kelox_GetOutputMode(session, &mode), "output mode");
        printf("  %8.3f  %8.3f  %8.3f  %8.1f  %s\n", set, volts, amps, watts, outputModeName(mode));
    }
}

static void tripProtection(void)
{
    ViBoolean ovp = VI_FALSE, ocp = VI_FALSE, output = VI_TRUE;
    ViInt32 mode = -1;
    int polls;
    heading("Over-voltage protection, tripped on purpose");
    check(kelox_SetVoltageValue(session, TRIP_AT_V), "set voltage");
    check(kelox_SetOvervoltageProtectionValue(session, TRIP_OVP_LEVEL_V), "lower OVP level");
    printf("  output at %.3f V, OVP level lowered to %.3f V\n", TRIP_AT_V, TRIP_OVP_LEVEL_V);
    /* The trip comes after the protection delay; wait for it, bounded. */
    for (polls = 0; polls < 250 && !ovp; ++polls) {
        pause_ms(20);
        check(kelox_actProtectionStatus(session, &ovp, &ocp), "protection status");
    }
    check(kelox_GetOutputState(session, &output), "output state");
    check(kelox_GetOutputMode(session, &mode), "output mode");
    printf("  %-12s OVP %s, OCP %s\n", "protection", ovp ? "TRIPPED" : "not tripped",
           ocp ? "TRIPPED" : "not tripped");
    printf("  %-12s %s (mode %s)\n", "output", output ? "on" : "off", outputModeName(mode));
    expect(ovp && !output, "the over-voltage protection did not trip");

    check(kelox_SetOvervoltageProtectionValue(session, OVP_LEVEL_V), "restore OVP level");
    check(kelox_ConfigureOutputState(session, VI_TRUE), "output on again");
    check(kelox_actProtectionStatus(session, &ovp, &ocp), "protection status");
    printf("  OVP level back to %.3f V, output on again: OVP %s\n", OVP_LEVEL_V,
           ovp ? "still tripped" : "re-armed");
    expect(!ovp, "the over-voltage protection did not re-arm");
}

/* One progress line: the steps finished fill the bar; the step running, the
   state and the output voltage follow it. */
static void showProgress(int tty, ViInt32 state, ViInt32 current, ViInt32 total, ViReal64 volts)
{
    const int width = 20;
    const ViInt32 finished = state == 0 ? total : current - 1;
    const int filled = total > 0 && finished > 0 ? (int)(finished * width / total) : 0;
    int k;
    printf(tty ? "\r  [" : "  [");
    for (k = 0; k < width; ++k) {
        putchar(k < filled ? '#' : '.');
    }
    printf("] step %ld/%ld  %-4s  %7.3f V", (long)current, (long)total,
           state >= 0 && state <= 2 ? sequenceStates[state] : "?", volts);
    printf(tty ? "" : "\n");
    fflush(stdout);
}

static void runSequence(void)
{
    static const ViReal64 stepVolts[] = {5.0, 10.0, 15.0, 10.0, 5.0};
    const ViInt32 steps = (ViInt32)(sizeof stepVolts / sizeof stepVolts[0]);
    const int tty = isatty(STDOUT_FILENO);
    ViInt32 i, state = 1, number = 0, pass = 0, position = 0, shown = -1;
    ViReal64 volts = 0.0, lowest = stepVolts[0], highest = stepVolts[0];
    ViReal64 umin, umax, imin, imax;
    int polls;

    heading("Sequence, with min/max recording");
    for (i = 0; i < steps; ++i) {
        check(kelox_ConfigureSeqStep(session, i + 1, stepVolts[i], CURRENT_LIMIT_A,
                                     SEQUENCE_STEP_TIME, KELOX_SEQFUNC_NF),
              "store step");
        lowest = stepVolts[i] < lowest ? stepVolts[i] : lowest;
        highest = stepVolts[i] > highest ? stepVolts[i] : highest;
    }
    check(kelox_ConfigureSeqSettings(session, 1, steps, 0, SEQUENCE_STEP_TIME), "sequence settings");
    printf("  %ld steps of %.3f s, %.0f to %.0f V, run once\n", (long)steps, SEQUENCE_STEP_TIME,
           lowest, highest);

    /* Start the record at the sequence's first level, so it holds the run alone. */
    check(kelox_SetVoltageValue(session, stepVolts[0]), "set voltage");
    check(kelox_SetMinMaxState(session, VI_TRUE), "min/max on");
    check(kelox_resetMinMax(session), "reset min/max");

    check(kelox_actSendSeqTrigger(session, KELOX_SEQTRIG_GO), "start sequence");
    /* A bounded wait: 30 s is far beyond the run's length. */
    for (polls = 0; polls < 600; ++polls) {
        ViInt32 current;
        check(kelox_actSeqStatus(session, &state, &number, &pass, &position), "sequence status");
        check(kelox_measOutVolt(session, &volts), "measure voltage");
        /* Passes after the first continue the count; a finished run shows its last step. */
        current = state == 0 ? steps : (pass - 1) * steps + position;
        /* A terminal redraws the line; a log gets one line per step. */
        if (tty || current != shown || state == 0) {
            showProgress(tty, state, current, steps, volts);
            shown = current;
        }
        if (state == 0) {
            break;
        }
        pause_ms(50);
    }
    if (tty) {
        printf("\n");
    }
    expect(state == 0, "the sequence did not finish");

    check(kelox_fetchMinMax(session, &umin, &umax, &imin, &imax), "fetch min/max");
    printf("  %-12s voltage %7.3f to %7.3f V\n", "min/max", umin, umax);
    printf("  %-12s current %7.3f to %7.3f A\n", "", imin, imax);
}

/* Asks for a voltage outside the window: the supply refuses it and says why. */
static void refusal(void)
{
    ViChar text[256];
    ViInt32 errorNumber = -1;
    ViChar unused[256];
    ViStatus status;
    heading("Instrument error");
    status = kelox_SetVoltageValue(session, REFUSED_V);
    if (status != KELOX_ERROR_INSTRUMENT_ERROR) {
        check(status, "set voltage outside the window");
    }
    kelox_error_message(session, status, text);
    printf("  %-12s %.3f V, above the %.3f V window\n", "asked for", REFUSED_V, WINDOW_HIGH_V);
    if (status == KELOX_ERROR_INSTRUMENT_ERROR) {
        printf("  %-12s %s (0x%08lX)\n", "refused", text, (unsigned long)(ViUInt32)status);
    } else {
        printf("  %-12s taken\n", "not refused");
    }
    check(kelox_error_query(session, &errorNumber, unused), "error query");
    printf("  %-12s %ld\n", "error number", (long)errorNumber);
    check(kelox_error_query(session, &errorNumber, unused), "error query");
    printf("  %-12s %ld%s\n", "then", (long)errorNumber, errorNumber == 0 ? " (none)" : "");
    expect(status == KELOX_ERROR_INSTRUMENT_ERROR, "the supply took a voltage outside its window");
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s RESOURCE\n", argv[0]);
        return 2;
    }
    printf("Opening %s (identification check, reset)\n", argv[1]);
    check(kelox_init(argv[1], VI_TRUE, VI_TRUE, &session), "open");
    identify();
    configure();
    sweep();
    tripProtection();
    runSequence();
    refusal();

    check(kelox_ConfigureOutputState(session, VI_FALSE), "output off");
    check(kelox_close(session), "close");
    session = VI_NULL;
    printf("\nOutput off, session closed.\n");
    return 0;
}
