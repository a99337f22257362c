#include "main/embed/page_shim.h"

namespace kestrova {

std::string page_ipc_shim() {
  // Captured at document start, before any page script can replace them.
  // window.open of the top frame tells the page bridge which address it asks
  // for (resolved as the engine resolves it), so that a profile it opens can
  // go to the browser; a frame's own window.open tells nothing.
  return R"JS((() => {
  if (window.top !== window) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Ev = CustomEvent;
  const toText = String;
  const Url = URL;
  const ipc = Object.freeze({
    postMessage(text) { dispatch.call(doc, new Ev("kestrova-ipc", { detail: toText(text) })); },
  });
  Object.defineProperty(window, "ipc", { value: ipc, writable: false, configurable: false, enumerable: false });
  const open = window.open;
  window.open = function (url, ...rest) {
    try {
      if (url !== undefined && url !== "") {
        dispatch.call(doc, new Ev("kestrova-open", { detail: new Url(toText(url), doc.baseURI).href }));
      }
    } catch (e) {
      // Not an address: the engine refuses it too.
    }
    return open.call(this, url, ...rest);
  };
})();)JS";
}

}  // namespace kestrova
