/*
 * Draws a one-line progress bar on standard error, redrawn in place after a carriage return;
 * g_lineOpen records that a bar is showing so that an interrupt erases it only once.
 */
#include "progress.h"

#include <stdio.h>

#include <string>

namespace {

bool g_enabled = false;
bool g_lineOpen = false;
std::string g_title;

void draw(uint32_t percent) {
    constexpr int kBarWidth = 30;
    if (percent > 100)
        percent = 100;
    // At 50 percent, 50 * 30 / 100 gives 15 filled cells.
    int filled = (int)(percent * kBarWidth / 100);
    // Takes the first `filled` marks from a thirty-mark string and pads the rest of the bar with
    // spaces.
    fprintf(stderr, "\r%-28.28s [%.*s%*s] %3u%%", g_title.c_str(), filled, "##############################",
            kBarWidth - filled, "", percent);
    fflush(stderr);
    g_lineOpen = true;
}

} // namespace

void progress_enable(bool on) { g_enabled = on; }

void progress_title(const char *title, PXHANDLE) {
    g_title = title ? title : "";
    if (g_enabled)
        draw(0);
}

void progress_percent(uint32_t percent, PXHANDLE) {
    if (g_enabled)
        draw(percent);
}

void progress_clear(PXHANDLE) { progress_interrupt(); }

void progress_interrupt() {
    if (g_lineOpen) {
        // Returns to column zero and clears to the end of the line.
        fputs("\r\033[K", stderr);
        fflush(stderr);
        g_lineOpen = false;
    }
}
