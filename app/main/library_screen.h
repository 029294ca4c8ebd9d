#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>

#include "main/library_loading.h"

namespace quorvane {

// The home screen. For now it shows its loading state as text: loading, ready with the
// number of stored keepsakes, or the failure message.
class LibraryScreen : public Gtk::Box {
public:
    explicit LibraryScreen(LibraryState::SupportDirectory supportDirectory);

    const LibraryState& state() const { return *state_; }

private:
    void redraw();

    std::shared_ptr<LibraryState> state_;
    Gtk::Label status_;
};

}  // namespace quorvane
