// SPDX-License-Identifier: GPL-3.0-or-later
#include "SharedLibrary.h"

#include "SoundLog.h"

namespace virello {

// Opening and look-up both report failure through `why`, so one path logs either and copies it
// out.
bool OpenLibraryFunctions(const char* soname, const char* user, bool (*find)(void* library), std::string* error) {
  std::string why;
  void* library = OpenSharedLibrary(soname, why);
  if (library && !find(library)) why = std::string(soname) + " lacks a function it needs";
  // OpenSharedLibrary leaves `why` empty unless it returns null.
  if (why.empty()) return true;
  qCWarning(lcSound, "%s: %s could not be opened: %s", user, soname, why.c_str());
  // Moved last, since the log reads it.
  if (error) *error = std::move(why);
  return false;
}

}  // namespace virello
