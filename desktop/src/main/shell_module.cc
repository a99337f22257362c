#include "main/shell_module.h"

#include <dlfcn.h>

#include <string>

#include "platform/file_kind.h"
#include "platform/spawn.h"

namespace kestrova {

Result<std::filesystem::path> installed_shell_module() {
  Result<std::filesystem::path> lib = installed_lib_dir();
  if (!lib.ok()) return lib.error();
  return *lib / "shell" / kShellModuleFile;
}

Status run_shell_module(int argc, char** argv) {
  Result<std::filesystem::path> module = installed_shell_module();
  if (!module.ok()) return module.error();
  if (!is_regular_file_now(*module)) {
    return Error("The shell module is missing: " + module->string());
  }
  // Bound at once, so a symbol the module lacks is this error and not a
  // crash later; never unloaded, since the shell ends the process itself.
  void* handle = ::dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
  using Entry = decltype(&kestrova_shell_main);
  Entry entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "kestrova_shell_main")) : nullptr;
  if (entry == nullptr) {
    const char* reason = ::dlerror();
    return Error("The shell module cannot be loaded: " + std::string(reason ? reason : module->string()));
  }
  if (const char* failure = entry(argc, argv)) return Error(failure);
  return Status::Ok();
}

}  // namespace kestrova
