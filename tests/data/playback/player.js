fixture.scriptRan = true;

// A frame of another origin: a data URL, which reports back what it can reach.
const dataFrame = document.createElement("iframe");
dataFrame.id = "data-frame";
dataFrame.src = "data:text/html," + encodeURIComponent(
  "<script>" +
  "let reached = false;" +
  "try {" +
  "  window.webkit.messageHandlers.premiumReaderBookmark.postMessage(['save', 'from-frame', {pageId: 'data'}]);" +
  "  reached = true;" +
  "} catch (error) {}" +
  "parent.postMessage(JSON.stringify({frame: 'data', bridge: typeof window.QuorvaneReaderBookmarks, reached}), '*');" +
  "</script>");
document.body.appendChild(dataFrame);
