#include "library/page_zoom.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/background.h"
#include "files/file_io.h"

namespace quorvane {
namespace {

// Far more than a library's keepsakes at a line each: a larger file is not one the Reader wrote.
constexpr goffset largestFile = 4 * 1024 * 1024;

bool isStep(int percent) {
    return std::find(zoomSteps.begin(), zoomSteps.end(), percent) != zoomSteps.end();
}

// A keepsake folder's name as JSON can hold it and as a library lists it.
bool isKeepsakeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

// Levels are kept under the keepsake's folder name, which its record does not hold and which no
// other keepsake of the library has.
std::string folderName(const KeepsakePackage& keepsake) {
    return keepsake.directory().filename().string();
}

}  // namespace

int zoomedIn(int percent) {
    auto next = std::upper_bound(zoomSteps.begin(), zoomSteps.end(), percent);
    return next == zoomSteps.end() ? zoomSteps.back() : *next;
}

int zoomedOut(int percent) {
    auto next = std::lower_bound(zoomSteps.begin(), zoomSteps.end(), percent);
    return next == zoomSteps.begin() ? zoomSteps.front() : *(next - 1);
}

std::string zoomText(int percent) { return std::to_string(percent) + "%"; }

// Writes the newest text handed to it, one write at a time, whichever thread asks.
struct PageZoomLevels::Writer {
    std::mutex mutex;
    std::optional<std::string> next;
    bool writing = false;

    // Takes `text` as the next to write; true when no one is writing and the caller must drain.
    bool hand(std::string text) {
        std::lock_guard lock(mutex);
        next = std::move(text);
        return !std::exchange(writing, true);
    }

    void drain(const std::filesystem::path& file) {
        for (;;) {
            std::string text;
            {
                std::lock_guard lock(mutex);
                if (!next) {
                    writing = false;
                    return;
                }
                text = std::move(*next);
                next.reset();
            }
            // A failure only means the levels are not kept for the next run.
            if (g_mkdir_with_parents(file.parent_path().c_str(), privateFolderMode) != 0) continue;
            g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                     G_FILE_SET_CONTENTS_CONSISTENT, privateFileMode, nullptr);
        }
    }
};

PageZoomLevels::PageZoomLevels(std::filesystem::path file)
    : file_(std::move(file)), writer_(std::make_shared<Writer>()) {}

std::shared_ptr<PageZoomLevels> PageZoomLevels::read(std::filesystem::path file) {
    std::shared_ptr<PageZoomLevels> levels(new PageZoomLevels(std::move(file)));
    GStatBuf status;
    char* contents = nullptr;
    gsize length = 0;
    if (g_stat(levels->file_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > largestFile ||
        !g_file_get_contents(levels->file_.c_str(), &contents, &length, nullptr)) {
        return levels;
    }
    nlohmann::json stored = nlohmann::json::parse(contents, contents + length, nullptr, false);
    g_free(contents);
    if (!stored.is_object() || stored.value("version", 0) != 1 || !stored.contains("levels") ||
        !stored["levels"].is_object()) {
        return levels;
    }
    for (const auto& [keepsake, level] : stored["levels"].items()) {
        if (level.is_number_integer() && isStep(level.get<int>()) && level.get<int>() != unzoomed &&
            isKeepsakeName(keepsake)) {
            levels->levels_[keepsake] = level.get<int>();
        }
    }
    return levels;
}

int PageZoomLevels::levelOf(const KeepsakePackage& keepsake) const {
    auto found = levels_.find(folderName(keepsake));
    return found == levels_.end() ? unzoomed : found->second;
}

void PageZoomLevels::keep(const KeepsakePackage& keepsake, int percent) {
    const std::string name = folderName(keepsake);
    if (!isStep(percent) || !isKeepsakeName(name) || levelOf(keepsake) == percent) return;
    if (percent == unzoomed) {
        levels_.erase(name);
    } else {
        levels_[name] = percent;
    }
    changed();
}

void PageZoomLevels::forget(const KeepsakePackage& keepsake) {
    if (levels_.erase(folderName(keepsake)) > 0) changed();
}

void PageZoomLevels::forgetAllMissingFrom(const std::filesystem::path& libraryRoot) {
    const std::size_t before = levels_.size();
    // Only a folder that is certainly gone: one that cannot be looked at now may be back later.
    std::erase_if(levels_, [&](const auto& level) {
        GStatBuf status;
        return g_lstat((libraryRoot / level.first).c_str(), &status) != 0 && errno == ENOENT;
    });
    // Already off the loop: written here and now.
    if (levels_.size() != before && writer_->hand(text())) writer_->drain(file_);
}

std::string PageZoomLevels::text() const {
    nlohmann::ordered_json stored = {{"version", 1}, {"levels", nlohmann::ordered_json::object()}};
    for (const auto& [keepsake, level] : levels_) stored["levels"][keepsake] = level;
    return stored.dump() + "\n";
}

void PageZoomLevels::changed() {
    if (!writer_->hand(text())) return;
    runOffLoop([writer = writer_, file = file_] { writer->drain(file); }, [] {});
}

}  // namespace quorvane
