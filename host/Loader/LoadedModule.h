// A DLL in this process, known only through its exports and its import table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "OvrExports.h"

namespace host {

// The folder of the running program.
std::filesystem::path ProgramFolder();

class LoadedModule {
 public:
  struct Import {
    std::string library;
    std::string function;  // empty when it is imported by number
    void** address;        // where the module keeps the function's address
  };

  // Throws std::runtime_error. The DLL stays loaded when the object goes: exceptions that it threw may still be on
  // their way.
  explicit LoadedModule(const std::filesystem::path& file);

  [[nodiscard]] void* Handle() const { return m_Handle; }

  // Throws std::runtime_error when there is no such export.
  template <class Function>
  Function* Find(const char* name) const {
    return reinterpret_cast<Function*>(FindAddress(name));
  }

  [[nodiscard]] std::vector<Import> Imports() const;

 private:
  [[nodiscard]] void* FindAddress(const char* name) const;

  void* m_Handle;
};

}  // namespace host

// The module's own function of this name, with the type that OvrExports.h declares.
#define MODULE_EXPORT(module, name) ((module).Find<decltype(name)>(#name))
