#include "FC_Basic.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>

void FC_LOG(const char* message) {
    __android_log_print(ANDROID_LOG_ERROR, "FDTCF", " v%d, %s", kFC_Version, message);
}

void FC_LOGF(const char* format, ...) {
    char message[512];  // the longest line (the event record dump) needs under 200
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    FC_LOG(message);
}
