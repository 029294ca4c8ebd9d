#include "common/background.h"

#include <gio/gio.h>

#include <thread>

namespace quorvane {
namespace {

struct Handoff {
    std::function<void()> done;
    GMainContext* context;
    GApplication* application;
};

gboolean runDone(gpointer data) {
    static_cast<Handoff*>(data)->done();
    return G_SOURCE_REMOVE;
}

// At default priority, not idle: a loop kept busy by redraws and animations would otherwise
// never get round to it.
void attachAfter(GMainContext* context, std::chrono::milliseconds delay, GSourceFunc run,
                 gpointer data, GDestroyNotify destroy) {
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run, data, destroy);
    g_source_attach(source, context);
    g_source_unref(source);
}

gboolean runTask(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer task) { delete static_cast<std::function<void()>*>(task); }

void freeHandoff(gpointer data) {
    auto* handoff = static_cast<Handoff*>(data);
    if (handoff->application != nullptr) {
        g_application_release(handoff->application);
        g_object_unref(handoff->application);
    }
    g_main_context_unref(handoff->context);
    delete handoff;
}

}  // namespace

void runOffLoop(std::function<void()> work, std::function<void()> done) {
    // The work holds the application until its result is handed back: closing the last window
    // then ends the process only after an import, removal or bookmark write has finished.
    GApplication* application = g_application_get_default();
    if (application != nullptr) {
        g_object_ref(application);
        g_application_hold(application);
    }
    auto* handoff = new Handoff{std::move(done), g_main_context_ref_thread_default(), application};
    std::thread([handoff, work = std::move(work)] {
        work();
        attachAfter(handoff->context, std::chrono::milliseconds(0), runDone, handoff, freeHandoff);
    }).detach();
}

LoopPoster::LoopPoster() : context_(g_main_context_ref_thread_default()) {}

LoopPoster::~LoopPoster() { g_main_context_unref(context_); }

void LoopPoster::post(std::function<void()> task) const {
    postAfter(std::chrono::milliseconds(0), std::move(task));
}

void LoopPoster::postAfter(std::chrono::milliseconds delay, std::function<void()> task) const {
    attachAfter(context_, delay, runTask, new std::function<void()>(std::move(task)), deleteTask);
}

}  // namespace quorvane
