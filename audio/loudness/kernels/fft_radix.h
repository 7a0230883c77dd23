// The butterflies of the transform, written once over a lane type V so that the portable
// kernels (one value per lane) and the vector kernels (eight lanes) share their arithmetic.
//
// V provides: T (a lane of values), Tw (a prepared twiddle), add/sub/neg (32-bit wrap-around),
// cmul(br, bi, w, tr, ti) = the Q31 rounding complex product t = w*b, and
// rq_c(br, bi, rc, ic) = the rounding products of both parts by 1/sqrt(2).
#pragma once

namespace audio_kernels __attribute__((visibility("hidden"))) {

template <class V>
struct Radix {
    using T = typename V::T;
    using Tw = typename V::Tw;

    // a <- a + t, b <- a - t
    static inline void finish(T& ar, T& ai, T& br, T& bi, T tr, T ti) {
        br = V::sub(ar, tr);
        bi = V::sub(ai, ti);
        ar = V::add(ar, tr);
        ai = V::add(ai, ti);
    }
    static inline void twiddled(T& ar, T& ai, T& br, T& bi, const Tw& w) {
        T tr, ti;
        V::cmul(br, bi, w, tr, ti);
        finish(ar, ai, br, bi, tr, ti);
    }
    // The exact twiddles of layers 0..2: 1, -i, (1-i)/sqrt(2), (-1-i)/sqrt(2).
    static inline void one(T& ar, T& ai, T& br, T& bi) { finish(ar, ai, br, bi, br, bi); }
    static inline void minus_i(T& ar, T& ai, T& br, T& bi) {
        finish(ar, ai, br, bi, bi, V::neg(br));
    }
    static inline void eighth(T& ar, T& ai, T& br, T& bi) {
        T rc, ic;
        V::rq_c(br, bi, rc, ic);
        finish(ar, ai, br, bi, V::add(rc, ic), V::sub(ic, rc));
    }
    static inline void three_eighths(T& ar, T& ai, T& br, T& bi) {
        T rc, ic;
        V::rq_c(br, bi, rc, ic);
        finish(ar, ai, br, bi, V::sub(ic, rc), V::sub(V::neg(rc), ic));
    }

    // Layers 0..2 over eight points (rows of one column).
    static inline void first_three_layers(T* r, T* i) {
        one(r[0], i[0], r[4], i[4]);
        one(r[1], i[1], r[5], i[5]);
        one(r[2], i[2], r[6], i[6]);
        one(r[3], i[3], r[7], i[7]);
        one(r[0], i[0], r[2], i[2]);
        one(r[1], i[1], r[3], i[3]);
        minus_i(r[4], i[4], r[6], i[6]);
        minus_i(r[5], i[5], r[7], i[7]);
        one(r[0], i[0], r[1], i[1]);
        minus_i(r[2], i[2], r[3], i[3]);
        eighth(r[4], i[4], r[5], i[5]);
        three_eighths(r[6], i[6], r[7], i[7]);
    }

    // Three table layers over eight points: twiddle a for the first, b[0..1] for the second
    // and c[0..3] for the third.
    static inline void three_layers(T* r, T* i, const Tw& a, const Tw* b, const Tw* c) {
        twiddled(r[0], i[0], r[4], i[4], a);
        twiddled(r[1], i[1], r[5], i[5], a);
        twiddled(r[2], i[2], r[6], i[6], a);
        twiddled(r[3], i[3], r[7], i[7], a);
        twiddled(r[0], i[0], r[2], i[2], b[0]);
        twiddled(r[1], i[1], r[3], i[3], b[0]);
        twiddled(r[4], i[4], r[6], i[6], b[1]);
        twiddled(r[5], i[5], r[7], i[7], b[1]);
        twiddled(r[0], i[0], r[1], i[1], c[0]);
        twiddled(r[2], i[2], r[3], i[3], c[1]);
        twiddled(r[4], i[4], r[5], i[5], c[2]);
        twiddled(r[6], i[6], r[7], i[7], c[3]);
    }

    // The last two layers over four points: (0,2), (1,3) with a, then (0,1) with b, (2,3) with c.
    static inline void last_two_layers(T* r, T* i, const Tw& a, const Tw& b, const Tw& c) {
        twiddled(r[0], i[0], r[2], i[2], a);
        twiddled(r[1], i[1], r[3], i[3], a);
        twiddled(r[0], i[0], r[1], i[1], b);
        twiddled(r[2], i[2], r[3], i[3], c);
    }
};

}  // namespace audio_kernels
