// Progress display of pxconv on standard error, driven by the engine's
// report procedures.  Shown only when enabled (a terminal, no --quiet).
#pragma once

#include <stdint.h>

#include "pxdecode.h"

void progress_enable(bool on);
void progress_title(const char *title, PXHANDLE);
void progress_percent(uint32_t percent, PXHANDLE);
void progress_clear(PXHANDLE);
// Ends the current progress line so that other text can follow.
void progress_interrupt();
