#include "playback_fixture.h"

#include <glib.h>
#include <gtkmm/init.h>

#include <string>
#include <system_error>
#include <vector>

#include "components/component_registry.h"
#include "library/library_listing.h"
#include "package_store/import_package.h"

namespace quorvane::bench {

PlaybackFixture::PlaybackFixture(const std::filesystem::path& fixtureFolder, const char* name) {
    std::string folderTemplate = std::string("/tmp/quorvane-") + name + "-XXXXXX";
    support_ = g_mkdtemp(folderTemplate.data());
    g_setenv("XDG_DATA_HOME", support_.c_str(), TRUE);
    ComponentRegistry::shared().registerDirectoryProvider(readerSupportDirectory);
    gtk_init();
    Gtk::init_gtkmm_internals();

    std::vector<std::string> files;
    for (const char* file : {"player.html", "player.js", "frame.html", "other.html",
                             "picture.jpg", "clip.mp4", "chime.m4a", "notes.bin",
                             "keepsake.plumex"}) {
        files.push_back((std::filesystem::absolute(fixtureFolder) / file).string());
    }
    package = importPackageBlocking(support_ / "keepsakes", files);
}

PlaybackFixture::~PlaybackFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(support_, ignored);
}

void onLoadFinished(WebKitWebView*, WebKitLoadEvent event, gpointer finished) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(finished) = true;
}

}  // namespace quorvane::bench
