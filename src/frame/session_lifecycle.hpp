// The two internal steps of kelox_init.
#pragma once

#include <kelox_32.h>

// Switches state checking on and writes the driver revision into the record.
ViStatus kelox_applyInitDefaults(ViSession vi) noexcept;
// Releases the record, closes the instrument session and then rmSession,
// sets *instrSession to VI_NULL and returns status.
ViStatus kelox_abortInit(ViSession rmSession, ViSession* instrSession, ViStatus status) noexcept;
