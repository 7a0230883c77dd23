// Setting types the recording stages exchange: recording mode, microphone location and the
// microphone-use result of the blocking detector.
#pragma once

typedef int Tessalune_RecMode_T;
typedef int Tessalune_MicLocation_T;
typedef int Tessalune_UseMic_Info_T;
