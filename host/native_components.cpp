/*
 * Puts GTK's native file dialogs and GIO's URI launcher behind the FilePicker and LinkOpener
 * interfaces. Each call returns at once, and the answer reaches the caller later through its done
 * callback, from the main loop. A dialog that is dismissed gives nullopt, and a launch that fails
 * gives false, so callers get an answer and not an exception from the launcher. The two factory
 * functions at the end are the way in, as the classes are local to this file.
 */
#include "native_components.h"

#include <gio/gio.h>
#include <giomm/appinfo.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

namespace quorvane::host {
namespace {

// The chooser's items are GFile implementations that glibmm may have no class for: read
// through the list model's own interface rather than wrapped one by one.
std::vector<PickedFile> pickedFiles(GListModel* list) {
    std::vector<PickedFile> files;
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        // g_list_model_get_item hands over a reference of its own, so the unref below must run for
        // each item, including one that is skipped because it isn't a GFile.
        GObject* item = static_cast<GObject*>(g_list_model_get_item(list, i));
        if (G_IS_FILE(item)) files.push_back(pickedFile(G_FILE(item)));
        g_object_unref(item);
    }
    return files;
}

class NativeFilePicker : public FilePicker {
public:
    void pickFiles(Gtk::Window* parent, std::function<void(PickedFiles)> done) override {
        // No title, no filter, no starting folder: whatever the user chooses.
        auto chooser = Gtk::FileChooserNative::create("", Gtk::FileChooser::Action::OPEN);
        if (parent != nullptr) chooser->set_transient_for(*parent);
        chooser->set_modal(true);
        chooser->set_select_multiple(true);
        // The chooser keeps itself alive through its own handler until it has answered.
        auto holder = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
        chooser->signal_response().connect([holder, done = std::move(done)](int response) {
            // The chooser owns this handler, the handler owns holder, and holder owns the chooser.
            // Moving the pointer out breaks that cycle, which would otherwise leak the dialog,
            // while answered keeps the chooser alive until the handler returns.
            Glib::RefPtr<Gtk::FileChooserNative> answered = std::move(*holder);
            if (response != Gtk::ResponseType::ACCEPT) {
                // Any response but ACCEPT ends here, so a dismissed dialog is told apart from a
                // list of files.
                done(std::nullopt);
                return;
            }
            done(pickedFiles(answered->get_files()->gobj()));
        });
        chooser->show();
    }

    void chooseSaveLocation(Gtk::Window* parent, const std::string& suggestedName,
                            std::function<void(std::optional<std::filesystem::path>)> done) override {
        auto chooser =
            Gtk::FileChooserNative::create("Save a copy", Gtk::FileChooser::Action::SAVE);
        if (parent != nullptr) chooser->set_transient_for(*parent);
        chooser->set_modal(true);
        chooser->set_current_name(suggestedName);
        auto holder = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
        chooser->signal_response().connect([holder, done = std::move(done)](int response) {
            Glib::RefPtr<Gtk::FileChooserNative> answered = std::move(*holder);
            Glib::RefPtr<Gio::File> file =
                response == Gtk::ResponseType::ACCEPT ? answered->get_file() : nullptr;
            // A chosen location without a local path, such as some remote ones, yields an empty
            // path and is answered like a cancelled dialog.
            if (!file || file->get_path().empty()) {
                done(std::nullopt);
                return;
            }
            done(std::filesystem::path(file->get_path()));
        });
        chooser->show();
    }
};

class SystemLinkOpener : public LinkOpener {
public:
    void openLink(const std::string& url, Gtk::Window* parent,
                  std::function<void(bool)> done) override {
        Glib::RefPtr<Gio::AppLaunchContext> context;
        // With a parent, the launch context comes from its display; without one the context stays
        // null and the launch goes ahead without it.
        if (parent != nullptr) context = parent->get_display()->get_app_launch_context();
        Gio::AppInfo::launch_default_for_uri_async(
            url, context, [done = std::move(done)](Glib::RefPtr<Gio::AsyncResult>& result) {
                bool opened = false;
                try {
                    // The finish call throws Glib::Error when the launch failed. Catching it here
                    // keeps done to a single call on either outcome.
                    opened = Gio::AppInfo::launch_default_for_uri_finish(result);
                } catch (const Glib::Error&) {
                    opened = false;
                }
                done(opened);
            });
    }
};

}  // namespace

std::shared_ptr<FilePicker> nativeFilePicker() { return std::make_shared<NativeFilePicker>(); }

std::shared_ptr<LinkOpener> systemLinkOpener() { return std::make_shared<SystemLinkOpener>(); }

}  // namespace quorvane::host
