// SPDX-License-Identifier: GPL-3.0-or-later
#include "SharedLibrary.h"

#include "SoundLog.h"

namespace virello {

bool OpenLibraryFunctions(const char* soname, const char* user, bool (*find)(void* library)) {
  std::string error;
  void* library = OpenSharedLibrary(soname, error);
  if (library && !find(library)) error = std::string(soname) + " lacks a function it needs";
  if (!error.empty()) qCWarning(lcSound, "%s: %s could not be opened: %s", user, soname, error.c_str());
  return error.empty();
}

}  // namespace virello
