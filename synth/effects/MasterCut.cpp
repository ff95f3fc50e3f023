#include "synth/effects/MasterCut.h"

namespace vantorelle {

void MasterCut::setup(float, float) {}
void MasterCut::process(float*, int) {}

}  // namespace vantorelle
