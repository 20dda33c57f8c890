/* The public header in strict C89, as the oldest C compilers a user may have
   see it. Built with -std=c89 -pedantic-errors -Werror; never linked. */
#include <kelox_32.h>
#include <kelox_32.h> /* a second inclusion must be harmless */

/* Taking addresses checks the prototypes against the documented types. */
typedef ViStatus(_VI_FUNC *MessageFn)(ViSession, ViStatus, ViChar[]);
typedef ViStatus(_VI_FUNC *InitFn)(ViConstRsrc, ViBoolean, ViBoolean, ViPSession);

MessageFn kelox_c89_message = kelox_error_message;
InitFn kelox_c89_init = kelox_init;
long kelox_c89_codes[] = {VI_ERROR_PARAMETER2, KELOX_ERROR_INSTRUMENT_ERROR,
                          KELOX_WARNING_SMALL_BUFFER, KELOX_TRIGGER_SEQ};
