#include "main/embed/page_shim.h"

namespace kestrova {

std::string page_ipc_shim() {
  // Captured at document start, before any page script can replace them.
  // window.open of the top frame tells the page bridge which address it asks
  // for (resolved as the engine resolves it), so that a profile it opens can
  // go to the browser, and so does a form's scripted submit(); a frame's own
  // tell nothing.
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
  // A scripted submit() fires no submit event: the form tells the page
  // bridge itself, so that a profile it opens in a new window can go to the
  // browser as well.
  const Form = HTMLFormElement;
  const submit = Form.prototype.submit;
  Form.prototype.submit = function (...args) {
    if (this instanceof Form) dispatch.call(this, new Ev("kestrova-submit"));
    return submit.apply(this, args);
  };
})();)JS";
}

}  // namespace kestrova
