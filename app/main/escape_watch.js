// Runs in the bridge's own world, in the top frame only, ahead of every listener of the page:
// for each Escape the person presses, tells the Reader whether the page had a modal dialog or
// a popover open, which the engine closes with that Escape. The engine reports such an Escape
// as one the page left; it is the page's all the same.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.quorvaneReaderEscape;
  function closesSomething() {
    for (const open of ["dialog:modal", ":popover-open:not([popover=manual i])"]) {
      try {
        if (document.querySelector(open)) return true;
      } catch (error) {}
    }
    return false;
  }
  window.addEventListener("keydown", (event) => {
    if (event.isTrusted && event.key === "Escape") handler.postMessage(closesSomething());
  }, true);
})();
