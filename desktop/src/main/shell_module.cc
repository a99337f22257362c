#include "main/shell_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "main/shell_module_entry.h"
#include "platform/safe_path.h"
#include "platform/spawn.h"

namespace kestrova {

Result<std::filesystem::path> installed_shell_module() {
  Result<std::filesystem::path> lib = installed_lib_dir();
  if (!lib.ok()) return lib.error();
  return *lib / "shell" / kShellModuleFile;
}

Result<int> run_shell_module(int argc, char** argv, const std::string& pci_devices_dir) {
  Result<std::filesystem::path> module = installed_shell_module();
  if (!module.ok()) return module.error();
  Result<UniqueFd, PathRefusal> file = open_trusted_file(*module, ::geteuid());
  if (!file.ok()) {
    if (file.error().missing) return Error("The shell module is missing: " + module->string());
    return Error("The shell module is not in a safe place: " + module->string() + " (" + file.error().reason + ")");
  }
  // The checked file itself, through its descriptor: no other file can take
  // its place under the path meanwhile. Bound at once, so a symbol the module
  // lacks is this error and not a crash later; never unloaded.
  const std::string opened = "/proc/self/fd/" + std::to_string(file->get());
  void* handle = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  using Entry = decltype(&kestrova_shell_main);
  Entry entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "kestrova_shell_main")) : nullptr;
  if (entry == nullptr) {
    const char* reason = ::dlerror();
    std::string text = reason ? reason : "no entry";
    // The loader names the descriptor's path; the reader wants the module's.
    if (text.starts_with(opened)) text.replace(0, opened.size(), module->string());
    if (!text.starts_with(module->string())) text = module->string() + ": " + text;
    return Error("The shell module cannot be loaded: " + text);
  }
  file->reset();
  std::optional<std::string> failure;
  const KestrovaShellArgs args{
      kShellModuleAbi, argc, argv, pci_devices_dir.c_str(),
      +[](void* host, const char* message) { static_cast<std::optional<std::string>*>(host)->emplace(message); },
      &failure};
  const int status = entry(&args);
  if (status == kShellModuleWrongAbi)
    return Error("The shell module does not match this program: " + module->string());
  if (failure) return Error(*failure);
  return status;
}

}  // namespace kestrova
