#pragma once
// The phonemizer of the song compiler's executables: libespeak-ng, with the data found when
// the program was built. Only those executables link it (tools/songc/CMakeLists.txt).
#include "tools/songc/Lyrics.h"

namespace vantorelle::songc {

// The one instance: eSpeak NG keeps its state in the process. It is initialised on first use,
// from the data directory named at build time, or ESPEAK_DATA_PATH if that is set, so that no
// espeak-ng-data in the user's home changes the result.
Phonemizer& espeakPhonemizer();

}  // namespace vantorelle::songc
