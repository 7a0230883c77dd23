// The 32 analysis bands of the hiss reduction over bins 0..255 of a 512-point spectrum, with
// their averaging scales and suppression weights.
#pragma once

#include <array>
#include <cstdint>

namespace tessalune::hiss {

struct Band {
    int16_t first;
    int16_t last;
};

// Two bins per band at the bottom, widening to 32 at the top.
inline constexpr std::array<Band, 32> kBandBins = {{
    {0, 1},     {2, 3},     {4, 5},     {6, 7},     {8, 9},     {10, 11},   {12, 13},   {14, 15},
    {16, 17},   {18, 19},   {20, 21},   {22, 23},   {24, 25},   {26, 28},   {29, 31},   {32, 35},
    {36, 39},   {40, 44},   {45, 50},   {51, 57},   {58, 65},   {66, 74},   {75, 84},   {85, 95},
    {96, 107},  {108, 123}, {124, 139}, {140, 155}, {156, 171}, {172, 191}, {192, 223}, {224, 255},
}};

// Averaging scale per band: flag 1 shifts right by the value; flag 0 multiplies by the value
// as a Q31 fraction (1 / band width).
inline constexpr std::array<std::array<int32_t, 2>, 32> ch_tbl_sh_ans = {{
    {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1},
    {1, 1}, {1, 1}, {0, 715827883}, {0, 715827883}, {1, 2}, {1, 2}, {0, 429496730}, {0, 357913941},
    {0, 306783379}, {1, 3}, {0, 238609294}, {0, 214748365}, {0, 195225786}, {0, 178956971},
    {1, 4}, {1, 4}, {1, 4}, {1, 4}, {0, 107374182}, {1, 5}, {1, 5},
}};

// Weight of the a-priori ratio per band: low bands are suppressed hardest.
inline constexpr std::array<float, 32> ratiotmp = {
    0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f,
    0.3f, 0.4f, 0.4f, 0.5f, 0.5f, 0.6f, 0.6f, 0.7f, 0.7f, 0.8f, 0.8f, 0.9f, 0.9f, 1.0f, 1.0f, 1.0f,
};

}  // namespace tessalune::hiss
