#pragma once
// Included before every source of the WebAssembly build: what Emscripten's C++ library lacks.
// std::atomic_ref: the engine's render bookkeeping uses it for its worker threads, which the
// single-threaded WebAssembly build never starts; the atomic builtins below are the operations
// std::atomic_ref is defined by (plain loads and stores in a module without threads).
// std::make_unique_for_overwrite: the tests make large records with it.
#ifdef __cplusplus
#include <atomic>
#include <memory>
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

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {

template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() {
    return unique_ptr<T>(new T);
}
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
    return unique_ptr<T>(new remove_extent_t<T>[n]);
}

}  // namespace std
#endif
#endif
