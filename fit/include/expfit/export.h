#pragma once
// Symbols of the public API; everything else in the library is hidden.
#define EXPFIT_API __attribute__((visibility("default")))
