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

PlaybackFixture::PlaybackFixture(const std::filesystem::path& fixtureFolder, const char* name)
    : PlaybackFixture(fixtureFolder,
                      {"player.html", "player.js", "frame.html", "other.html", "picture.jpg",
                       "clip.mp4", "chime.m4a", "notes.bin", "keepsake.plumex"},
                      name) {}

PlaybackFixture::PlaybackFixture(const std::filesystem::path& folder,
                                 const std::vector<std::string>& files, const char* name) {
    std::string folderTemplate = std::string("/tmp/quorvane-") + name + "-XXXXXX";
    support_ = g_mkdtemp(folderTemplate.data());
    g_setenv("XDG_DATA_HOME", support_.c_str(), TRUE);
    ComponentRegistry::shared().registerDirectoryProvider(readerSupportDirectory);
    gtk_init();
    Gtk::init_gtkmm_internals();

    std::vector<std::string> picked;
    for (const std::string& file : files) {
        picked.push_back((std::filesystem::absolute(folder) / file).string());
    }
    package = importPackageBlocking(support_ / "keepsakes", picked);
}

PlaybackFixture::~PlaybackFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(support_, ignored);
}

void onLoadFinished(WebKitWebView*, WebKitLoadEvent event, gpointer finished) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(finished) = true;
}

}  // namespace quorvane::bench
