// Runs in the bridge's own world, in the top frame only: the native handler is registered in
// that world, so frames inside the page, whatever their origin, cannot call it.
//
// It refuses here, in the page's process, the calls the Reader would refuse anyway: a message
// whose JSON has more characters than the Reader takes bytes, and a call while 64 are waiting.
// Otherwise a page flooding the bridge makes the Reader receive, convert and measure every
// byte on its UI loop before refusing it.
(() => {
  "use strict";
  const handler = window.webkit.messageHandlers.premiumReaderBookmark;
  let waiting = 0;

  function reply(call, result) {
    const detail = JSON.stringify({ call, result });
    window.dispatchEvent(new CustomEvent("quorvane-reader-bookmark-reply", { detail }));
  }

  window.addEventListener("quorvane-reader-bookmark-call", (event) => {
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (!request || !Array.isArray(request.arguments)) return;
    event.preventDefault();
    let text;
    try {
      text = JSON.stringify(request.arguments);
    } catch (error) {}
    if (typeof text !== "string" || text.length > 65536 || waiting >= 64) {
      reply(request.call, undefined);
      return;
    }
    ++waiting;
    handler.postMessage(request.arguments)
      .then((result) => result, () => undefined)
      .then((result) => {
        --waiting;
        reply(request.call, result);
      });
  });
  window.dispatchEvent(new Event("quorvane-reader-bridge-ready"));
})();
