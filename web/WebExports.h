#pragma once
// Marks a function as an export of the WebAssembly module (its C name, kept by the linker).
#define VANTORELLE_EXPORT __attribute__((used, visibility("default")))

// A function the page supplies to the module, under the import module "vantorelle".
#define VANTORELLE_IMPORT(name) __attribute__((import_module("vantorelle"), import_name(#name)))
