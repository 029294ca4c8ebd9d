/*
 * Gives a benchmark a running GTK and an imported keepsake, and measures the memory of the web
 * engine's page processes. The constructor makes a temporary folder, points the user data folder
 * at it, starts GTK and only then imports, so the package lies inside a folder that the destructor
 * deletes. The measuring functions share no state with the fixture: each call reads /proc afresh.
 */
#include "playback_fixture.h"

#include <glib.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "components/component_registry.h"
#include "import/import_package.h"
#include "library/library_listing.h"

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
    // Set before GTK starts and before the import, because GLib works out the user data folder
    // once and keeps the answer.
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
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(support_, ignored);
}

long residentKib(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string key; status >> key;) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Only the first word of each line is compared, so the rest is skipped. A process without
        // a VmRSS line, such as a zombie, ends the loop and gives 0.
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

PageProcesses pageProcesses() {
    struct Process {
        std::string pid;
        std::string parent;
        std::string name;
    };
    std::vector<Process> processes;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Taking the last ')' keeps odd names whole: "42 (a) b) S 7" gives the name "a) b" and the
        // parent 7.
        Process process{pid, {}, line.substr(open + 1, close - open - 1)};
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        rest >> state >> process.parent;
        processes.push_back(std::move(process));
    }
    std::set<std::string> ours{std::to_string(getpid())};
    // /proc need not list parents before children, so passes repeat until one adds nothing. With
    // own pid 10 and the list 30 (parent 20), 20 (parent 10), the first pass adds 20, the second
    // 30, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process& process : processes) {
            if (ours.count(process.parent) && ours.insert(process.pid).second) grew = true;
        }
    }
    PageProcesses pages;
    for (const Process& process : processes) {
        // The kernel keeps 15 characters of a process name, hence the missing last "s".
        if (ours.count(process.pid) && process.name.starts_with("WebKitWebProces")) {
            ++pages.count;
            pages.kib += residentKib(process.pid);
        }
    }
    return pages;
}

void onLoadFinished(WebKitWebView*, WebKitLoadEvent event, gpointer finished) {
    // The flag is never cleared here, so a caller waiting for a second load resets it first.
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(finished) = true;
}

}  // namespace quorvane::bench
