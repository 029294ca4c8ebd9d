#include "main/library_screen.h"

#include <string>

namespace quorvane {

LibraryScreen::LibraryScreen(LibraryState::SupportDirectory supportDirectory)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      state_(LibraryState::create(std::move(supportDirectory))) {
    status_.set_wrap(true);
    status_.set_selectable(true);
    status_.set_expand(true);
    append(status_);
    state_->onChanged = [this] { redraw(); };
    redraw();
    state_->_load();
}

void LibraryScreen::redraw() {
    if (state_->_busy) {
        status_.set_text("Preparing your library. Large packages may take a moment.");
    } else if (state_->_message) {
        status_.set_text(*state_->_message);
    } else {
        std::size_t count = state_->_packages.size();
        status_.set_text(std::to_string(count) +
                         (count == 1 ? " saved keepsake" : " saved keepsakes"));
    }
}

}  // namespace quorvane
