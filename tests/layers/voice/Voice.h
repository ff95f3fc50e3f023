#pragma once
// A header that includes only from below, as a layer's header should.
#include "core/Numbers.h"
