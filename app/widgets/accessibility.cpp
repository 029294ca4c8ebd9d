/*
 * Sets what assistive technologies read for widgets, and walks a finished widget tree to name or
 * hide the parts GTK makes by itself. The setters are thin calls into GTK's accessible interface.
 * The walk picks a case by widget type, then goes on to the children, except in scroll bars, whose
 * parts are named on the spot. Labels it sets replace earlier ones on the same widgets, so a
 * special name for a text view must be set after the walk.
 */
#include "widgets/accessibility.h"

#include <gtkmm/image.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/stack.h>
#include <gtkmm/stackswitcher.h>
#include <gtkmm/textview.h>

#include <optional>
#include <string_view>

namespace quorvane {

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label) {
    // The C call takes pairs of property and value, and -1 marks their end.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   label.c_str(), -1);
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& description) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()),
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
}

void setAccessibleExpanded(Gtk::Widget& widget, bool expanded) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_EXPANDED,
                                expanded ? TRUE : FALSE, -1);
}

void hideFromAssistiveTechnologies(Gtk::Widget& widget) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE,
                                -1);
}

namespace {

bool isType(Gtk::Widget& widget, std::string_view typeName) {
    // One side is a string_view, so this compares the characters and not the pointers. Subclasses
    // do not match, only the exact type name.
    return G_OBJECT_TYPE_NAME(widget.gobj()) == typeName;
}

void nameStackPages(Gtk::Stack& stack) {
    for (Gtk::Widget* child = stack.get_first_child(); child; child = child->get_next_sibling()) {
        GtkStackPage* page = gtk_stack_get_page(stack.gobj(), child->gobj());
        if (page == nullptr) continue;
        const char* title = gtk_stack_page_get_title(page);
        const char* name = gtk_stack_page_get_name(page);
        // The visible title comes first, then the page's internal name, then a plain word, so the
        // label is never null.
        const char* label = title != nullptr ? title : name != nullptr ? name : "Page";
        // A stack page is an accessible object but not a widget, so setAccessibleLabel cannot take
        // it.
        gtk_accessible_update_property(GTK_ACCESSIBLE(page), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                       -1);
    }
}

// The title of the stack page that holds `widget`, if one does.
std::optional<std::string> pageTitleAbove(Gtk::Widget& widget) {
    // Climbs one parent at a time, so child is the stack's direct child when a stack is met, as
    // the page lookup requires. A page without a title does not end the search: a stack further
    // out may still supply one.
    for (Gtk::Widget* child = &widget; child->get_parent(); child = child->get_parent()) {
        if (auto* stack = dynamic_cast<Gtk::Stack*>(child->get_parent())) {
            const char* title = gtk_stack_page_get_title(gtk_stack_get_page(stack->gobj(),
                                                                            child->gobj()));
            if (title != nullptr) return title;
        }
    }
    return std::nullopt;
}

}  // namespace

void nameToolkitParts(Gtk::Widget& root) {
    // The built-in indicator has no gtkmm class to cast to, so it is known by its GTK type name.
    if (dynamic_cast<Gtk::Image*>(&root) != nullptr || isType(root, "GtkBuiltinIcon")) {
        hideFromAssistiveTechnologies(root);
    } else if (auto* bar = dynamic_cast<Gtk::Scrollbar*>(&root)) {
        bool vertical = bar->get_orientation() == Gtk::Orientation::VERTICAL;
        setAccessibleLabel(*bar, vertical ? "Vertical scroll bar" : "Horizontal scroll bar");
        // The bar's inner range carries the position; it is read as part of the bar.
        for (Gtk::Widget* part = bar->get_first_child(); part; part = part->get_next_sibling()) {
            setAccessibleLabel(*part, vertical ? "Vertical scroll position"
                                               : "Horizontal scroll position");
        }
        return;
    } else if (auto* stack = dynamic_cast<Gtk::Stack*>(&root)) {
        nameStackPages(*stack);
    } else if (dynamic_cast<Gtk::StackSwitcher*>(&root) != nullptr) {
        setAccessibleLabel(root, "Pages");
    } else if (auto* text = dynamic_cast<Gtk::TextView*>(&root)) {
        // A text view inside a page titled "Notes" is read as "Notes"; outside any titled page it
        // is read as "Text".
        setAccessibleLabel(*text, pageTitleAbove(*text).value_or("Text"));
    }
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        nameToolkitParts(*child);
    }
}

}  // namespace quorvane
