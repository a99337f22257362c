// What the shell (web_view) and its page bridge (page_bridge_extension, in
// the web process) say to each other: WebKit user messages, each carrying one
// string. Both sides take their names from here.
#pragma once

#include <cstddef>

namespace kestrova {

// The longest text the page may post as one bridge request, in bytes.
inline constexpr std::size_t kMaxBridgeText = 4096;
// The page bridge's file name in its directory.
inline constexpr const char* kPageBridgeFile = "kestrova-page-bridge.so";
// Page to shell: the text the top frame posted through window.ipc.
inline constexpr const char* kBridgePostMessage = "ipc";
// Page to shell: the address a link the top document activated, one of its
// form submissions or its window.open asks for, for itself or a new window.
inline constexpr const char* kTopLinkMessage = "toplink";
// Shell to page: a script to run in the top frame's page world.
inline constexpr const char* kPageCallMessage = "page-call";
// Shell to page: nothing to do. Sending it starts the view's web process.
inline constexpr const char* kWakeMessage = "wake";

}  // namespace kestrova
