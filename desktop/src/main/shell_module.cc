#include "main/shell_module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "platform/spawn.h"

namespace kestrova {

Result<std::filesystem::path> installed_shell_module() {
  Result<std::filesystem::path> exe = current_executable();
  if (!exe.ok()) return exe.error();
  return exe->parent_path().parent_path() / "lib" / "kestrova" / "shell" / kShellModuleFile;
}

Status run_shell_module(int argc, char** argv) {
  Result<std::filesystem::path> module = installed_shell_module();
  if (!module.ok()) return module.error();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*module, ec)) {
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
