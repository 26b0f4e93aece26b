// The embedded resource table: lookup by name, sizes, terminating zeros, original file names,
// and the generator's refusal of lists it cannot turn into a working table.
#include "LittleEndian.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// One expected row of the table. name is the lookup key, originalFilename the same name with its
// dot, and rate and taps are what the size and header checks are computed from. Both numbers have
// fixed widths because rate is compared with a decoded 32-bit field and taps takes part in 64-bit
// size arithmetic.
struct SetCase {
    const char* name;
    const char* originalFilename;
    std::int32_t rate;
    std::int64_t taps;
};

// These counts feed the size formula in the first test. They are the same for every row, so only
// taps makes two sets differ in size.
constexpr std::int64_t kDirections = 710;
constexpr std::int64_t kGridPoints = 65160;

// The order matters: the list test compares entry i of the embedded lists with row i here, so a
// row may be added or moved only together with the table itself.
const SetCase kSets[] = {
    {"hrtf_music_hd_44100_bino", "hrtf_music_hd_44100.bino", 44100, 128},
    {"hrtf_music_hd_48000_bino", "hrtf_music_hd_48000.bino", 48000, 140},
    {"hrtf_music_hd_88200_bino", "hrtf_music_hd_88200.bino", 88200, 256},
    {"hrtf_music_hd_96000_bino", "hrtf_music_hd_96000.bino", 96000, 279},
    {"hrtf_music_hd_192000_bino", "hrtf_music_hd_192000.bino", 192000, 558},
    {"hrtf_movie_hd_44100_bino", "hrtf_movie_hd_44100.bino", 44100, 128},
    {"hrtf_movie_hd_48000_bino", "hrtf_movie_hd_48000.bino", 48000, 140},
    {"hrtf_movie_hd_88200_bino", "hrtf_movie_hd_88200.bino", 88200, 256},
    {"hrtf_movie_hd_96000_bino", "hrtf_movie_hd_96000.bino", 96000, 279},
    {"hrtf_movie_hd_192000_bino", "hrtf_movie_hd_192000.bino", 192000, 558},
};

using prt_test::le32;

TEST(ResourceTable, EverySetIsFoundByNameWithItsSizeAndTwoTrailingZeros) {
    for (const SetCase& c : kSets) {
        SCOPED_TRACE(c.name);
        // Starts at a value no lookup should leave behind, so a size that was never written fails
        // the next check.
        int size = -1;
        const char* data = BinaryData::getNamedResource(c.name, size);
        // Has to stop the test on null, because the lines below read through the pointer.
        ASSERT_NE(data, nullptr);
        // For 128 taps this is 20 + 5680 + 727040 + 260640 = 993380 bytes. The 64-bit constants
        // keep the whole sum in 64 bits.
        EXPECT_EQ(size, 20 + 8 * kDirections + 8 * kDirections * c.taps + 4 * kGridPoints);
        EXPECT_EQ(le32(data), c.rate);
        // The two zeros lie behind the reported size and are not counted in it, so index size is
        // the first byte after the data.
        EXPECT_EQ(data[size], 0);
        EXPECT_EQ(data[size + 1], 0);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(c.name), c.originalFilename);
    }
    // The named constants are the same bytes the lookup returns.
    int size = 0;
    // Both sides are char pointers, so this compares addresses and not contents. The call also
    // fills size for the line after it.
    EXPECT_EQ(BinaryData::getNamedResource("hrtf_music_hd_48000_bino", size), BinaryData::hrtf_music_hd_48000_bino);
    EXPECT_EQ(size, BinaryData::hrtf_music_hd_48000_binoSize);
    EXPECT_EQ(BinaryData::getNamedResource("hrtf_movie_hd_192000_bino", size), BinaryData::hrtf_movie_hd_192000_bino);
    EXPECT_EQ(size, BinaryData::hrtf_movie_hd_192000_binoSize);
}

TEST(ResourceTable, ListsNameEveryResourceInOrderAndResolve) {
    // Guards the fixed loop over ten entries below. More resources may follow the ten sets, and
    // those are covered only by the loop over the whole list.
    ASSERT_GE(BinaryData::namedResourceListSize, 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(BinaryData::namedResourceList[i], kSets[i].name);
        EXPECT_STREQ(BinaryData::originalFilenames[i], kSets[i].originalFilename);
    }
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i) {
        SCOPED_TRACE(BinaryData::namedResourceList[i]);
        int size = 0;
        EXPECT_NE(BinaryData::getNamedResource(BinaryData::namedResourceList[i], size), nullptr);
        EXPECT_GT(size, 0);
        // The resource name is the original file name with "." replaced by "_".
        std::string expected = BinaryData::originalFilenames[i];
        // Applies the naming rule to the file name, so "hrtf_music_hd_44100.bino" becomes
        // "hrtf_music_hd_44100_bino" before the comparison.
        for (char& ch : expected)
            if (ch == '.') ch = '_';
        EXPECT_EQ(expected, BinaryData::namedResourceList[i]);
    }
}

TEST(ResourceTable, UnknownNamesGiveNullAndSizeZero) {
    const char* unknown[] = {
        "hrtf_music_hd_32000_bino",  // a rate without sets
        "hrtf_music_hd_44100.bino",  // the file name, not the resource name
        "hrtf_music_hd_44100_bin",   // a prefix
        "hrtf_music_hd_44100_binoo",
        "",
        nullptr,
    };
    for (const char* name : unknown) {
        SCOPED_TRACE(name ? name : "(null)");
        // Starts nonzero, so the zero expected below can only come from the lookup.
        int size = 12345;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename(name), nullptr);
    }
}

// --- The generator ---------------------------------------------------------------------------------

struct GeneratorRun {
    // Holds what std::system returned, which on POSIX is a wait status and not the plain exit code
    // (an exit with 1 gives 256 on Linux). Compare it with zero only.
    int exitCode;
    std::string errors;
};

// A folder of this process's own: the generator's outputs have fixed names, and other test
// processes (other checkouts' runs too) share the system's temporary folder.
const std::string& scratchDir() {
    // The folder is made once, on the first call, and the path ends in a slash so callers can
    // append file names directly. Later calls return the same string without creating the folder
    // again.
    static const std::string dir = [] {
        const auto path = std::filesystem::temp_directory_path() / ("prt_resgen_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string() + "/";
    }();
    return dir;
}

GeneratorRun runGenerator(const std::string& args) {
    const std::string& dir = scratchDir();
    const std::string err = dir + "resgen_err.txt";
    // Every path is wrapped in double quotes for the shell, while args is pasted in as it is, so
    // callers must quote their own paths. Standard error goes to a file that each run overwrites.
    const std::string cmd = std::string("\"") + PRT_RESGEN + "\" --header \"" + dir + "resgen_out.h\" --source \"" + dir +
                            "resgen_out.cpp\" " + args + " 2> \"" + err + "\"";
    // Outputs of an earlier run must be gone first, otherwise exists() would report them as the
    // work of this one.
    std::remove((dir + "resgen_out.h").c_str());
    std::remove((dir + "resgen_out.cpp").c_str());
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return {status, text.str()};
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(ResourceGenerator, RefusesListsThatCannotFormATable) {
    const std::string& dir = scratchDir();
    const std::string a = dir + "resgen_a.txt";
    std::ofstream(a) << "a";

    // args is a shell fragment appended to the command, and message is a piece of text that must
    // occur somewhere in the error output.
    struct Case {
        const char* what;
        std::string args;
        const char* message;
    };
    // The name is formed before it is checked: "a.txt" and "a_txt" both become a_txt, "3d.js"
    // still begins with a digit, and the plus sign survives in "my+file.js". In the last case the
    // shell turns the escaped quote into a literal one inside the path.
    const Case cases[] = {
        // "Aa_x" and "BB_x" hash alike: the second would be unreachable.
        {"hash collision", "--file Aa.x \"" + a + "\" --file BB.x \"" + a + "\"", "same hash"},
        {"duplicate name", "--file a.txt \"" + a + "\" --file a_txt \"" + a + "\"", "appears twice"},
        {"not an identifier", "--file my+file.js \"" + a + "\"", "usable resource name"},
        {"leading digit", "--file 3d.js \"" + a + "\"", "usable resource name"},
        {"missing file", "--file b.txt \"" + dir + "resgen_missing.txt\"", "cannot read"},
        {"quote in a path", "--file c.txt \"" + dir + "x\\\"y\"", "quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GeneratorRun run = runGenerator(c.args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
        // A refusal must leave neither output behind, so a build cannot pick up half a table.
        EXPECT_FALSE(exists(dir + "resgen_out.h"));
        EXPECT_FALSE(exists(dir + "resgen_out.cpp"));
    }

    // Two names may share one input file: only the names have to differ. This run also shows that
    // the refusals above were not caused by the command line itself.
    const GeneratorRun ok = runGenerator("--file a.txt \"" + a + "\" --file B.txt \"" + a + "\"");
    EXPECT_EQ(ok.exitCode, 0) << ok.errors;
    EXPECT_TRUE(exists(dir + "resgen_out.h"));
    EXPECT_TRUE(exists(dir + "resgen_out.cpp"));
    // Must stay the last use of the folder in this process, since scratchDir() does not create it
    // a second time.
    std::filesystem::remove_all(dir);
}

}  // namespace
