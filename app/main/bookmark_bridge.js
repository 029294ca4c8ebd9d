// Runs in the page's own world, in the top frame only, before the page's scripts. It defines
// QuorvaneReaderBookmarks and nothing else; its calls go as DOM events to the relay below,
// which alone can reach the native handler.
(() => {
  "use strict";
  const unavailable = "Bookmark storage unavailable";
  const pending = new Map();
  let lastCall = 0;

  window.addEventListener("quorvane-reader-bookmark-reply", (event) => {
    let reply;
    try {
      reply = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    const settle = reply && pending.get(reply.call);
    if (!settle) return;
    pending.delete(reply.call);
    settle(reply.result);
  });

  // Whether the relay took the call: it is not there until the bridge is ready.
  function send(text) {
    const event = new CustomEvent("quorvane-reader-bookmark-call", {
      detail: text,
      cancelable: true,
    });
    return !window.dispatchEvent(event);
  }

  async function callNative(action, bookId, value) {
    const list = action === "save" ? [action, bookId, value] : [action, bookId];
    const call = ++lastCall;
    let text;
    try {
      text = JSON.stringify({ call, arguments: list });
    } catch (error) {
      throw new Error(unavailable);
    }
    const answer = new Promise((resolve) => pending.set(call, resolve));
    if (!send(text)) {
      await new Promise((resolve) =>
        window.addEventListener("quorvane-reader-bridge-ready", resolve, { once: true }));
      if (!send(text)) {
        pending.delete(call);
        throw new Error(unavailable);
      }
    }
    const result = await answer;
    if (!result || result.ok !== true) throw new Error(unavailable);
    return result.bookmark || null;
  }

  window.QuorvaneReaderBookmarks = {
    load(bookId) {
      return callNative("load", bookId);
    },
    save(bookId, value) {
      return callNative("save", bookId, value);
    },
  };
})();
