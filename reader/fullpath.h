#pragma once
// The full path of a file as diagnostics show it.

#include <string>

namespace reader {

// `name` resolved against the current working directory; an absolute name
// stands as it is. Falls back to `name` when the working directory cannot
// be found.
std::string full_path(const std::string& name);

}  // namespace reader
