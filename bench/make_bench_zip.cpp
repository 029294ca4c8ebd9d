// make-bench-zip OUTPUT_ZIP: writes the import benchmark's download, about 1.5 GB in some
// 5,000 entries, all deflated: a Master file and a player page whose scripts are all present,
// hundreds of chapter pages with their scripts, many small thumbnails and data files, pictures
// of a few MB, sound files and three videos over 100 MB. Pictures, sound and video are
// pseudo-random bytes, which do not compress, as real media; pages and scripts are text that
// does. Everything comes from fixed seeds: every run writes the same entries.
//
// make-bench-zip --media-folder FOLDER: writes the files of a media-heavy download, about
// 1.2 GB, into FOLDER for a desktop archiver to zip: a Master file, a player page and its
// script, and mostly large photos, sound and videos whose bytes are like those of compressed
// media, which deflate saves only a few percent on.
//
// make-bench-zip --script-tags OUTPUT_ZIP: writes a download of 2,000 HTML pages of 256 KiB,
// each nothing but `<script src="a.js"></script>` tags, with a.js beside them: the most work
// the import's script check can be given per byte. It deflates to a few MB.
#include <zip.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// 2024-05-18 12:00:00 UTC, for every entry.
constexpr std::time_t entryTime = 1716033600;
constexpr std::uint64_t KB = 1000;
constexpr std::uint64_t MB = 1000 * KB;

// SplitMix64: fast, and good enough to make bytes that no compressor can shrink.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // Uniform enough in [low, high] for sizes and word choices.
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + next() % (high - low + 1);
    }

private:
    std::uint64_t state_;
};

// The content of one media entry, produced as libzip reads it, so that no file of the
// download is ever held whole in memory.
struct RandomContent {
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    // Reading state, reset by ZIP_SOURCE_OPEN.
    Random random{0};
    std::uint64_t offset = 0;
    std::uint64_t word = 0;
    unsigned wordBytesLeft = 0;
    zip_error_t error{};
};

zip_int64_t readRandomContent(void* userdata, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* content = static_cast<RandomContent*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            content->random = Random(content->seed);
            content->offset = 0;
            content->wordBytesLeft = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<unsigned char*>(data);
            const std::uint64_t count =
                std::min<std::uint64_t>(length, content->size - content->offset);
            std::uint64_t done = 0;
            while (done < count && content->wordBytesLeft > 0) {
                out[done++] = static_cast<unsigned char>(content->word);
                content->word >>= 8;
                --content->wordBytesLeft;
            }
            while (count - done >= 8) {
                const std::uint64_t word = content->random.next();
                std::memcpy(out + done, &word, 8);
                done += 8;
            }
            if (done < count) {
                content->word = content->random.next();
                content->wordBytesLeft = 8;
                while (done < count) {
                    out[done++] = static_cast<unsigned char>(content->word);
                    content->word >>= 8;
                    --content->wordBytesLeft;
                }
            }
            content->offset += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &content->error);
            if (!stat) return -1;
            zip_stat_init(stat);
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            stat->size = content->size;
            stat->mtime = entryTime;
            return sizeof(*stat);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&content->error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&content->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

constexpr const char* words[] = {
    "harbour", "morning", "light",   "we",      "walked",  "along",   "the",    "old",
    "pier",    "and",     "talked",  "about",   "every",   "summer",  "that",   "came",
    "after",   "meadow",  "lantern", "quiet",   "evening", "laughed", "letter", "remember",
    "garden",  "rain",    "window",  "kitchen", "music",   "slowly",  "always", "together",
};

std::string sentence(Random& random) {
    std::string text;
    const auto count = random.between(6, 16);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += words[random.next() % std::size(words)];
    }
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + '.';
}

std::string number(std::uint64_t value, int width = 4) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*" PRIu64, width, value);
    return buffer;
}

constexpr int chapterCount = 800;
constexpr int thumbnailCount = 2400;
constexpr int dataFileCount = 600;
constexpr int pictureCount = 300;
constexpr int soundCount = 12;

std::string chapterPage(int chapter, Random& random) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Chapter " +
        std::to_string(chapter) +
        "</title>\n"
        "<link rel=\"stylesheet\" href=\"../css/book.css\">\n"
        "<script src=\"../js/app.js\"></script>\n"
        "<script src=\"../js/vendor/pages.js\"></script>\n"
        "<script src=\"scripts/chapter-" +
        number(chapter) +
        ".js\" defer></script>\n"
        "</head>\n<body>\n<main class=\"chapter\">\n<h1>Chapter " +
        std::to_string(chapter) + "</h1>\n";
    const auto target = random.between(4 * KB, 40 * KB);
    while (page.size() < target) {
        const auto thumbnail = random.between(1, thumbnailCount);
        page += "<figure><img src=\"../thumbnails/thumb-" + number(thumbnail) +
                ".jpg\" alt=\"\"><figcaption>" + sentence(random) + "</figcaption></figure>\n";
        for (int i = 0; i < 3; ++i)
            page += "<p>" + sentence(random) + ' ' + sentence(random) + "</p>\n";
    }
    return page + "</main>\n</body>\n</html>\n";
}

std::string script(const std::string& name, std::uint64_t target, Random& random) {
    std::string text = "\"use strict\";\n// " + name + "\n";
    for (int function = 0; text.size() < target; ++function) {
        text += "function step" + std::to_string(function) +
                "(book, page) {\n"
                "  const caption = \"" +
                sentence(random) +
                "\";\n"
                "  if (page.index > " +
                std::to_string(random.between(1, 99)) +
                ") book.turn(page.index - 1);\n"
                "  return book.render(page, caption);\n}\n";
    }
    return text;
}

std::string stylesheet(std::uint64_t target, Random& random) {
    std::string text = ":root { --paper: #fdf6ec; --ink: #3b2f2a; }\n";
    for (int rule = 0; text.size() < target; ++rule) {
        text += ".page-" + std::to_string(rule) +
                " { margin: " + std::to_string(random.between(0, 40)) +
                "px auto; padding: " + std::to_string(random.between(0, 24)) +
                "px; color: var(--ink); }\n";
    }
    return text;
}

std::string dataFile(int index, Random& random) {
    std::string text = "{\"page\":" + std::to_string(index) + ",\"captions\":[";
    const auto target = random.between(1 * KB, 16 * KB);
    for (bool first = true; text.size() < target; first = false) {
        if (!first) text += ',';
        text += '"' + sentence(random) + '"';
    }
    return text + "]}\n";
}

std::string indexPage(Random& random) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Bench Keepsake</title>\n"
        "<link rel=\"stylesheet\" href=\"css/book.css\">\n"
        "<script src=\"js/app.js\"></script>\n"
        "<script src=\"js/vendor/pages.js\"></script>\n"
        "</head>\n<body>\n<img src=\"cover.jpg\" alt=\"\">\n<ol>\n";
    for (int chapter = 1; chapter <= chapterCount; ++chapter) {
        page += "<li><a href=\"chapters/chapter-" + number(chapter) + ".html\">" +
                sentence(random) + "</a></li>\n";
    }
    return page + "</ol>\n</body>\n</html>\n";
}

constexpr const char* masterFile =
    "{\"version\":\"quorvane-master-v1\",\"app\":\"Quorvane Studio\",\"appVersion\":\"3.2.0\","
    "\"title\":\"Bench Keepsake\",\"player\":{\"entry\":\"index.html\"}}\n";

class Writer {
public:
    explicit Writer(zip_t* archive) : archive_(archive) {}

    bool directory(const std::string& name) {
        const zip_int64_t index = zip_dir_add(archive_, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) return false;
        ++entries_;
        return zip_file_set_mtime(archive_, index, entryTime, 0) == 0;
    }

    bool text(const std::string& name, std::string content) {
        texts_.push_back(std::move(content));
        const std::string& stored = texts_.back();
        zip_source_t* source = zip_source_buffer(archive_, stored.data(), stored.size(), 0);
        bytes_ += stored.size();
        return add(name, source, 6);
    }

    // `content` is the caller's, kept until the archive is written: many entries may share it.
    bool kept(const std::string& name, const std::string& content) {
        zip_source_t* source = zip_source_buffer(archive_, content.data(), content.size(), 0);
        bytes_ += content.size();
        return add(name, source, 6);
    }

    bool random(const std::string& name, std::uint64_t size, std::uint64_t seed) {
        RandomContent& content = randoms_.emplace_back();
        content.size = size;
        content.seed = seed;
        zip_error_init(&content.error);
        zip_source_t* source = zip_source_function(archive_, readRandomContent, &content);
        bytes_ += size;
        // Incompressible: the fastest level writes the same stored blocks as any other.
        return add(name, source, 1);
    }

    std::uint64_t entries() const { return entries_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    bool add(const std::string& name, zip_source_t* source, zip_uint32_t level) {
        if (!source) return false;
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        ++entries_;
        return zip_set_file_compression(archive_, index, ZIP_CM_DEFLATE, level) == 0 &&
               zip_file_set_mtime(archive_, index, entryTime, 0) == 0 &&
               zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_UNIX,
                                                0100644u << 16) == 0;
    }

    zip_t* archive_;
    // Sources point into these until the archive is written; deques keep elements in place.
    std::deque<std::string> texts_;
    std::deque<RandomContent> randoms_;
    std::uint64_t entries_ = 0;
    std::uint64_t bytes_ = 0;
};

bool addEverything(Writer& writer) {
    Random random(20240518);
    bool ok = writer.text("keepsake.plumex", masterFile) &&
              writer.text("index.html", indexPage(random)) &&
              writer.random("cover.jpg", 2 * MB, random.next());
    for (const char* folder : {"css/", "js/", "js/vendor/", "chapters/", "chapters/scripts/",
                               "thumbnails/", "data/", "pictures/", "sound/", "videos/"}) {
        ok = ok && writer.directory(folder);
    }
    ok = ok && writer.text("css/book.css", stylesheet(30 * KB, random)) &&
         writer.text("js/app.js", script("app.js", 180 * KB, random)) &&
         writer.text("js/vendor/pages.js", script("pages.js", 90 * KB, random));
    for (int i = 1; ok && i <= chapterCount; ++i) {
        ok = writer.text("chapters/chapter-" + number(i) + ".html", chapterPage(i, random)) &&
             writer.text(
                 "chapters/scripts/chapter-" + number(i) + ".js",
                 script("chapter " + std::to_string(i), random.between(2 * KB, 20 * KB), random));
    }
    for (int i = 1; ok && i <= thumbnailCount; ++i) {
        ok = writer.random("thumbnails/thumb-" + number(i) + ".jpg",
                           random.between(8 * KB, 64 * KB), random.next());
    }
    for (int i = 1; ok && i <= dataFileCount; ++i) {
        ok = writer.text("data/page-" + number(i) + ".json", dataFile(i, random));
    }
    for (int i = 1; ok && i <= pictureCount; ++i) {
        ok = writer.random("pictures/photo-" + number(i) + ".jpg",
                           random.between(1500 * KB, 4500 * KB), random.next());
    }
    for (int i = 1; ok && i <= soundCount; ++i) {
        ok = writer.random("sound/track-" + number(i, 2) + ".m4a", random.between(1 * MB, 4 * MB),
                           random.next());
    }
    const std::uint64_t videoSizes[] = {121 * MB, 146 * MB, 173 * MB};
    for (int i = 0; ok && i < 3; ++i) {
        ok = writer.random("videos/chapter-" + std::to_string(i + 1) + ".mp4", videoSizes[i],
                           random.next());
    }
    return ok;
}

constexpr int scriptTagPageCount = 2000;
// The part of each page the script check reads, all of it.
constexpr std::size_t scriptTagPageBytes = 256 * 1024;

// One page of script tags, exactly scriptTagPageBytes long.
std::string scriptTagPage() {
    const std::string tag = "<script src=\"a.js\"></script>\n";
    const std::string end = "</head>\n<body></body>\n</html>\n";
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Script tags</title>\n";
    while (page.size() + tag.size() + end.size() <= scriptTagPageBytes) page += tag;
    page.append(scriptTagPageBytes - page.size() - end.size(), '\n');
    return page + end;
}

bool addScriptTagPages(Writer& writer) {
    Random random(20240701);
    // Every page is the same: the check reads each one whole, whatever the others hold.
    static const std::string page = scriptTagPage();
    bool ok = writer.text("keepsake.plumex",
                          "{\"version\":\"quorvane-master-v1\",\"app\":\"Quorvane Studio\","
                          "\"title\":\"Script tags\"}\n") &&
              writer.text("a.js", script("a.js", 4 * KB, random));
    for (int i = 1; ok && i <= scriptTagPageCount; ++i) {
        ok = writer.kept("page-" + number(i) + ".html", page);
    }
    return ok;
}

// Bytes with the statistics of compressed media: random, with one byte in eight a zero, as
// JPEG's stuffing and end-of-block codes make them common. Deflate then codes them with
// Huffman tables of its own, a few percent smaller, instead of storing them.
bool writeMediaLike(const std::filesystem::path& file, std::uint64_t size, std::uint64_t seed) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    Random random(seed);
    std::vector<unsigned char> block(1 << 20);
    bool ok = true;
    for (std::uint64_t left = size; ok && left > 0;) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        for (std::size_t i = 0; i < count; i += 8) {
            const std::uint64_t value = random.next();
            const std::uint64_t zeroing = random.next();
            for (std::size_t b = 0; b < 8 && i + b < count; ++b) {
                const bool zero = ((zeroing >> (8 * b)) & 7) == 0;
                block[i + b] = zero ? 0 : static_cast<unsigned char>(value >> (8 * b));
            }
        }
        ok = std::fwrite(block.data(), 1, count, out) == count;
        left -= count;
    }
    return std::fclose(out) == 0 && ok;
}

bool writeText(const std::filesystem::path& file, const std::string& text) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

bool writeMediaFolder(const std::filesystem::path& folder) {
    Random random(20240612);
    std::error_code error;
    for (const char* sub : {"js", "photos", "sound", "videos"}) {
        std::filesystem::create_directories(folder / sub, error);
        if (error) return false;
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Our Holidays</title>\n<script src=\"js/album.js\"></script>\n</head>\n<body>\n";
    constexpr int photoCount = 180;
    for (int i = 1; i <= photoCount; ++i) {
        page += "<img src=\"photos/IMG_" + number(i) + ".jpg\" alt=\"" + sentence(random) + "\">\n";
    }
    page += "</body>\n</html>\n";
    bool ok = writeText(folder / "keepsake.plumex", masterFile) &&
              writeText(folder / "index.html", page) &&
              writeText(folder / "js/album.js", script("album.js", 60 * KB, random));
    for (int i = 1; ok && i <= photoCount; ++i) {
        ok = writeMediaLike(folder / ("photos/IMG_" + number(i) + ".jpg"),
                            random.between(2 * MB, 5 * MB), random.next());
    }
    for (int i = 1; ok && i <= 6; ++i) {
        ok = writeMediaLike(folder / ("sound/track-" + number(i, 2) + ".m4a"),
                            random.between(3 * MB, 8 * MB), random.next());
    }
    const std::uint64_t videoSizes[] = {64 * MB, 97 * MB, 118 * MB, 152 * MB};
    for (int i = 0; ok && i < 4; ++i) {
        ok = writeMediaLike(folder / ("videos/clip-" + std::to_string(i + 1) + ".mp4"),
                            videoSizes[i], random.next());
    }
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::string(argv[1]) == "--media-folder") {
        if (!writeMediaFolder(argv[2])) {
            std::fprintf(stderr, "make-bench-zip: cannot write the files under %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    const bool scriptTags = argc == 3 && std::string(argv[1]) == "--script-tags";
    if (argc != 2 && !scriptTags) {
        std::fprintf(stderr,
                     "usage: make-bench-zip OUTPUT_ZIP | --media-folder FOLDER | --script-tags "
                     "OUTPUT_ZIP\n");
        return 2;
    }
    const char* output = argv[argc - 1];
    // ZIP keeps local times; one zone makes the archive the same everywhere.
    setenv("TZ", "UTC", 1);
    tzset();

    int openError = 0;
    zip_t* archive = zip_open(output, ZIP_CREATE | ZIP_TRUNCATE, &openError);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        std::fprintf(stderr, "make-bench-zip: cannot create %s: %s\n", output,
                     zip_error_strerror(&error));
        zip_error_fini(&error);
        return 1;
    }
    Writer writer(archive);
    // libzip writes everything into a temporary file beside the target and renames it at
    // the end, so an interrupted run never leaves a partial archive under the target's name.
    const bool added = scriptTags ? addScriptTagPages(writer) : addEverything(writer);
    if (!added || zip_close(archive) != 0) {
        std::fprintf(stderr, "make-bench-zip: cannot write %s: %s\n", output,
                     zip_strerror(archive));
        zip_discard(archive);
        return 1;
    }
    std::printf("%" PRIu64 " entries, %" PRIu64 " bytes\n", writer.entries(), writer.bytes());
    return 0;
}
