// File helpers. Paths are device paths ("/data/vendor/...") and resolve through the platform
// path layer at the point where a file is opened.
#pragma once

extern "C" {

int file_exists(const char* path);  // 1 when the path can be stat'ed
int LalFileCopy(const char* src, const char* dst);  // 1 on success
// Deletes every entry of `folder` (which ends with "/"); see file_util.cc for long names.
void LalRemoveFolderFiles(const char* folder);

}  // extern "C"
