// The watch-face tree during a flush: the clock-hand images, the walk from the root group
// through its sub-groups, plain images and the shared hand entry, and the two lookups every
// layout step uses (bound values and offload metrics).
#pragma once

#include <cstdint>
#include <string>

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

#include "lpd_meta.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// A client tree may name a group inside itself; the walk stops descending at this depth and
// after this many group visits, so such a tree costs a bounded amount of work.
constexpr int kMaxTreeDepth = 16;
constexpr int kMaxGroupVisits = 1024;

// The float of the first Primitive with `id` when `type` is 1; 0 otherwise, and 0 with a log
// line when that primitive holds another member.
float getPrimitiveValue(int id, V2_0::Type type);
// The target of the first OffloadMetric with `id`; empty (and logged) when there is none.
std::string getOffloadMetric(int id);

// Writes the hand images from `offset` on and returns the next free offset.
int lpd_prepare_hand_resources(int fd, int offset);
// Walks the tree from the virtual root (or the root id); false when the face has no root.
bool lpd_prepare_layout();
void traverseTranslationGroup(int id);
// Adds the hand of mRotationGroups[rgIndex], placed by mTranslationGroups[tgIndex], to the
// shared hands entry.
void lpd_prepare_hand_layout(lpd_composer_meta* meta, int tgIndex, int rgIndex);

// A sum of client positions as a slot coordinate, held at the int32 limits.
int32_t clampToInt32(int64_t v);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
