// What the shell (web_view) and its page bridge (page_bridge_extension, in
// the web process) say to each other: WebKit user messages, each carrying one
// string but the hello. Both sides take their names from here.
//
// A web process started after the program was upgraded under a running shell
// loads the newer bridge beside the older shell. So the two agree on a
// protocol number first: the shell hands its own to each web process as the
// bridge's initialisation data, and the bridge says hello with its own to
// each page's view. When they differ the bridge serves nothing, and the shell
// takes nothing from it and writes one console line (the program was updated
// and wants a restart).
#pragma once

#include <cstddef>
#include <cstdint>

// Raised whenever any message below changes its name, payload or meaning.
// Defined otherwise only where a test builds a bridge of the next number.
#ifndef KESTROVA_PAGE_BRIDGE_PROTOCOL
#define KESTROVA_PAGE_BRIDGE_PROTOCOL 1
#endif

namespace kestrova {

inline constexpr std::uint32_t kPageBridgeProtocol = KESTROVA_PAGE_BRIDGE_PROTOCOL;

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
// Page to shell, first on each page: the bridge's kPageBridgeProtocol (a
// uint32).
inline constexpr const char* kBridgeHelloMessage = "hello";

// The shell's line when they differ.
inline constexpr const char* kBridgeMismatchLine =
    "Kestrova was updated while it was running: restart Kestrova to use the new version\n";

}  // namespace kestrova
