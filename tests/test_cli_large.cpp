// Sizes and times that do not fit in 32 bits: a movie over 2 GiB and a time after January 2038, which
// a 32-bit build without 64-bit file offsets and times fails to read (EOVERFLOW). The host layer
// lists them and the built program shows them; run on the 32-bit platforms too, under the emulator.
#include "cli_support.h"

#include <folder.h>

#include <yyjson.h>

#include <cstdint>
#include <memory>

namespace {

using namespace cli_test;
using tarvek_cli::Folder;
using tarvek_cli::list_folder;

// 3 GiB, past the signed 32-bit range of a file offset.
constexpr std::uint64_t BIG = 3ull << 30;
// 2039-09-18, past the signed 32-bit range of seconds since 1970.
constexpr std::int64_t LATE_SECONDS = 2200000000;

class LargeFiles : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // Sparse: no disk space is taken.
        write_file(dir_ / "big.mkv", "");
        fs::resize_file(dir_ / "big.mkv", BIG);
        ASSERT_EQ(fs::file_size(dir_ / "big.mkv"), BIG);
        // The time is set by touch, whatever the width of this program's time_t.
        write_file(dir_ / "late.mkv", "x");
        std::string touch = "touch -m -d @" + std::to_string(LATE_SECONDS) + " '" + (dir_ / "late.mkv").string() + "'";
        ASSERT_EQ(std::system(touch.c_str()), 0) << touch;
    }
};

TEST_F(LargeFiles, TheHostLayerListsThem) {
    Folder folder;
    ASSERT_TRUE(list_folder(dir_.string(), folder));
    EXPECT_EQ(folder.unreadable, 0u) << std::strerror(folder.unreadable_error);
    std::ptrdiff_t big = folder.find("big.mkv"), late = folder.find("late.mkv");
    ASSERT_GE(big, 0);
    ASSERT_GE(late, 0);
    EXPECT_EQ(folder.entries[static_cast<std::size_t>(big)].size, static_cast<std::int64_t>(BIG));
    EXPECT_EQ(folder.entries[static_cast<std::size_t>(late)].mtime_ms, LATE_SECONDS * 1000);
    EXPECT_EQ(folder.entries[static_cast<std::size_t>(late)].size, 1);
}

TEST_F(LargeFiles, TheProgramShowsThem) {
    Outcome view = run({"browse", dir_.string()});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.err, "");
    EXPECT_TRUE(contains(view.out, "  big.mkv   video  3.0 GiB  ")) << view.out;
    EXPECT_TRUE(contains(view.out, "  late.mkv  video      1 B  2039-")) << view.out;

    Outcome json = run({"browse", "--json", dir_.string()});
    EXPECT_EQ(json.status, 0) << json.err;
    std::unique_ptr<yyjson_doc, void (*)(yyjson_doc *)> doc(yyjson_read(json.out.data(), json.out.size(), 0),
                                                            yyjson_doc_free);
    ASSERT_NE(doc, nullptr) << json.out;
    yyjson_val *items = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "items");
    ASSERT_EQ(yyjson_arr_size(items), 2u) << json.out;
    yyjson_val *big = yyjson_arr_get(items, 0), *late = yyjson_arr_get(items, 1);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(big, "name")), "big.mkv");
    EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(big, "size")), static_cast<std::int64_t>(BIG)) << json.out;
    EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(late, "mtime_ms")), LATE_SECONDS * 1000) << json.out;
}

}  // namespace
