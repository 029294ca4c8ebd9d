// zip-folder SOURCE_DIRECTORY OUTPUT_ZIP: writes every regular file under the source directory
// into a new ZIP, deflated, named by its path relative to the source with "/" separators.
// Entries are added in sorted order with one fixed time, so the same files always give the
// same archive, whatever their checkout order or times on disk.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 2024-05-18 12:00:00 UTC; ZIP stores local time, hence the UTC zone set in main().
constexpr std::time_t entryTime = 1716033600;

int fail(const std::string& text) {
    std::fprintf(stderr, "zip-folder: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) return fail("usage: zip-folder SOURCE_DIRECTORY OUTPUT_ZIP");
    setenv("TZ", "UTC", 1);
    tzset();

    const fs::path source = argv[1];
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink()) {
            names.push_back(it->path().lexically_relative(source).generic_string());
        }
    }
    if (error) return fail("cannot list " + source.string() + ": " + error.message());
    std::sort(names.begin(), names.end());

    int openError = 0;
    zip_t* archive = zip_open(argv[2], ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, openError);
        std::string text =
            std::string("cannot create ") + argv[2] + ": " + zip_error_strerror(&details);
        zip_error_fini(&details);
        return fail(text);
    }
    for (const std::string& name : names) {
        const std::string file = (source / name).string();
        zip_source_t* content = zip_source_file(archive, file.c_str(), 0, -1);
        zip_int64_t index =
            content ? zip_file_add(archive, name.c_str(), content, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (content) zip_source_free(content);
            std::string text = "cannot add " + file + ": " + zip_strerror(archive);
            zip_discard(archive);
            return fail(text);
        }
        zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 9);
        zip_file_set_mtime(archive, index, entryTime, 0);
        // Plain rw-r--r-- files, whatever the checkout's permissions.
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, 0100644u << 16);
    }
    if (zip_close(archive) != 0) {
        std::string text = std::string("cannot write ") + argv[2] + ": " + zip_strerror(archive);
        zip_discard(archive);
        return fail(text);
    }
    return 0;
}
