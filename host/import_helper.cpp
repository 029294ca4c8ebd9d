// quorvane-import-helper STARTER CONTENT_DIR PICKED_PATH...
// Checks one download for an import: confines itself, then extracts the picked files into the
// empty CONTENT_DIR and checks them, and writes its progress, then its report (import_helper.h),
// on its standard output; then waits until it is killed or its standard input ends. The Reader
// starts one per import and keeps every step that touches the library; STARTER is the Reader's
// process id, for the helper to end with it.
#include "import/import_helper.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_io.h"
#include "import/import_package.h"
#include "import_confinement.h"
#include "keepsake/library_leftovers.h"

int main(int argc, char** argv) {
    pid_t starter = 0;
    const std::string_view starterArgument = argc < 4 ? "" : argv[1];
    const char* const starterEnd = starterArgument.data() + starterArgument.size();
    if (std::from_chars(starterArgument.data(), starterEnd, starter).ptr != starterEnd ||
        starter <= 0) {
        std::fputs("usage: quorvane-import-helper STARTER CONTENT_DIR PICKED_PATH...\n", stderr);
        return 2;
    }
    if (!quorvane::beginImportHelper(starter)) _exit(1);
    // Room in the report pipe for the checks of thousands of files at once: the helper goes on
    // to the documents while the Reader reads them.
    ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    // System messages in the user's language, as the Reader would show them.
    std::setlocale(LC_ALL, "");
    const std::string content = argv[2];
    const std::vector<std::string> picked(argv + 3, argv + argc);

    quorvane::Confinement confinement;
    // The report's first part, once it is sent; what ends it is sent once it is known.
    bool placedSent = false;
    auto send = [](const std::string& part) {
        try {
            quorvane::writeAll(STDOUT_FILENO, part, "the import's report");
        } catch (const std::exception&) {
            _exit(1);
        }
    };
    std::string ending;
    try {
        // Held until the helper ends: should the Reader die first, its lock on the staging
        // folder goes with it, and a new Reader's sweep must not delete what is being written.
        const quorvane::StagingLock contentLock(content);
        confinement = quorvane::confineImport(picked, content);
        // Ahead of the report, on the same pipe, and one at a time: the copy tells its
        // progress from one thread at a time.
        auto sendProgress = [](quorvane::CopyProgress progress) {
            quorvane::writeAll(STDOUT_FILENO, quorvane::progressFrame(progress),
                               "the import's progress");
        };
        // The files' checks as soon as the files are placed: the Reader takes them in while
        // the documents are checked.
        auto sendPlaced = [&](const quorvane::ContentChecks& files) {
            send(quorvane::placedReport(confinement, files));
            placedSent = true;
        };
        ending = quorvane::documentsEnding(
            quorvane::extractAndCheck(picked, content, sendProgress, sendPlaced).documents);
    } catch (...) {
        ending = quorvane::failureEnding(std::current_exception());
    }
    send(placedSent ? ending : quorvane::placedReport(confinement, {}) + ending);
    // Its pipes are closed, so that the Reader has the whole report; then it waits to be ended.
    // The Reader stops it, seeks its files once it can change none of them, and kills it
    // meanwhile: the kernel's teardown of the helper runs beside that, not before it. Started
    // by anyone else, it ends with its standard input.
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    char byte;
    while (quorvane::readSome(STDIN_FILENO, &byte, 1) > 0) {
    }
    // Nothing left to tidy: the process ends here, without running exit handlers.
    _exit(0);
}
