#include "synth/effects/Compressor.h"

namespace vantorelle {

void Compressor::init() { modeValue = 2; }
void Compressor::setup(const float*) {}
void Compressor::render(float*, int, float*) {}

}  // namespace vantorelle
