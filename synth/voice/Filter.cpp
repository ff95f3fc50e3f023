#include "synth/voice/Filter.h"

#include "synth/Numerics.h"
#include "synth/RateConstants.h"

namespace vantorelle {

namespace {

constexpr float kD = kDenormalOffset;

// One loop per output so the per-sample work carries no mode test.
template <int32_t kOutput>
void renderStateVariable(Filter& f, const float* in, float* out, int count) {
    const float freq = f.freq;
    const float damp = f.damp;
    const int32_t step = f.stride;
    float low = f.lowState;
    float band = f.bandState;
    for (int i = 0; i < count; ++i) {
        const float x = in[i * step];
        low = low + freq * band - kD;
        float high = (x + kD) - damp * band - low;
        band = band + freq * high;
        low = low + freq * band;
        high = (x + kD) - damp * band - low;
        band = band + freq * high;
        float y;
        if constexpr (kOutput == Filter::kLowPass) {
            y = low;
        } else if constexpr (kOutput == Filter::kBandPass) {
            y = band;
        } else if constexpr (kOutput == Filter::kHighPass) {
            y = high;
        } else if constexpr (kOutput == Filter::kNotch) {
            y = high + low;
        } else {
            y = high + band + low;
        }
        out[i * step] = y;
    }
    f.lowState = low;
    f.bandState = band;
}

template <bool kHighPass>
void renderLadder(Filter& f, const float* in, float* out, int count) {
    const float p = f.ladderP;
    const float k = f.ladderK;
    const float feedback = f.ladderFeedback;
    const int32_t step = f.stride;
    float s0 = f.stage0;
    float s1 = f.stage1;
    float s2 = f.stage2;
    float s3 = f.stage3;
    float s4 = f.stage4;
    for (int i = 0; i < count; ++i) {
        const float x = in[i * step];
        for (int pass = 0; pass < 2; ++pass) {
            const float t = (x + kD) - feedback * s4;
            const float y1 = p * (t + s0) + k * s1;
            const float y2 = p * (y1 + s1) + k * s2;
            const float y3 = p * (y2 + s2) + k * s3;
            float y4 = p * (y3 + s3) + k * s4;
            y4 = y4 - y4 * y4 * y4 / 6.0f - kD;
            s0 = x;
            s1 = y1;
            s2 = y2;
            s3 = y3;
            s4 = y4;
        }
        out[i * step] = kHighPass ? x - s4 : s4;
    }
    f.stage0 = s0;
    f.stage1 = s1;
    f.stage2 = s2;
    f.stage3 = s3;
    f.stage4 = s4;
}

}  // namespace

void Filter::init() {
    lowState = 0.0f;
    bandState = 0.0f;
    stage0 = stage1 = stage2 = stage3 = stage4 = 0.0f;
    stride = 1;
}

void Filter::setup(const float* p) {
    constexpr float kCutoffOctaves = 10.0f;  // cutoff 0 .. 128 spans 2^-10 .. 1
    constexpr int32_t kFirstLadderMode = 6;
    mode = toInt32(p[0]);
    const float cutoff = p[1];
    const float resonance = p[2];
    const float f = exp2Exact(kCutoffOctaves * (cutoff * (1.0f / 128.0f) - 1.0f)) * rates.rateScale;
    if (static_cast<int8_t>(mode) < kFirstLadderMode) {
        freq = f;
        damp = 1.0f - resonance * (1.0f / 128.0f);
    } else {
        const float fq = f * 0.25f;
        const float k1 = 1.0f - fq;
        ladderP = fq + 0.8f * fq * k1;
        ladderK = 1.0f - 2.0f * ladderP;
        ladderFeedback = 4.0f * (resonance * (1.0f / 128.0f)) *
                         (1.0f + 0.5f * k1 * (1.0f - k1 + 5.6f * (k1 * k1)));
    }
}

void Filter::render(const float* in, float* out, int count) {
    switch (mode & 7) {
        case kBypass:
            if (in != out) {
                for (int i = 0; i < count; ++i) out[i * stride] = in[i * stride];
            }
            break;
        case kLowPass:
            renderStateVariable<kLowPass>(*this, in, out, count);
            break;
        case kBandPass:
            renderStateVariable<kBandPass>(*this, in, out, count);
            break;
        case kHighPass:
            renderStateVariable<kHighPass>(*this, in, out, count);
            break;
        case kNotch:
            renderStateVariable<kNotch>(*this, in, out, count);
            break;
        case kPeak:
            renderStateVariable<kPeak>(*this, in, out, count);
            break;
        case kLadderLowPass:
            renderLadder<false>(*this, in, out, count);
            break;
        default:
            renderLadder<true>(*this, in, out, count);
            break;
    }
}

}  // namespace vantorelle
