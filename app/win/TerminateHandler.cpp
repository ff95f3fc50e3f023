// The Windows player's ends of the C++ runtime's error paths. Built without exceptions, the
// program throws nothing, but the standard library's headers still name the runtime's throwing
// helpers and its terminate handler, which would bring in exception classes, their strings and
// a demangler: about a quarter of the player program. Defined here, those stay out of the
// link, and each of these ends the program at once, as an uncaught exception would.
#include <cstdlib>
#include <new>

// Allocation: the runtime's operator new throws std::bad_alloc, which brings in the exception
// machinery and with it the pthreads layer.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    std::abort();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}

namespace __gnu_cxx {
// The runtime's default terminate handler prints the demangled type of the exception.
[[noreturn]] void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

// Every one of the runtime's throwing helpers (one object file of it defines them all, so
// either all of them are ours or none).
namespace std {
[[noreturn]] void __throw_bad_cast() {
    abort();
}
[[noreturn]] void __throw_bad_alloc() {
    abort();
}
[[noreturn]] void __throw_bad_typeid() {
    abort();
}
[[noreturn]] void __throw_bad_exception() {
    abort();
}
[[noreturn]] void __throw_bad_array_new_length() {
    abort();
}
[[noreturn]] void __throw_logic_error(const char*) {
    abort();
}
[[noreturn]] void __throw_range_error(const char*) {
    abort();
}
[[noreturn]] void __throw_domain_error(const char*) {
    abort();
}
[[noreturn]] void __throw_length_error(const char*) {
    abort();
}
[[noreturn]] void __throw_out_of_range(const char*) {
    abort();
}
[[noreturn]] void __throw_runtime_error(const char*) {
    abort();
}
[[noreturn]] void __throw_overflow_error(const char*) {
    abort();
}
[[noreturn]] void __throw_underflow_error(const char*) {
    abort();
}
[[noreturn]] void __throw_invalid_argument(const char*) {
    abort();
}
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
    abort();
}
// From another of its object files: std::unique_lock names it.
[[noreturn]] void __throw_system_error(int) {
    abort();
}
}  // namespace std
