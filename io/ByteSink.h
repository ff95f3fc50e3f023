#pragma once
#include <cstddef>

namespace vantorelle {

// Where the bytes of a stream go (a file, a device, a pipe).
struct ByteSink {
    virtual bool write(const void* data, size_t size) = 0;

  protected:
    ~ByteSink() = default;
};

}  // namespace vantorelle
