/*
 * Rewrites one terminal line after a carriage return, skipping updates that leave the tenth of a
 * percent unchanged.
 */
#include "tools/render/ProgressBar.h"

#include <string>

namespace vantorelle {

void ProgressBar::update(float fraction) {
    // Written as a negation so that NaN also becomes 0.
    if (!(fraction >= 0.0f)) fraction = 0.0f;
    if (fraction > 1.0f) fraction = 1.0f;
    const int permille = static_cast<int>(fraction * 1000.0f);
    if (permille == lastPermille_) return;
    lastPermille_ = permille;
    const int filled = permille * width_ / 1000;
    std::string bar(filled, '#');
    bar.append(width_ - filled, '-');
    std::fprintf(out_, "\r[%s] %5.1f%%", bar.c_str(), permille / 10.0);
    std::fflush(out_);
}

// Resets the state, so the bar can be used again.
void ProgressBar::finish() {
    if (lastPermille_ >= 0) std::fputc('\n', out_);
    lastPermille_ = -1;
}

}  // namespace vantorelle
