// A desktop program that leaks on purpose, in the places where our screens' code runs: called
// back by GLib's main loop directly, through gtkmm's signals, and by GTK while it draws a
// window. Each leak has a size of its own. leak_sanitizer_test.cpp runs it under the tests'
// sanitizer settings and expects every leak reported: the suppressions must never hide one.
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

namespace {

// Allocates `size` bytes and drops the only pointer to them.
__attribute__((noinline)) void leak(std::size_t size) {
    auto* bytes = new char[size];
    bytes[0] = 1;
    asm volatile("" : : "r"(bytes) : "memory");
}

__attribute__((noinline)) gboolean leakFromGlibCallback(gpointer) {
    leak(4001);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    auto application =
        Gtk::Application::create("io.quorvane.LeakSentinel", Gio::Application::Flags::NON_UNIQUE);
    application->signal_activate().connect([&] {
        auto* window = new Gtk::Window();
        application->add_window(*window);
        window->signal_map().connect([] { leak(4002); });
        g_idle_add(leakFromGlibCallback, nullptr);
        Glib::signal_timeout().connect_once(
            [&application, window] {
                leak(4003);
                window->destroy();
                delete window;
                application->quit();
            },
            300);
        window->present();
    });
    return application->run(argc, argv);
}
