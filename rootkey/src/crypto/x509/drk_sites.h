// The manufacturing sites that second-generation DRK UIDs name: a 3-character site code with
// the country and the beginning of the locality that the certificate's subject must carry.
#pragma once

struct DrkSite {
    const char* code;      // 3 characters, UID field 2
    const char* country;   // 2 letters, the beginning of the subject's C
    const char* locality;  // up to 5 characters, the beginning of the subject's L
};

#define RK_DRK_SITE_COUNT 15u
extern const DrkSite kDrkSites[RK_DRK_SITE_COUNT];
