// keepsake-tool: the Reader's library logic from the command line, for tests, benchmarks
// and diagnosis. Its output is exact so that scripts can rely on it.
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/failures.h"
#include "files/file_io.h"
#include "import/import_package.h"
#include "keepsake/keepsake_check.h"
#include "keepsake/keepsake_export.h"
#include "keepsake/keepsake_package.h"
#include "library/keepsake_covers.h"
#include "library/library_listing.h"
#include "library/library_texts.h"
#include "library/reader_import_message.h"
#include "local_reader_server/local_reader_server.h"
#include "reader_bookmarks/reader_bookmarks.h"

namespace {

using quorvane::KeepsakePackage;
using Arguments = std::vector<std::string>;

constexpr std::string_view usage =
    "usage:\n"
    "  keepsake-tool bookmark KEEPSAKE_DIR DOCUMENT JSON_ARRAY\n"
    "  keepsake-tool check LIBRARY_ROOT\n"
    "  keepsake-tool export LIBRARY_ROOT ID ZIP\n"
    "  keepsake-tool import LIBRARY_ROOT [PATH...]\n"
    "  keepsake-tool list LIBRARY_ROOT\n"
    "  keepsake-tool remove LIBRARY_ROOT ID DOCUMENT\n"
    "  keepsake-tool serve KEEPSAKE_DIR DOCUMENT\n";

// The keepsake `id` of the library at `root`.
std::shared_ptr<const KeepsakePackage> storedKeepsake(const std::string& root,
                                                      const std::string& id) {
    const std::filesystem::path folder = std::filesystem::path(root) / id;
    std::error_code error;
    if (!std::filesystem::exists(folder, error) && !error) {
        throw quorvane::FormatFailure(quorvane::FailureCode{"no-such-keepsake", {id}});
    }
    return KeepsakePackage::read(folder);
}

// Prints the new keepsake's directory name. The paths are taken as picked, in order.
int import(const Arguments& arguments) {
    std::vector<std::string> picked;
    for (auto path = arguments.begin() + 1; path != arguments.end(); ++path) {
        picked.push_back(std::filesystem::absolute(*path).string());
    }
    auto package = quorvane::importPackageBlocking(arguments[0], picked);
    std::cout << package->directory().filename().string() << '\n';
    return 0;
}

// One line per row of the library screen: directory name, a tab, the document path. The
// screen's line about folders that could not be read goes to standard error.
int list(const Arguments& arguments) {
    const quorvane::LibraryListing listing = quorvane::readLibrary(arguments[0]);
    for (const auto& package : listing.packages) {
        for (const std::string& document : package->documents()) {
            std::cout << package->directory().filename().string() << '\t' << document << '\n';
        }
    }
    if (!listing.unreadable.empty()) {
        std::cerr << quorvane::unreadableFoldersText(listing.unreadable) << '\n';
    }
    return 0;
}

// Checks every keepsake as "Check my keepsakes" does: one line per keepsake, its directory name,
// a tab and "ok", "damaged <n>", "unchecked" or "unreadable". Exits 1 when any is damaged or
// cannot be read, folders whose record cannot be read included.
int check(const Arguments& arguments) {
    const quorvane::LibraryListing listing = quorvane::readLibrary(arguments[0]);
    std::vector<std::filesystem::path> directories;
    for (const auto& package : listing.packages) directories.push_back(package->directory());
    bool allWell = listing.unreadable.keepsakes.empty();
    for (const quorvane::CheckedKeepsake& checked : quorvane::checkKeepsakes(directories)) {
        std::cout << checked.directory.filename().string() << '\t';
        switch (checked.check.verdict) {
            case quorvane::KeepsakeCheck::Verdict::Unchanged:
                std::cout << "ok\n";
                break;
            case quorvane::KeepsakeCheck::Verdict::Damaged:
                std::cout << "damaged " << checked.check.changedFiles << '\n';
                allWell = false;
                break;
            case quorvane::KeepsakeCheck::Verdict::Unchecked:
                std::cout << "unchecked\n";
                break;
            case quorvane::KeepsakeCheck::Verdict::Unreadable:
                std::cout << "unreadable\n";
                allWell = false;
                break;
        }
    }
    if (!listing.unreadable.empty()) {
        std::cerr << quorvane::unreadableFoldersText(listing.unreadable) << '\n';
    }
    return allWell ? 0 : 1;
}

// Saves a copy of one keepsake as "Save a copy..." does.
int exportCopy(const Arguments& arguments) {
    auto package = storedKeepsake(arguments[0], arguments[1]);
    quorvane::exportKeepsake(*package, arguments[2]);
    return 0;
}

int remove(const Arguments& arguments) {
    auto package = storedKeepsake(arguments[0], arguments[1]);
    auto remaining = package->removeDocument(arguments[2]);
    if (!remaining) {
        quorvane::forgetCover(quorvane::coverFolder(), *package);
        std::cout << "removed keepsake\n";
        return 0;
    }
    for (const std::string& document : remaining->documents()) std::cout << document << '\n';
    return 0;
}

// One call of a page's bookmark bridge; prints its result as the page would receive it.
int bookmark(const Arguments& arguments) {
    nlohmann::json callArguments = nlohmann::json::parse(arguments[2], nullptr, false);
    if (callArguments.is_discarded()) {
        std::cerr << "The bookmark arguments are not valid JSON: " << arguments[2] << '\n';
        return 1;
    }
    quorvane::ReaderBookmarks store(arguments[0], arguments[1]);
    std::optional<quorvane::ReaderBookmarks::Result> result;
    store.handle(std::move(callArguments),
                 [&](quorvane::ReaderBookmarks::Result answer) { result = std::move(answer); });
    while (!result) g_main_context_iteration(nullptr, TRUE);
    std::cout << result->dump() << '\n';
    return 0;
}

// Serves one keepsake as the playback screen would, until standard input ends or SIGINT or
// SIGTERM arrives; the first line printed is the address to open.
int serve(const Arguments& arguments) {
    auto package = KeepsakePackage::read(arguments[0]);
    // Blocked before the server's thread starts, which inherits the mask: the signals then
    // reach only the descriptor watched here.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    quorvane::FileDescriptor signals(signalfd(-1, &stop, SFD_CLOEXEC));
    if (signals.get() < 0) {
        throw quorvane::PlatformFailure("Cannot watch for signals: " +
                                        std::system_category().message(errno));
    }

    quorvane::LocalReaderServer server(package);
    server.start();
    std::cout << server.playerUrl(arguments[1]) << std::endl;
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {signals.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0) break;
        if (watched[0].revents != 0) {
            char ignored[4096];
            ssize_t got = ::read(STDIN_FILENO, ignored, sizeof ignored);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }
    server.close();
    return 0;
}

struct Command {
    std::string_view name;
    std::size_t argumentCount;
    bool moreAllowed;
    int (*run)(const Arguments&);
};

constexpr Command commands[] = {
    {"bookmark", 3, false, bookmark},
    {"check", 1, false, check},
    {"export", 3, false, exportCopy},
    {"import", 1, true, import},
    {"list", 1, false, list},
    {"remove", 3, false, remove},
    {"serve", 2, false, serve},
};

}  // namespace

int main(int argc, char* argv[]) {
    quorvane::raiseOpenFileLimit();
    Arguments arguments(argv + std::min(argc, 2), argv + argc);
    for (const Command& command : commands) {
        if (argc < 2 || command.name != argv[1]) continue;
        if (arguments.size() < command.argumentCount ||
            (arguments.size() > command.argumentCount && !command.moreAllowed)) {
            break;
        }
        try {
            return command.run(arguments);
        } catch (...) {
            std::cout.flush();
            std::cerr << quorvane::readerImportMessage(std::current_exception()) << '\n';
            return 1;
        }
    }
    std::cerr << usage;
    return 2;
}
