#pragma once
// A leaf header of the layer check's fixture (tests/layers.cmake).
inline constexpr int kFixtureNumber = 1;
