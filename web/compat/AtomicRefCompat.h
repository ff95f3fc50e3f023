#pragma once
// Included before every source of the WebAssembly build. Emscripten's C++ library has no
// std::atomic_ref yet; the engine's render bookkeeping uses it for its worker threads, which
// the single-threaded WebAssembly build never starts. The atomic builtins below are the
// operations std::atomic_ref is defined by (plain loads and stores in a module without threads).
#ifdef __cplusplus
#include <atomic>
#include <version>

#if !defined(__cpp_lib_atomic_ref)
namespace std {

template <class T>
class atomic_ref {
  public:
    explicit atomic_ref(T& value) : p_(&value) {}
    T load(memory_order = memory_order_seq_cst) const {
        return __atomic_load_n(p_, __ATOMIC_SEQ_CST);
    }
    void store(T value, memory_order = memory_order_seq_cst) const {
        __atomic_store_n(p_, value, __ATOMIC_SEQ_CST);
    }
    bool compare_exchange_strong(T& expected, T desired,
                                 memory_order = memory_order_seq_cst) const {
        return __atomic_compare_exchange_n(p_, &expected, desired, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }
    T fetch_add(T value, memory_order = memory_order_seq_cst) const {
        return __atomic_fetch_add(p_, value, __ATOMIC_SEQ_CST);
    }

  private:
    T* p_;
};

}  // namespace std
#endif
#endif
