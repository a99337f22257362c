// The page-world script the shell injects at document start in the top
// frame, before any page script: the bridge's entry point `window.ipc` and
// the report of the top frame's own window.open addresses. It only raises
// events on the top document; the page bridge (page_bridge_extension.cc)
// takes them from its own script world.
#pragma once

#include <string>

namespace kestrova {

// A frozen, non-writable window.ipc in the top frame whose postMessage
// raises "kestrova-ipc" with the text, and a window.open that first raises
// "kestrova-open" with the address resolved as the engine resolves it.
std::string page_ipc_shim();

}  // namespace kestrova
