#include <gio/gio.h>
#include <gtkmm/application.h>

#include <iostream>
#include <utility>

#include "files/file_io.h"
#include "reader_application.h"

namespace {

constexpr const char* applicationId = "io.quorvane.Reader";
// How many times a launch looks for the Reader to hand over to, or becomes it: each new try
// follows a Reader that went away, so a few are plenty.
constexpr int attempts = 10;

// What the desktop gave this launch to bring a window forward with.
GVariant* platformData() {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    for (auto [variable, key] : {std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"},
                                 std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"}}) {
        if (const char* value = g_getenv(variable)) {
            g_variant_builder_add(&data, "{sv}", key, g_variant_new_string(value));
        }
    }
    return g_variant_builder_end(&data);
}

// Hands the command line's files to the running Reader, or asks it to show its window when
// there are none, and waits for its answer. GApplication's own hand-over does not wait, so a
// Reader that goes away meanwhile would lose the files without a word; false then.
bool handedOver(Gio::Application& application, int argc, char* argv[]) {
    GApplication* running = application.gobj();
    GDBusConnection* bus = g_application_get_dbus_connection(running);
    const char* path = g_application_get_dbus_object_path(running);
    if (bus == nullptr || path == nullptr) return false;

    GVariant* call = nullptr;
    if (argc > 1) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        for (int i = 1; i < argc; ++i) {
            GFile* file = g_file_new_for_commandline_arg(argv[i]);
            char* uri = g_file_get_uri(file);
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
            g_object_unref(file);
        }
        call = g_variant_new("(@ass@a{sv})", g_variant_builder_end(&uris), "", platformData());
    } else {
        call = g_variant_new("(@a{sv})", platformData());
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, applicationId, path, "org.gtk.Application", argc > 1 ? "Open" : "Activate", call,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Before anything opens a file: a check of a large library, the server and the toolkit
    // share one process's descriptors.
    quorvane::raiseOpenFileLimit();
    // One Reader per session: a launch hands its files to the running Reader over the session
    // bus and exits once that Reader has taken them. A Reader whose window has just closed may
    // go away before it answers: the launch then tries again, and so becomes the Reader itself
    // and shows the files. Without a session bus every launch runs on its own.
    for (int attempt = 1;; ++attempt) {
        auto application =
            Gtk::Application::create(applicationId, Gio::Application::Flags::HANDLES_OPEN);
        try {
            application->register_application();
        } catch (const Glib::Error& error) {
            // The name's owner did not answer: it is going away.
            if (attempt < attempts) continue;
            std::cerr << "Quorvane Reader: the running Reader does not answer: " << error.what()
                      << '\n';
            return 1;
        }
        if (!application->is_remote()) {
            quorvane::host::ReaderApplication reader(*application);
            return application->run(argc, argv);
        }
        const bool handed = handedOver(*application, argc, argv);
        // Running it without files is what takes a launch that found a Reader off the bus (the
        // Reader is asked to show its window once more).
        application->run(1, argv);
        if (handed) return 0;
        if (attempt == attempts) {
            std::cerr << "Quorvane Reader: the running Reader does not take the files.\n";
            return 1;
        }
    }
}
