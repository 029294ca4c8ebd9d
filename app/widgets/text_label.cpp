/*
 * Makes the label as a managed widget, so the container it is added to owns and frees it.
 */
#include "widgets/text_label.h"

namespace quorvane {

Gtk::Label& textLabel(const std::string& text, const char* cssClass) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_xalign(0);
    label->add_css_class(cssClass);
    return *label;
}

}  // namespace quorvane
