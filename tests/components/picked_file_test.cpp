#include "components/picked_file.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The desktop hands over names as bytes; the name shown and read aloud is valid UTF-8, and the
// path stays the bytes that open the file.
TEST(PickedFile, ShowsTheDisplayFormOfANameThatIsNotUtf8) {
    const std::string path = "/tmp/Our\xffStory.zip";
    GFile* file = g_file_new_for_path(path.c_str());
    PickedFile picked = pickedFile(file);
    g_object_unref(file);
    EXPECT_EQ(picked.name, "Our\uFFFDStory.zip");
    EXPECT_EQ(picked.localPath, path);
}

}  // namespace
}  // namespace quorvane
