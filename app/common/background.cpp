#include "common/background.h"

#include <glib.h>

#include <thread>

namespace quorvane {
namespace {

struct Handoff {
    std::function<void()> done;
    GMainContext* context;
};

gboolean runDone(gpointer data) {
    static_cast<Handoff*>(data)->done();
    return G_SOURCE_REMOVE;
}

void freeHandoff(gpointer data) {
    auto* handoff = static_cast<Handoff*>(data);
    g_main_context_unref(handoff->context);
    delete handoff;
}

}  // namespace

void runOffLoop(std::function<void()> work, std::function<void()> done) {
    auto* handoff = new Handoff{std::move(done), g_main_context_ref_thread_default()};
    std::thread([handoff, work = std::move(work)] {
        work();
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, runDone, handoff, freeHandoff);
        g_source_attach(source, handoff->context);
        g_source_unref(source);
    }).detach();
}

}  // namespace quorvane
