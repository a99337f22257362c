// Desktop controls and the desktop API for the dashboard's mining and payouts
// pages. The shell adds this text to every page load of the top frame, before
// the page's own scripts run. The two origins below are filled in by the build.
//
// Everything the server or the page hands us is shown with textContent, never
// as markup, and nothing here lets an exception escape into the page.
(function () {
  "use strict";

  var PRIMARY_ORIGIN = "@KESTROVA_PRIMARY_ORIGIN@";
  var BACKUP_ORIGIN = "@KESTROVA_BACKUP_ORIGIN@";

  try {
    if (window.top !== window.self) return;
    var origin = location.origin;
    if (origin !== PRIMARY_ORIGIN && origin !== BACKUP_ORIGIN) return;
    var path = location.pathname;
    if (path !== "/mine" && path !== "/payouts") return;
  } catch (e) {
    return;
  }

  // ---- Bridge: requests go out through window.ipc, replies come back through
  // window.__kestrovaResolve carrying this page load's nonce.

  var START_TIMEOUT_MS = 300000; // covers the consent dialog
  var CALL_TIMEOUT_MS = 15000;

  var nonce = (function () {
    var bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    var hex = "";
    for (var i = 0; i < bytes.length; i++) hex += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return hex;
  })();
  var counter = 0;
  var pending = new Map();

  function call(method) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve, reject) {
      var id = ++counter;
      var timer = setTimeout(function () {
        if (!pending.has(id)) return;
        pending.delete(id);
        reject(new Error("Desktop action timed out"));
      }, method === "start" ? START_TIMEOUT_MS : CALL_TIMEOUT_MS);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      try {
        window.ipc.postMessage(JSON.stringify({ id: id, nonce: nonce, method: method, args: args }));
      } catch (e) {
        // No transport: fail now, with no message of our own to show.
        pending.delete(id);
        clearTimeout(timer);
        reject(new Error(""));
      }
    });
  }

  window.__kestrovaResolve = function (token, key, ok, value) {
    if (token !== nonce || !pending.has(key)) return;
    var entry = pending.get(key);
    pending.delete(key);
    clearTimeout(entry.timer);
    if (ok === true) entry.resolve(value);
    else entry.reject(new Error(String(value)));
  };

  var METHODS = [
    "setWorker", "start", "stop", "isRunning", "getUpdateStatus", "openMinerLog", "getSchedule",
    "setSchedule", "copyVerificationPhrase", "openRobloxProfile", "getGpu", "quit", "getServer",
  ];
  var api = {};
  METHODS.forEach(function (name) {
    api[name] = function () {
      return call.apply(null, [name].concat(Array.prototype.slice.call(arguments)));
    };
  });
  window.pywebview = { api: api };

  // ---- Texts

  var T = {
    blockTitle: "Kestrova needs a graphics card",
    blockBody:
      "Mining runs on an NVIDIA or AMD graphics card on Windows, or an NVIDIA card on Linux. " +
      "This PC doesn\u2019t have one, so Kestrova can\u2019t mine here.",
    blockNone: "No graphics card was found.",
    blockClose: "Close Kestrova",
    start: "Start mining",
    stop: "Stop mining",
    stopFailed: "Could not confirm the miner stopped. Press Stop mining to retry.",
    crashed:
      "The miner stopped unexpectedly. Check Windows Security Protection history if blocked, " +
      "or contact support for help.",
    badName: "Choose a valid Roblox username first.",
    cancelled: "Mining cancelled.",
    startFailed: "Couldn't start the miner: ",
    unavailable: "Miner control unavailable. Try again.",
    when: "When to mine",
    saveFailed: "Couldn't save that. Check the times.",
    pauseSaveFailed: "Couldn't save that. Try again.",
    beta:
      "Beta. It may not always start or stop on time. If it acts up, switch to another option " +
      "and tell us on the Payouts tab.",
    lockHint: "On this desktop, \"away\" means your screen is locked.",
    alsoPause: "Also pause",
    pauseBattery: "On battery power",
    pauseBusy: "While a game, video or full-screen program is in front",
    cannotTellBattery: "This desktop can\u2019t tell when the PC runs on battery.",
    cannotTellBusy: "This desktop can\u2019t tell when a game, video or full-screen program is in front.",
    pauseHeat: "When the graphics card runs hot",
    cannotTellHeat: "This PC can\u2019t report the graphics card\u2019s temperature.",
    updateReady: "Update downloaded and verified. It installs when you close the app.",
    updateFailed: "Update download failed. Will retry automatically.",
    updatePaused: "Mining is paused until you update.",
  };

  function backupText() {
    var host = PRIMARY_ORIGIN.replace(/^https:\/\//, "");
    return (
      "Your network can\u2019t reach " + host + ", so Kestrova is using its backup server. " +
      "Everything still works. If this keeps happening, message Kestrova support on Discord."
    );
  }

  function ignore() {}

  function el(tag, props) {
    var node = document.createElement(tag);
    if (props) {
      Object.keys(props).forEach(function (k) {
        node.setAttribute(k, props[k]);
      });
    }
    return node;
  }

  function workerName() {
    var node = document.getElementById("header-worker");
    return node ? (node.textContent || "").trim() : "";
  }

  // ---- Setup, once the document is parsed

  function setup() {
    run().catch(ignore);
  }

  async function run() {
    try {
      var server = await api.getServer();
      if (server && server.backup === true && !document.getElementById("backup-note") && document.body) {
        var note = el("p", {
          id: "backup-note",
          role: "status",
          style:
            "margin:0;padding:8px 16px;font-size:.9rem;text-align:center;background:#ffc531;color:#16193d",
        });
        note.textContent = backupText();
        document.body.insertBefore(note, document.body.firstChild);
      }
    } catch (e) {
      // No banner then.
    }

    if (location.pathname === "/payouts") {
      var back = document.getElementById("back-mining");
      if (back) {
        back.setAttribute("href", location.origin + "/mine");
        back.hidden = false;
      }
      return;
    }

    var payoutsLink = document.querySelector('#payouts-link, a[href="/payouts"]');
    if (payoutsLink) {
      payoutsLink.addEventListener(
        "click",
        function (event) {
          event.preventDefault();
          event.stopImmediatePropagation();
          location.assign(
            location.origin + "/payouts?desktop=1&worker=" + encodeURIComponent(workerName()));
        },
        true);
    }

    var slot = document.getElementById("miner-slot");
    var notice = document.getElementById("app-notice");
    if (!slot || slot.querySelector("#mainBtn")) return;

    try {
      var gpu = await api.getGpu();
      if (gpu && gpu.ok === false && !document.getElementById("gpu-block")) showBlockScreen(gpu);
    } catch (e) {
      // No block screen then.
    }

    // A second run on this document may have got here while we waited.
    if (slot.querySelector("#mainBtn")) return;
    controls(slot, notice);
  }

  function showBlockScreen(gpu) {
    var body = document.body;
    if (!body) return;
    Array.prototype.forEach.call(body.children, function (child) {
      child.inert = true;
      child.setAttribute("inert", "");
    });
    var block = el("div", {
      id: "gpu-block",
      role: "alertdialog",
      "aria-modal": "true",
      "aria-labelledby": "gpu-block-title",
      style:
        "position:fixed;inset:0;z-index:9999;display:grid;place-items:center;padding:24px;" +
        "background:var(--bg,#141819);color:var(--ink,#edf3f2);font-family:inherit",
    });
    var card = el("div", { style: "max-width:34rem;display:grid;gap:12px" });
    var title = el("h1", { id: "gpu-block-title", style: "font-size:1.6rem;margin:0" });
    title.textContent = T.blockTitle;
    var body1 = el("p", { style: "margin:0" });
    body1.textContent = T.blockBody;
    var found = el("p", { style: "margin:0;opacity:.85" });
    var labels = Array.isArray(gpu.found) ? gpu.found : [];
    found.textContent = labels.length ? "Found: " + labels.join(", ") + "." : T.blockNone;
    var close = el("button", { type: "button", class: "btn btn-primary", style: "justify-self:start" });
    close.textContent = T.blockClose;
    close.addEventListener("click", function () {
      api.quit().catch(ignore);
    });
    card.append(title, body1, found, close);
    block.appendChild(card);
    body.appendChild(block);
    close.focus();
  }

  function controls(slot, notice) {
    var running = false;
    var updateRequired = false;
    var idleKind = "input";
    var lastWorker = null;
    var busy = false;
    // Why mining is paused, as last told by the schedule state; a bare
    // isRunning answer must not wipe it from the message line.
    var pauseText = null;

    var btn = el("button", { type: "button", id: "mainBtn" });
    var msg = el("p", { class: "miner-msg", "aria-live": "polite" });
    slot.append(btn, msg);

    var page = window.kestrova;
    function tell(state) {
      try {
        if (page && typeof page.setMinerState === "function") page.setMinerState(state);
      } catch (e) {
        // The page's own hook failing is not ours to report.
      }
    }

    function setRunning(val, paused) {
      running = val === true;
      tell(running && !paused ? "running" : "stopped");
      btn.setAttribute("class", "btn " + (running ? "btn-stop" : "btn-primary"));
      btn.textContent = running ? T.stop : T.start;
      msg.textContent = paused ? String(paused) : "";
    }

    function lockIfRequired() {
      if (updateRequired && !running) btn.disabled = true;
    }

    // ---- "When to mine"

    var style = document.createElement("style");
    style.textContent =
      ".kv-when{margin-top:12px;display:grid;gap:8px;font-size:var(--t-sm,14px);color:var(--muted)}" +
      ".kv-when summary{cursor:pointer;width:max-content}" +
      ".kv-when .row{display:flex;flex-wrap:wrap;gap:8px;align-items:center}" +
      ".kv-when select,.kv-when input{background:var(--surface,transparent);color:var(--ink,inherit);" +
      "border:1px solid var(--line,#888);border-radius:6px;padding:6px 8px;min-height:36px}" +
      ".kv-when input[type=number]{width:5.5em}" +
      ".kv-when [hidden]{display:none}" +
      ".kv-when fieldset{border:0;margin:0;padding:0;display:grid;gap:6px}" +
      ".kv-when legend{padding:0;margin-bottom:4px}" +
      ".kv-when .hint{margin:0 0 0 28px}";
    (document.head || document.documentElement).appendChild(style);

    var panel = el("details", { class: "kv-when" });
    var summary = el("summary");
    summary.textContent = T.when;

    var modeRow = el("div", { class: "row" });
    var mode = el("select", { "aria-label": T.when });
    [
      ["always", "Any time"],
      ["only", "Only between\u2026"],
      ["pause", "Not between\u2026"],
      ["idle", "When I'm away (beta)"],
    ].forEach(function (o) {
      var opt = el("option", { value: o[0] });
      opt.textContent = o[1];
      mode.appendChild(opt);
    });
    modeRow.appendChild(mode);

    var timesRow = el("div", { class: "row", "data-times": "" });
    var fromLabel = el("label");
    var from = el("input", { type: "time", "data-from": "" });
    from.required = true;
    fromLabel.appendChild(from);
    var toLabel = el("label");
    var to = el("input", { type: "time", "data-to": "" });
    to.required = true;
    toLabel.append("and ", to);
    timesRow.append(fromLabel, toLabel);

    var idleRow = el("div", { class: "row", "data-idle": "" });
    var idleLabel = el("label");
    var mins = el("input", { type: "number", min: "1", max: "240", "data-mins": "" });
    idleLabel.append("Start after ", mins, " min away");
    idleRow.appendChild(idleLabel);

    var exp = el("p", { "data-exp": "" });
    exp.hidden = true;
    exp.textContent = T.beta;
    var lockHint = el("p", { "data-lockhint": "" });
    lockHint.hidden = true;
    lockHint.textContent = T.lockHint;
    var note = el("p", { "data-note": "", "aria-live": "polite" });
    // A save's note stays for a while, then goes, whichever save wrote it.
    var noteTimer = null;
    function clearNoteLater() {
      clearTimeout(noteTimer);
      noteTimer = setTimeout(function () {
        note.textContent = "";
      }, 2500);
    }

    // "Also pause": the desktop's own reasons to pause, all on unless the
    // user turns them off. These actions are the script's own, not part of
    // window.pywebview.api.
    var pauses = el("fieldset", { "data-pauses": "" });
    var pausesLegend = el("legend");
    pausesLegend.textContent = T.alsoPause;
    pauses.appendChild(pausesLegend);
    function pauseSwitch(key, text, hintText) {
      var label = el("label", { class: "row" });
      var box = el("input", { type: "checkbox", role: "switch" });
      box.setAttribute("data-pause-" + key, "");
      box.checked = true;
      label.append(box, text);
      var hint = el("p", { class: "hint" });
      hint.setAttribute("data-pause-" + key + "-hint", "");
      hint.hidden = true;
      hint.textContent = hintText;
      pauses.append(label, hint);
      return { box: box, hint: hint };
    }
    var pauseBattery = pauseSwitch("battery", T.pauseBattery, T.cannotTellBattery);
    var pauseBusy = pauseSwitch("busy", T.pauseBusy, T.cannotTellBusy);
    var pauseHeat = pauseSwitch("heat", T.pauseHeat, T.cannotTellHeat);

    panel.append(summary, modeRow, timesRow, idleRow, exp, lockHint, pauses, note);
    slot.appendChild(panel);

    function applyPauseRules(rules) {
      if (!rules || typeof rules !== "object") return;
      if (typeof rules.battery === "boolean") pauseBattery.box.checked = rules.battery;
      if (typeof rules.busy === "boolean") pauseBusy.box.checked = rules.busy;
      if (typeof rules.heat === "boolean") pauseHeat.box.checked = rules.heat;
    }
    function applyPauseSupport(can) {
      if (!can || typeof can !== "object") return;
      pauseBattery.hint.hidden = can.battery !== false;
      pauseBusy.hint.hidden = can.busy !== false;
      pauseHeat.hint.hidden = can.heat !== false;
    }
    function readPauses() {
      call("getPauseRules").then(applyPauseRules, ignore);
      call("getPauseSupport").then(applyPauseSupport, ignore);
    }
    // What this desktop can tell may change while the page is open (a
    // service started later), so it is asked again whenever the panel opens.
    panel.addEventListener("toggle", function () {
      if (panel.open) readPauses();
    });
    [pauseBattery.box, pauseBusy.box, pauseHeat.box].forEach(function (box) {
      box.addEventListener("change", function () {
        var rules = {
          battery: pauseBattery.box.checked,
          busy: pauseBusy.box.checked,
          heat: pauseHeat.box.checked,
        };
        call("setPauseRules", rules).then(
          function (saved) {
            note.textContent = "";
            applyPauseRules(saved);
          },
          function () {
            note.textContent = T.pauseSaveFailed;
            call("getPauseRules").then(applyPauseRules, ignore);
          }).then(clearNoteLater);
      });
    });

    function pad2(n) {
      return (n < 10 ? "0" : "") + n;
    }
    function showTime(minutes) {
      var m = Number(minutes);
      if (!Number.isFinite(m) || m < 0) return "";
      return pad2(Math.floor(m / 60)) + ":" + pad2(Math.floor(m % 60));
    }
    function readTime(text) {
      var parts = /^(\d{1,2}):(\d{2})/.exec(text || "");
      return parts ? Number(parts[1]) * 60 + Number(parts[2]) : null;
    }

    function showFields() {
      var m = mode.value;
      timesRow.hidden = !(m === "only" || m === "pause");
      idleRow.hidden = !(m === "idle" && idleKind === "input");
      exp.hidden = m !== "idle";
      lockHint.hidden = !(m === "idle" && idleKind === "lock");
    }

    function applyState(st) {
      if (!st) return;
      pauseText = st.paused;
      if (typeof st.idle === "string") idleKind = st.idle;
      var s = st.schedule || {};
      if (!panel.contains(document.activeElement)) {
        if (typeof s.mode === "string") mode.value = s.mode;
        from.value = showTime(s.from);
        to.value = showTime(s.to);
        mins.value = s.idle_minutes == null ? "" : String(s.idle_minutes);
      }
      showFields();
      var label = "";
      if (s.mode === "only") label = showTime(s.from) + "\u2013" + showTime(s.to);
      else if (s.mode === "pause") label = "not " + showTime(s.from) + "\u2013" + showTime(s.to);
      else if (s.mode === "idle") label = "when away";
      summary.textContent = label ? T.when + " \u00b7 " + label : T.when;
      if (st.session === true || st.running === true) setRunning(true, st.paused);
    }

    window.onMinerSchedule = function (st) {
      applyState(st);
      if (!(st && (st.session === true || st.running === true))) setRunning(false);
    };
    if (early.schedule) window.onMinerSchedule(early.schedule.value);
    api.getSchedule().then(applyState, ignore);

    function save() {
      showFields();
      var f = readTime(from.value);
      var t = readTime(to.value);
      if (f === null || t === null) return;
      var n = mins.valueAsNumber;
      var sched = { mode: mode.value, from: f, to: t, idle_minutes: n ? n : 5 };
      api.setSchedule(sched).then(
        function (st) {
          note.textContent = "";
          applyState(st);
        },
        function () {
          note.textContent = T.saveFailed;
        }).then(clearNoteLater);
    }
    [mode, from, to, mins].forEach(function (input) {
      input.addEventListener("change", save);
    });

    // ---- Notifications from the shell

    function stopFailed() {
      setRunning(true);
      msg.textContent = T.stopFailed;
    }
    window.onMinerStopFailed = stopFailed;

    window.onMinerCrash = function () {
      setRunning(false);
      lockIfRequired();
      msg.textContent = T.crashed;
    };

    function setRunningAsAnswered(v) {
      setRunning(v, v === true ? pauseText : null);
    }

    setRunning(false);
    api.isRunning().then(setRunningAsAnswered, ignore);

    window.onUpdateStatus = function (s) {
      if (!notice) return;
      notice.textContent = "";
      var box = document.createElement("div");
      notice.appendChild(box);
      var lines = 0;
      function line(text, muted) {
        var p = document.createElement("p");
        if (muted) p.className = "muted";
        p.textContent = text;
        box.appendChild(p);
        lines++;
      }
      var app = (s && s.app) || {};
      if (app.available === true) {
        line((app.required === true ? "Update required: " : "Update available: ") + "Kestrova " +
             String(app.version) + " (you have " + String(s.current_version) + ").");
        if (typeof app.notes === "string" && app.notes !== "") line(app.notes, true);
        if (app.ready === true) line(T.updateReady, true);
        else if (app.download_error === true) line(T.updateFailed, true);
        if (app.required === true) line(T.updatePaused, true);
      }
      notice.hidden = lines === 0;
      updateRequired = app.required === true;
      lockIfRequired();
      // A requirement that went away gives the button back, unless a press is under way.
      if (!updateRequired && !busy) btn.disabled = false;
    };
    if (early.update) window.onUpdateStatus(early.update.value);
    api.getUpdateStatus().then(function (s) {
      try {
        if (s && page && typeof page.setVersion === "function") page.setVersion(s.current_version);
      } catch (e) {
        // As for setMinerState.
      }
      window.onUpdateStatus(s);
    }, ignore);
    // After the start-up's own questions, which keep their order.
    readPauses();

    // ---- The button

    btn.addEventListener("click", async function () {
      btn.disabled = true;
      busy = true;
      var wasRunning = running;
      if (!wasRunning) tell("starting");
      try {
        if (!wasRunning) {
          var name = workerName();
          var named = name ? await api.setWorker(name).catch(function () {
            return null;
          }) : null;
          if (named !== "ok") throw new Error(T.badName);
        }
        var answer = await (wasRunning ? api.stop() : api.start());
        if (wasRunning) {
          if (answer !== "stopped") throw new Error(String(answer));
          setRunning(false);
        } else if (answer === "started" || answer === "scheduled") {
          setRunning(true);
          api.getSchedule().then(applyState, ignore);
        } else {
          tell("stopped");
          msg.textContent = answer === "cancelled" ? T.cancelled : T.startFailed + String(answer);
        }
      } catch (e) {
        tell(running ? "running" : "stopped");
        msg.textContent = (e && e.message) || T.unavailable;
      } finally {
        busy = false;
        btn.disabled = updateRequired && !running;
      }
    });

    // ---- Follow the signed-in user

    function sync() {
      var name = workerName();
      if (name) {
        slot.hidden = false;
        if (name !== lastWorker) {
          lastWorker = name;
          api.setWorker(name).catch(ignore).then(function () {
            return api.isRunning();
          }).then(setRunningAsAnswered, ignore);
        }
      } else if (lastWorker !== null) {
        lastWorker = null;
        slot.hidden = true;
        api.stop().then(function (answer) {
          if (answer === "stopped") {
            setRunning(false);
          } else {
            slot.hidden = false;
            stopFailed();
          }
        }, function () {
          slot.hidden = false;
          stopFailed();
        });
      }
    }
    sync();
    setInterval(sync, 1000);
  }

  // ---- Pushes that come before the controls exist

  // The shell may push a schedule state or an update status while run() still
  // waits for its first answers (getGpu). The latest of each is kept here and
  // shown once the controls replace these catchers.
  var early = {};
  if (path === "/mine") {
    window.onMinerSchedule = function (st) {
      early.schedule = { value: st };
    };
    window.onUpdateStatus = function (s) {
      early.update = { value: s };
    };
  }

  function whenReady() {
    if (window.pywebview && window.pywebview.api) setup();
    else window.addEventListener("pywebviewready", setup, { once: true });
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", whenReady, { once: true });
  } else {
    whenReady();
  }
})();
