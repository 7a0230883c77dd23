// Log lines of the service: tag "displayoffload@2.0-service", each line prefixed with
// "[<file base name>:<line>] <function> > " so that a line leads back to its source.
#pragma once

#include <android/log.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

inline constexpr const char* kServiceLogTag = "displayoffload@2.0-service";

// The text after the last '/' of a source path.
constexpr const char* logFileName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation

#define DO_LOG(prio, fmt, ...)                                                                   \
    __android_log_print(prio, ::vendor::tiskra_brennimar::displayoffload::implementation::       \
                                  kServiceLogTag,                                                \
                        "[%s:%d] %s > " fmt,                                                     \
                        ::vendor::tiskra_brennimar::displayoffload::implementation::logFileName( \
                            __FILE__),                                                           \
                        __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define DO_LOGD(fmt, ...) DO_LOG(ANDROID_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DO_LOGI(fmt, ...) DO_LOG(ANDROID_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DO_LOGW(fmt, ...) DO_LOG(ANDROID_LOG_WARN, fmt __VA_OPT__(, ) __VA_ARGS__)
#define DO_LOGE(fmt, ...) DO_LOG(ANDROID_LOG_ERROR, fmt __VA_OPT__(, ) __VA_ARGS__)
