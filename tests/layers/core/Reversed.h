#pragma once
// The fault the layer check exists for: a lower layer including a higher one.
#include "voice/Voice.h"
