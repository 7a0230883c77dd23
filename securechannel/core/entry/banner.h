// securechannel: the build banner printed when a session opens.
#pragma once

constexpr int BANNER_KIND_TA = 1;

void banner_print(int kind);
