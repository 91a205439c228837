// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dlfcn.h>

#include <string>

namespace virello {

// Libraries the program opens when it first needs them instead of linking
// them: every linked library loads, with all of its own, before main() runs and
// so before the window can show.

// Opens `soname` for good (libraries with dozens of dependencies do not unload
// cleanly); nullptr, with the reason in `error`, when it cannot be opened.
inline void* OpenSharedLibrary(const char* soname, std::string& error) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    error = why ? why : soname;
  }
  return library;
}

// `function` looked up in `library` by `name`; false when it is not there.
template <typename F>
bool FindFunction(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

// Opens `soname` and has `find` look up the functions that `user` (a part of
// the program, for the log) needs; false, said in the "virello.sound" log and
// in `error` if given, when the library cannot be opened or lacks one of them.
bool OpenLibraryFunctions(const char* soname, const char* user, bool (*find)(void* library),
                          std::string* error = nullptr);

}  // namespace virello

// A library's functions are listed once, as an X-macro of their names, and the
// list makes both the table of pointers (each typed from the library's own
// header) and its look-up.
#define VIRELLO_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
#define VIRELLO_LIBRARY_FIND(name) found = ::virello::FindFunction(library, #name, table.name) && found;

// The `find` of OpenLibraryFunctions for the functions that `LIST` names,
// filling `table_object` (a table of VIRELLO_LIBRARY_POINTER members at
// namespace scope).
#define VIRELLO_FIND_FUNCTIONS(LIST, table_object) \
  [](void* library) {                              \
    bool found = true;                             \
    auto& table = table_object;                    \
    LIST(VIRELLO_LIBRARY_FIND)                     \
    return found;                                  \
  }
