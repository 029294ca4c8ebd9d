#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <memory>
#include <string>

#include "main/library_actions.h"

namespace quorvane {

// Stands in for the playback screen while it is being built: the same constructor and title.
class PlaybackPlaceholder : public Gtk::Box {
public:
    PlaybackPlaceholder(std::shared_ptr<const KeepsakePackage> package, std::string document)
        : Gtk::Box(Gtk::Orientation::VERTICAL), title_(documentName(document)) {
        auto* label = Gtk::make_managed<Gtk::Label>(package->title() + " / " + document);
        label->set_expand(true);
        append(*label);
    }
    std::string title() const { return title_; }

private:
    std::string title_;
};

}  // namespace quorvane
