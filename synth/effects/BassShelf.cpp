#include "synth/effects/BassShelf.h"

namespace vantorelle {

void BassShelf::setup(float) {}
void BassShelf::process(float*, int) {}

}  // namespace vantorelle
