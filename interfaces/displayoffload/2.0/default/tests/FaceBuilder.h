// Registers watch-face resources with a service one call each, the way a client builds a
// face: bound primitives and metrics get fresh ids from 1000 up.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>

namespace displayoffload_test {

namespace V2_0 = ::vendor::tiskra_brennimar::displayoffload::V2_0;
using Pairs = std::vector<std::pair<std::string, std::string>>;

class FaceBuilder {
public:
    explicit FaceBuilder(V2_0::IDisplayOffload& service) : client_(service) {}

    // A float primitive with a fresh id, as a binding to it.
    V2_0::BindableValue at(float v);
    // An offload metric with a fresh id; its id.
    uint32_t metric(const std::string& target);
    // A translation group; a zero offset stays unbound.
    void group(uint32_t id, std::vector<uint32_t> contents, float x = 0, float y = 0);
    // A w x h bitmap drawable of counting points from `first` (default: the id).
    void image(uint32_t id, int32_t w, int32_t h, uint32_t first = 0);
    // A rotation group turning bitmap `bitmapId` about (px, py) by the angle source `source`.
    void hand(uint32_t id, uint32_t bitmapId, float px, float py, const std::string& source);
    // A sheet of ten 2 x 2 glyphs ('0' to '9'), drawn `glyphWidth` apart.
    void sheet(uint32_t id, uint16_t glyphWidth, uint32_t first = 0x01020304);
    // A sprite string with one glyph per metric target.
    void spriteString(uint32_t id, const std::vector<std::string>& targets, uint32_t sheetId);
    void custom(uint32_t id, const Pairs& pairs);

private:
    V2_0::IDisplayOffload& client_;
    uint32_t nextId_ = 1000;
};

}  // namespace displayoffload_test
