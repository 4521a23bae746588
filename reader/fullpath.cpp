/*
 * Makes a file name absolute for messages by putting the working directory before it, leaving
 * links and dots unresolved.
 */
#include "fullpath.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace reader {

std::string full_path(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string cwd(PATH_MAX, '\0');
  // ERANGE means the buffer is too small, so it doubles and tries again.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return name;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + name;
}

}  // namespace reader
