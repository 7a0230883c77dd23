/*
 * Turns the client's resource lists, held in the shared service state, into image bytes in driver
 * memory and the layer and resource entries of mComposerMeta. The hand pass writes the hand images
 * and notes their layer types by bitmap index in mBitmapResourceTypes. The layout walk then goes
 * down from the root group, writes plain images at mLpdOffset and copies the noted types into the
 * slots of the hands entry, so the hand pass has to run first. Strings go on to the font layout
 * with the custom resource that precedes them in their group.
 */
#include "WatchFaceTree.h"

#include "Flush.h"
#include "ImageWriter.h"
#include "ServiceLog.h"
#include "ServiceState.h"
#include "TextLayers.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

// Index of the first element of `list` with `id`, or -1.
template <typename T>
int findById(const std::vector<T>& list, uint32_t id) {
    // With duplicate ids the lowest index wins; callers test for -1 before they index with the
    // result.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id) return static_cast<int>(i);
    return -1;
}

// Layer type of a hand by its angle source; `hours` and `minutes` count the hands of each
// kind that already have a layer in this flush. 0 for any other source.
lpd_rsc_type handLayerType(const std::string& source, int& hours, int& minutes) {
    // The counter is read before it goes up: the first hour hand sees 0 and gets
    // LPD_RSC_HOUR_HAND_1, the second and later ones get LPD_RSC_HOUR_HAND_2. Both hour sources
    // share one counter.
    if (source == "time.hour12.deg" || source == "time.hour24.deg")
        return hours++ == 0 ? LPD_RSC_HOUR_HAND_1 : LPD_RSC_HOUR_HAND_2;
    if (source == "time.min.deg") return minutes++ == 0 ? LPD_RSC_MIN_HAND_1 : LPD_RSC_MIN_HAND_2;
    if (source == "time.sec.deg") return LPD_RSC_SEC_HAND;
    return 0;
}

void set_image_resource_and_layout(int tgIndex, int bdIndex) {
    DO_LOGD("tgIndex(%d), bgIndex(%d)", tgIndex, bdIndex);
    const BitmapDrawable& drawable = mBitmapDrawables[bdIndex];
    const TranslationGroup& group = mTranslationGroups[tgIndex];
    if (drawable.id == kSystemIconDrawableId) {
        DO_LOGD("skip system icon here..");
        return;
    }
    if (bdIndex == mBackgroundIndex) {
        DO_LOGD("skip bg here..");
        return;
    }
    if (mImageCount >= 3) {
        DO_LOGD("no more 2 image");
        return;
    }
    // The count goes up ahead of the checks below, so an image they leave out still uses a turn
    // and the next one is typed LPD_RSC_IMAGE_MORE.
    const bool first = mImageCount++ == 0;
    const lpd_rsc_type type = first ? LPD_RSC_IMAGE_FIRST : LPD_RSC_IMAGE_MORE;
    if (mComposerMeta.layerCount >= LPD_LAYER_LIMIT) {
        DO_LOGW("not available more than %d", mComposerMeta.layerCount);
        return;
    }
    // Kept in 64 bits until the sign is tested; a negative size cast to uint32_t would be recorded
    // as a huge layer.
    const int64_t size = ImageWriter::imageBytes(drawable.bitmap.width, drawable.bitmap.height);
    if (size < 0) {
        DO_LOGE("image id(%u) of %d x %d left out", drawable.id, drawable.bitmap.width, drawable.bitmap.height);
        return;
    }
    // The layer records mLpdOffset as the start of its image, so it is appended before fillBitmap
    // moves that offset on.
    lpdAppendLayer(mComposerMeta, type, drawable.bitmap.width, drawable.bitmap.height, static_cast<uint32_t>(size),
                   static_cast<uint32_t>(mLpdOffset));
    mLpdOffset = ImageWriter::fillBitmap(mLpdFd, mLpdOffset, static_cast<int>(size), drawable);
    if (mComposerMeta.resourceCount >= LPD_RESOURCE_LIMIT) {
        DO_LOGW("not available more than %d", mComposerMeta.resourceCount);
        return;
    }
    lpd_resource& resource = lpdAppendResource(mComposerMeta, LPD_KIND_IMAGE, mRotationType, type);
    resource.slots[0] = {boundValue(group.offsetX), boundValue(group.offsetY)};
}

// The visit count is shared by the whole walk because the depth limit alone is not enough: a group
// that names itself twice doubles the visits at each level, 65535 over 16 levels.
void walkGroup(uint32_t id, int depth, int& visits) {
    if (depth >= kMaxTreeDepth || visits >= kMaxGroupVisits) {
        DO_LOGW("tree deeper than %d levels or above %d groups at id(%d), left out", kMaxTreeDepth,
                kMaxGroupVisits, id);
        return;
    }
    // Unlike findById, this takes every group with the id, not just the first; empty ones are
    // passed over without counting as a visit.
    for (size_t tg = 0; tg < mTranslationGroups.size(); ++tg) {
        if (mTranslationGroups[tg].id != id || mTranslationGroups[tg].contents.size() == 0) continue;
        ++visits;
        const int tgIndex = static_cast<int>(tg);
        // Starts anew for each group and is not handed down to nested ones. In the contents
        // {settings A, string, settings B, string} the first string gets A and the second B.
        int crIndex = -1;
        for (uint32_t child : mTranslationGroups[tg].contents) {
            const TranslationGroup& group = mTranslationGroups[tg];
            // The order of the lookups decides what an id means when several lists contain it:
            // bitmap first, then custom resource, then sub-group.
            if (const int bd = findById(mBitmapDrawables, child); bd >= 0) {
                set_image_resource_and_layout(tgIndex, bd);
            } else if (const int cr = findById(mCustomResources, child); cr >= 0) {
                crIndex = cr;
            } else if (const int sub = findById(mTranslationGroups, child); sub >= 0) {
                const TranslationGroup& subGroup = mTranslationGroups[sub];
                // The 0 is for the log line only. The lookups below test the size again, or an
                // empty sub-group would match a resource whose id is 0.
                const uint32_t first = subGroup.contents.size() > 0 ? subGroup.contents[0] : 0;
                DO_LOGD("tgIndex(%d) contents: %d, mRotationGroups.size(): %d", sub, first,
                        static_cast<int>(mRotationGroups.size()));
                const int rg = subGroup.contents.size() > 0 ? findById(mRotationGroups, first) : -1;
                if (rg >= 0) {
                    // The sub-group's own offset places the hand; offsets of the groups above it
                    // are not added. Its remaining children are not walked.
                    lpd_prepare_hand_layout(&mComposerMeta, sub, rg);
                    continue;
                }
                DO_LOGD("first contents : %d , mSpriteStringDrawables.size : %d", first,
                        static_cast<int>(mSpriteStringDrawables.size()));
                const int sr = subGroup.contents.size() > 0 ? findById(mSpriteStringDrawables, first) : -1;
                if (sr >= 0) {
                    lpd_prepare_font_layout(&mComposerMeta, sub, sr, crIndex);
                    continue;
                }
                DO_LOGI("current id: %d, contents size : %d, tgIndex(%d), rgIndex(%d), srIndex(%d)", child,
                        static_cast<int>(subGroup.contents.size()), sub, rg, sr);
                walkGroup(child, depth + 1, visits);
            } else if (boundValue(group.offsetX) == 0 && boundValue(group.offsetY) == 0) {
                // A leaf hand or string is placed only by an unmoved group; a moved one has to
                // wrap it in a sub-group of its own.
                if (const int rg = findById(mRotationGroups, child); rg >= 0)
                    lpd_prepare_hand_layout(&mComposerMeta, tgIndex, rg);
                else if (const int sr = findById(mSpriteStringDrawables, child); sr >= 0)
                    lpd_prepare_font_layout(&mComposerMeta, tgIndex, sr, crIndex);
            }
        }
    }
}

}  // namespace

int32_t clampToInt32(int64_t v) {
    // Both ends are tested before the cast, which would otherwise wrap: 2147483647 + 10 gives
    // 2147483647 here, not a large negative coordinate.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

float getPrimitiveValue(int id, V2_0::Type type) {
    if (static_cast<int>(type) != 1) return 0.0f;
    const int index = findById(mPrimitives, static_cast<uint32_t>(id));
    if (index < 0) return 0.0f;
    const auto& value = mPrimitives[index].value;
    // Reading another member as the float would abort the service; such a binding is unbound.
    if (static_cast<int>(value.getDiscriminator()) != 0) {
        DO_LOGW("primitive id(%d) holds no float, taken as 0", id);
        return 0.0f;
    }
    // Returned as stored, so NaN and infinities pass through; code that makes an integer of it has
    // to handle them first.
    return value.floatVal();
}

std::string getOffloadMetric(int id) {
    const int index = findById(mOffloadMetrics, static_cast<uint32_t>(id));
    if (index < 0) {
        DO_LOGE("no offload metric for id=%d", id);
        return {};
    }
    // A metric with an empty target looks the same to the caller as a missing one, but leaves no
    // log line.
    return mOffloadMetrics[index].target;
}

// Goes from the last rotation group to the first, so of two hour hands the one later in the list
// becomes LPD_RSC_HOUR_HAND_1. A hand that is left out does not move the offset.
int lpd_prepare_hand_resources(int fd, int offset) {
    DO_LOGD("lpd_prepare_hand_resources: total(%d)", static_cast<int>(mRotationGroups.size()));
    int hours = 0;
    int minutes = 0;
    for (int g = static_cast<int>(mRotationGroups.size()) - 1; g >= 0; --g) {
        const RotationGroup& group = mRotationGroups[g];
        if (group.contents.size() == 0) {
            DO_LOGW("rotation group id(%d) has no hand", group.id);
            continue;
        }
        const uint32_t bitmapId = group.contents[0];
        DO_LOGD("lpd_prepare_hand_resources: bitmapId(%d)", bitmapId);
        for (size_t i = 0; i < mBitmapDrawables.size(); ++i) {
            const BitmapDrawable& drawable = mBitmapDrawables[i];
            if (drawable.id != bitmapId) continue;
            const int32_t w = drawable.bitmap.width;
            const int32_t h = drawable.bitmap.height;
            const int32_t pivotX = boundValue(group.pivotX);
            const int32_t pivotY = boundValue(group.pivotY);
            const std::string source = getOffloadMetric(group.angleDeg.value);
            if (source.empty()) continue;
            DO_LOGD("lpd_prepare_hand_resources: %d x %d, %d, %d, %s", w, h, pivotX, pivotY, source.c_str());
            if (mComposerMeta.layerCount >= LPD_LAYER_LIMIT) {
                DO_LOGW("not available more than %d", mComposerMeta.layerCount);
                // Leaves only the loop over the drawables; the groups still to come reach the same
                // limit and add nothing either.
                break;
            }
            const int64_t size = ImageWriter::imageBytes(w, h);
            if (size < 0) {
                DO_LOGE("hand id(%u) of %d x %d left out", drawable.id, w, h);
                continue;
            }
            // Asked for only after the limit and size checks, since the call counts the hand: an
            // image rejected above must not use up the first hour or minute type.
            const lpd_rsc_type type = handLayerType(source, hours, minutes);
            if (type == 0) {
                DO_LOGW("pivot or invalid binding %s", source.c_str());
                continue;
            }
            // lpd_prepare_hand_layout finds the bitmap by its index and copies this type into the
            // hand's slot.
            mBitmapResourceTypes[i] = type;
            lpd_layer& layer = lpdAppendLayer(mComposerMeta, type, w, h, static_cast<uint32_t>(size),
                                              static_cast<uint32_t>(offset));
            // The pivot keeps its bit pattern in the unsigned field, so -5 is stored as
            // 4294967291.
            layer.param0 = static_cast<uint32_t>(pivotX);
            layer.param1 = static_cast<uint32_t>(pivotY);
            offset = ImageWriter::fillBitmap(fd, offset, static_cast<int>(size), drawable);
        }
    }
    return offset;
}

void traverseTranslationGroup(int id) {
    // Each call starts with a fresh visit budget, so one costly child of the virtual root does not
    // use up that of its siblings.
    int visits = 0;
    walkGroup(static_cast<uint32_t>(id), 0, visits);
}

bool lpd_prepare_layout() {
    // Searched from the end, so the virtual root added last is the one used, and the function
    // returns after it.
    for (int i = static_cast<int>(mTranslationGroups.size()) - 1; i >= 0; --i) {
        if (mTranslationGroups[i].id != kVirtualRootId) continue;
        // Copied: the walk reads the list, and the root's children are read after it.
        const std::vector<uint32_t> children(mTranslationGroups[i].contents.begin(),
                                             mTranslationGroups[i].contents.end());
        for (uint32_t child : children) {
            if (child == kSystemIconGroupId) continue;
            // Only translation groups are followed; an image or hand listed directly under the
            // virtual root is not laid out.
            if (findById(mTranslationGroups, child) >= 0) traverseTranslationGroup(static_cast<int>(child));
        }
        return true;
    }
    if (mRootResourceId == 0) return false;
    traverseTranslationGroup(mRootResourceId);
    return true;
}

void lpd_prepare_hand_layout(lpd_composer_meta* meta, int tgIndex, int rgIndex) {
    uint32_t r = meta->resourceCount;
    if (r >= LPD_RESOURCE_LIMIT) {
        DO_LOGW("not available more than %d", r);
        return;
    }
    // Hands join the last entry only while it is a hands entry. The sequence hand, hand, image,
    // hand gives three entries: both first hands in entry 0, the image in 1 and the last hand in
    // 2.
    const bool isNew = !(r > 0 && meta->resources[r - 1].kind == LPD_KIND_HANDS);
    if (!isNew) --r;
    DO_LOGD("layout(%d)", r);
    lpd_resource& entry = meta->resources[r];
    const RotationGroup& hand = mRotationGroups[rgIndex];
    const TranslationGroup& group = mTranslationGroups[tgIndex];
    const int bd = hand.contents.size() > 0 ? findById(mBitmapDrawables, hand.contents[0]) : -1;
    if (bd < 0) {
        DO_LOGE("no hand resource");
        return;
    }
    // A slot is free while its type is 0. A new entry may still hold old values, so its slots are
    // not scanned and the hand goes into slot 0.
    int slot = 0;
    while (slot < LPD_MAX_SLOTS && entry.slotTypes[slot] != 0 && !isNew) ++slot;
    if (slot == LPD_MAX_SLOTS) {
        // Every slot holds a hand already; overwriting the first would lose it.
        DO_LOGW("hands entry full, hand id(%d) left out", hand.id);
        return;
    }
    // Cleared only now, after the early returns; slot types left from earlier use would look taken
    // to the next hand.
    if (isNew) entry = {};
    entry.kind = LPD_KIND_HANDS;
    entry.active = 1;
    entry.rotation = mRotationType;
    entry.value0 = entry.value1 = entry.value2 = 0;
    // The slot holds the pivot's place on the screen: a group offset of 200 and a pivot of 27 give
    // 227. The sum is made in 64 bits so that it cannot overflow before the clamp.
    entry.slots[slot] = {clampToInt32(int64_t{boundValue(group.offsetX)} + boundValue(hand.pivotX)),
                         clampToInt32(int64_t{boundValue(group.offsetY)} + boundValue(hand.pivotY))};
    entry.slotTypes[slot] = mBitmapResourceTypes[bd];
    // Counted last, so that a hand given up above leaves no half-filled entry behind.
    if (isNew) ++meta->resourceCount;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
