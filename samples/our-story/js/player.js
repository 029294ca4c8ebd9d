// Our Story: a small picture book. One page shows at a time; the Reader's bookmark interface,
// where there is one, keeps the page the reader was on. The page's state is mirrored into
// data attributes on <body> (data-page, data-bookmark) so that it can be checked from outside.
(function () {
  "use strict";

  const BOOK_ID = "our-story";
  const pages = Array.from(document.querySelectorAll(".page"));
  const previous = document.getElementById("previous");
  const next = document.getElementById("next");
  const position = document.getElementById("position");
  const status = document.getElementById("bookmark-status");
  const startOver = document.getElementById("start-over");
  const bookmarks = window.QuorvaneReaderBookmarks;

  let current = 0;
  let moved = false;
  // Saves go out one after the other so that the status line reports them in order.
  let saving = Promise.resolve();

  function setBookmarkState(state, text) {
    document.body.dataset.bookmark = state;
    status.textContent = text;
  }

  function stopMedia() {
    for (const media of document.querySelectorAll("audio, video")) {
      media.pause();
    }
  }

  function show(index) {
    stopMedia();
    current = index;
    pages.forEach((page, i) => {
      page.hidden = i !== index;
    });
    previous.disabled = index === 0;
    next.disabled = index === pages.length - 1;
    position.textContent = `${index + 1} / ${pages.length}`;
    document.body.dataset.page = pages[index].id;
  }

  function rememberPage() {
    if (!bookmarks) return;
    const pageId = pages[current].id;
    saving = saving
      .then(() => bookmarks.save(BOOK_ID, { pageId }))
      .then(
        () => setBookmarkState("saved", "Your place is kept."),
        (error) => setBookmarkState("failed", error.message),
      );
  }

  function turnTo(index) {
    if (index < 0 || index >= pages.length || index === current) return;
    moved = true;
    show(index);
    rememberPage();
  }

  async function restore() {
    if (!bookmarks) {
      setBookmarkState("absent", "");
      return;
    }
    startOver.hidden = false;
    try {
      const bookmark = await bookmarks.load(BOOK_ID);
      const index = bookmark ? pages.findIndex((page) => page.id === bookmark.pageId) : -1;
      if (index < 0) {
        setBookmarkState("none", "");
      } else if (!moved) {
        show(index);
        setBookmarkState("restored", `Welcome back to ${pages[index].dataset.title.toLowerCase()}.`);
      }
    } catch (error) {
      setBookmarkState("failed", error.message);
    }
  }

  previous.addEventListener("click", () => turnTo(current - 1));
  next.addEventListener("click", () => turnTo(current + 1));
  document.addEventListener("keydown", (event) => {
    if (event.key === "ArrowLeft") turnTo(current - 1);
    if (event.key === "ArrowRight") turnTo(current + 1);
  });

  for (const button of document.querySelectorAll("button.play")) {
    button.addEventListener("click", () => {
      const media = document.getElementById(button.dataset.plays);
      media.currentTime = 0;
      media.play().catch(() => {
        button.textContent = "This cannot play here";
      });
    });
  }

  startOver.addEventListener("click", () => {
    moved = true;
    show(0);
    if (!bookmarks) return;
    saving = saving
      .then(() => bookmarks.save(BOOK_ID, null))
      .then(
        () => setBookmarkState("cleared", "Starting from the beginning."),
        (error) => setBookmarkState("failed", error.message),
      );
  });

  show(0);
  restore();
})();
