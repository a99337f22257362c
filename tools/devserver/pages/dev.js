// Dev page helper: sign in and out, report what the page shows to the dev
// server's event log, and carry out actions queued on the control port
// (GET http://127.0.0.1:PORT/_command?do=...). It only reads and clicks the
// page like a person would; it never reaches into the desktop script.
(function () {
  "use strict";

  function report(obj) {
    obj.path = location.pathname;
    try {
      fetch("/_page/report", { method: "POST", body: JSON.stringify(obj), keepalive: true }).catch(function () {});
    } catch (e) {
      // Reporting is best effort.
    }
  }
  window.devReport = report;

  function text(node) {
    return node ? (node.textContent || "").trim() : null;
  }
  function q(sel) {
    return document.querySelector(sel);
  }
  function shown(node) {
    return node ? !node.hidden : null;
  }

  // Where an element sits in the view, for tests that click it with the real pointer.
  function rect(node) {
    if (!node) return null;
    var r = node.getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
  }

  function snapshot() {
    var btn = q("#mainBtn");
    var panel = q("details.kv-when");
    var notice = q("#app-notice");
    var block = q("#gpu-block");
    var back = q("#back-mining");
    var api = window.pywebview && window.pywebview.api;
    return {
      type: "snapshot",
      search: location.search,
      pywebview: typeof window.pywebview,
      api: api ? Object.keys(api).sort() : null,
      worker: text(q("#header-worker")),
      minerState: text(q("#miner-state")),
      version: text(q("#app-version")),
      buttons: document.querySelectorAll("[id=mainBtn]").length,
      button: btn ? { text: text(btn), cls: btn.getAttribute("class"), disabled: btn.disabled } : null,
      msg: text(q(".miner-msg")),
      slotShown: shown(q("#miner-slot")),
      notice: notice ? {
        shown: !notice.hidden,
        lines: Array.prototype.map.call(notice.querySelectorAll("p"), function (p) {
          return { text: text(p), muted: p.classList.contains("muted") };
        }),
      } : null,
      panel: panel ? {
        summary: text(panel.querySelector("summary")),
        mode: panel.querySelector("select").value,
        from: q("[data-from]").value,
        to: q("[data-to]").value,
        mins: q("[data-mins]").value,
        times: shown(q("[data-times]")),
        idle: shown(q("[data-idle]")),
        exp: shown(q("[data-exp]")),
        lockhint: shown(q("[data-lockhint]")),
        note: text(q("[data-note]")),
        pauses: q("[data-pauses]") ? {
          battery: q("[data-pause-battery]").checked,
          busy: q("[data-pause-busy]").checked,
          heat: q("[data-pause-heat]").checked,
          batteryHint: shown(q("[data-pause-battery-hint]")) ? text(q("[data-pause-battery-hint]")) : "",
          busyHint: shown(q("[data-pause-busy-hint]")) ? text(q("[data-pause-busy-hint]")) : "",
          heatHint: shown(q("[data-pause-heat-hint]")) ? text(q("[data-pause-heat-hint]")) : "",
        } : null,
      } : null,
      backup: text(q("#backup-note")),
      block: block ? {
        title: text(q("#gpu-block-title")),
        lines: Array.prototype.map.call(block.querySelectorAll("p"), text),
        focused: document.activeElement ? text(document.activeElement) : null,
        button: rect(block.querySelector("button")),
        inert: Array.prototype.filter.call(document.body.children, function (c) {
          return c.hasAttribute("inert");
        }).length,
      } : null,
      back: back ? { href: back.getAttribute("href"), shown: !back.hidden } : null,
      verify: text(q("#verify-result")),
    };
  }

  var last = "";
  var pendingSnap = null;
  function sendSnapshot(force) {
    pendingSnap = null;
    var snap = snapshot();
    var key = JSON.stringify(snap);
    if (!force && key === last) return;
    last = key;
    report(snap);
  }
  function scheduleSnapshot() {
    if (!pendingSnap) pendingSnap = setTimeout(sendSnapshot, 100);
  }

  function setWorker(name) {
    var node = q("#header-worker");
    if (node) node.textContent = name;
  }

  function run(cmd) {
    var node = cmd.sel ? q(cmd.sel) : null;
    switch (cmd.do) {
      case "click":
        if (node) node.click();
        break;
      case "set":
        if (node) {
          node.value = cmd.value || "";
          node.dispatchEvent(new Event("input", { bubbles: true }));
          node.dispatchEvent(new Event("change", { bubbles: true }));
        }
        break;
      case "focus":
        if (node) node.focus();
        break;
      case "signout":
        setWorker("");
        fetch("/_page/sign-out", { method: "POST" });
        break;
      case "signin":
        setWorker(cmd.name || "");
        fetch("/_page/sign-in", { method: "POST", body: cmd.name || "" });
        break;
      case "call": {
        var api = window.pywebview && window.pywebview.api;
        var args = cmd.args ? JSON.parse(cmd.args) : [];
        if (!api || typeof api[cmd.method] !== "function") {
          report({ type: "call", method: cmd.method, error: "no such method" });
          break;
        }
        api[cmd.method].apply(null, args).then(function (value) {
          report({ type: "call", method: cmd.method, value: value });
        }, function (e) {
          report({ type: "call", method: cmd.method, error: e.message });
        });
        break;
      }
      case "snapshot":
        sendSnapshot(true);
        break;
      case "reload":
        location.reload();
        break;
    }
  }

  function poll() {
    fetch("/_page/commands").then(function (r) {
      return r.json();
    }).then(function (cmds) {
      cmds.forEach(function (c) {
        try {
          run(c);
        } catch (e) {
          report({ type: "command-error", error: String(e) });
        }
      });
    }).catch(function () {}).then(function () {
      setTimeout(poll, 250);
    });
  }

  document.addEventListener("DOMContentLoaded", function () {
    var signIn = q("#sign-in");
    var signOut = q("#sign-out");
    if (signIn) signIn.addEventListener("click", function () {
      run({ do: "signin", name: (q("#sign-name").value || "").trim() });
    });
    if (signOut) signOut.addEventListener("click", function () {
      run({ do: "signout" });
    });
    new MutationObserver(scheduleSnapshot).observe(document.documentElement, {
      subtree: true, childList: true, attributes: true, characterData: true,
    });
    document.addEventListener("focusin", scheduleSnapshot);
    report({ type: "load", search: location.search });
    sendSnapshot(true);
    setInterval(function () { sendSnapshot(false); }, 1000);
    poll();
  });
})();
