// Files that used to be missed or misnamed, through the real quellin on
// real files: parts numbered without brackets in any arrival order, encoded
// files inside Base64 and quoted-printable text bodies, named attachments
// of no bytes, Apple Mail's AppleDouble attachments and "begin-base64"
// blocks. Inputs come from independent tools: sharutils uuencode, Python's
// email package and macutils binhex (tests/fixtures/found/make_found.sh
// wrote the fixtures; their attachments are payload(n, mul, add)).
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/text.h"
#include "test_quellin_util.h"

namespace {

using namespace quellintest;

// ---------------------------------------------------------------------------
// Part numbers without brackets

// A file uuencoded by sharutils in three parts, posted with each subject
// form in every order of arrival: the file comes out whole, alone, exit 0.
TEST(FoundParts, CountsWithoutBracketsJoinInAnyOrder)
{
    NEED_TOOL("uuencode");
    Sandbox box;
    const std::string data = testutil::randomBytes(9000, 77);
    RunResult enc = testutil::peerUuencode(box.dir.str(), data, "photos.zip");
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    const std::vector<std::string> lines = testutil::splitLines(enc.out, true);
    ASSERT_GT(lines.size(), 30u);
    std::string parts[3];
    for (std::size_t i = 0; i < lines.size(); ++i)
        parts[i * 3 / lines.size()] += lines[i];

    // "#" stands for the part number.
    const std::string forms[] = {"photos.zip #/3", "photos.zip - #/3", "File # of 3 - photos.zip",
                                 "photos.zip (# of 3)"};
    for (const std::string &form : forms) {
        int order[3] = {1, 2, 3};
        do {
            std::string box_name;
            std::string folder;
            for (int n : order) {
                std::string subject = form;
                subject.replace(subject.find('#'), 1, std::to_string(n));
                folder += "From poster@example.org Mon Jan  1 10:00:00 2024\n" + message(subject, parts[n - 1]);
                box_name += std::to_string(n);
            }
            SCOPED_TRACE(form + ", arriving " + box_name);
            writeFile(box.path("in"), folder);
            fs::remove_all(box.out());
            fs::create_directory(box.out());
            RunResult r = box.run("-i -n -p out/ in");
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            auto written = filesIn(box.out());
            EXPECT_EQ(written.size(), 1u) << r.out << r.err;
            EXPECT_TRUE(written["photos.zip"] == data) << r.out << r.err;
        } while (std::next_permutation(order, order + 3));
    }
}

} // namespace
