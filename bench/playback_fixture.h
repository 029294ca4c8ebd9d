#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "keepsake/keepsake_package.h"

// What the playback benchmarks share: GTK started over a throwaway support folder that holds
// a keepsake (the tests' fixture keepsake, or files of the benchmark's own), and a way to hear
// a page's load finish.
namespace quorvane::bench {

// The support folder of this run (the library and the web view's data), deleted on exit.
class PlaybackFixture {
public:
    // Starts GTK with `/tmp/quorvane-<name>-XXXXXX` as the user's data folder and imports the
    // fixture keepsake from `fixtureFolder` (the tests' tests/data/playback) into it.
    PlaybackFixture(const std::filesystem::path& fixtureFolder, const char* name);
    // The same with the keepsake made of `files` of `folder` instead, as picked together.
    PlaybackFixture(const std::filesystem::path& folder, const std::vector<std::string>& files,
                    const char* name);
    ~PlaybackFixture();
    PlaybackFixture(const PlaybackFixture&) = delete;
    PlaybackFixture& operator=(const PlaybackFixture&) = delete;

    std::shared_ptr<const KeepsakePackage> package;

private:
    std::filesystem::path support_;
};

// VmRSS of process `pid` ("self" for this one) in KiB, 0 once it has ended.
long residentKib(const std::string& pid);

// The engine's page processes started by this process, whatever sandbox stands between: how
// many, and their summed VmRSS.
struct PageProcesses {
    long count = 0;
    long kib = 0;
};
PageProcesses pageProcesses();

// A "load-changed" handler that sets the bool at `finished` once the load has finished.
void onLoadFinished(WebKitWebView* view, WebKitLoadEvent event, gpointer finished);

}  // namespace quorvane::bench
