// Subject analysis and part assembly: part numbers and names from subject
// lines, filing parts under their files, completeness of the file list.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "test_uucheck_support.h"
#include "test_util.h"

using namespace assembly;
using testutil::LibraryTest;

namespace {

// ---------------------------------------------------------------------------
// Subject analysis

struct SubjectCase {
    const char *subject;
    int skipReplies;
    int bracketOrder;
    int part;
    const char *span; // null: no span
    const char *name; // null: no name
};

const SubjectCase kSubjects[] = {
    {"file.zip (1/5)", 0, 0, 1, "1/5)", "file.zip"},
    {"Re: file.zip (2/5)", 0, 0, 2, "2/5)", "file.zip"},
    {"Re: file.zip (2/5)", 1, 0, -2, nullptr, nullptr},
    {"[2/3] file (1/3)", 0, 0, 1, "1/3)", "file"},
    {"[2/3] file (1/3)", 0, 1, 2, "2/3]", "file"},
    {"(#4 of 9) data.bin", 0, 0, 4, "4 of 9)", "data.bin"},
    {"(4-9) data.bin x", 0, 0, -1, nullptr, "data.bin"},
    {"sample.gif (3)", 0, 0, -1, nullptr, "sample.gif"},
    {"sample.gif (3) ", 0, 0, 3, "3)", "sample.gif"},
    {"part 2 of 3 of archive.zip", 0, 0, 2, "2 of 3", "archive.zip"},
    {"archive.zip part two of three", 0, 0, 2, "two", "archive.zip"},
    {"files: part one", 0, 0, -1, nullptr, "files"},
    {"Thing part3 of 7", 0, 0, 3, "3 of 7", "Thing"},
    {"3 of 12 - ftpsite/pub/foo.zip", 0, 0, 3, "3 of 12", "/pub/foo.zip"},
    {"img 1996 trip.jpg", 0, 0, -1, nullptr, "trip.jpg"},
    {"second helping of seven.zip", 0, 0, 2, "second", "seven.zip"},
    {"See eighth part of zz.zip", 0, 0, -1, nullptr, "See"},
    {"party.zip (1/2)", 0, 0, 1, "1/2)", "y.zip"},
    {"[birthday] pics (1/2)", 0, 0, 1, "1/2)", "birthday"},
    {"first part of wonders.doc", 0, 0, 1, "first", "UNKNOWN"},
    {"Repost: Re: a.zip (1/1)", 0, 0, 1, "1/1)", "a.zip"},
    {"a.b.c.d.e.f.g.h.i (1/2)", 0, 0, 1, "1/2)", "c.d.e.f.g.h.i"},
    {"docs.abc:/file.zip (1/2)", 0, 0, 1, "1/2)", "/file.zip"},
    {"report.education.pdf", 0, 0, -1, nullptr, "report.education.pdf"},
    {"my part.zip", 0, 0, -1, nullptr, "my"},
    {"", 0, 0, -1, nullptr, "UNKNOWN"},
    // Lines as they come from news and mail.
    {"REPOST: vacation.jpg [2/3]", 0, 0, 2, "2/3]", "vacation.jpg"},
    {"Part 3 of 7 - linux-2.0.tar.gz", 0, 0, 3, "3 of 7", "linux-2.0.tar.gz"},
    {"Fw: report.pdf", 0, 0, -1, nullptr, "report.pdf"},
    {"Summer 2003 (Part 2/4) - photos.tar", 0, 0, 2, "2", "Summer"},
    {"alt.binaries test - file 3 of 5 - data.bin", 0, 0, 3, "3 of 5", "alt.binaries"},
    {"intro.nfo (0/5)", 0, 0, 0, "0/5)", "intro.nfo"},
    {"Re: no reply marker without skipping", 0, 0, -1, nullptr, "no"},
    {"re:x.zip (1/2)", 1, 0, -2, nullptr, nullptr},
    {"Rex.zip (1/2)", 1, 0, 1, "1/2)", "Rex.zip"},
    // Digit runs above the largest part number count as no number: the
    // bracket search goes on, the other stages pass.
    {"big.iso (40000/40001) ", 0, 0, -1, nullptr, "big.iso"},
    {"file.zip (99999/5) [2/5]", 0, 0, 2, "2/5]", "file.zip"},
    {"part 70000 of archive.rar", 0, 0, -1, nullptr, "archive.rar"},
    {"32767 of 32768 x.bin", 0, 0, 32767, "32767 of 32768", "x.bin"},
    {"file.zip (123456789012345678901234567890/2) ", 0, 0, -1, nullptr, "file.zip"},
    // The end mark belongs to the span only when it starts within 12
    // characters of the number.
    {"a.zip (1        /2) ", 0, 0, 1, "1        /2)", "a.zip"},
    {"a.zip (1         /2) ", 0, 0, 1, "1", "a.zip"},
};

class SubjectTest : public LibraryTest {};

TEST_F(SubjectTest, PartNumberSpanAndName)
{
    for (const SubjectCase &c : kSubjects) {
        SCOPED_TRACE(std::string("subject \"") + c.subject + "\"");
        UUChangeOption(OPT_SKIP_REPLIES, c.skipReplies, nullptr);
        UUChangeOption(OPT_BRACKET_ORDER, c.bracketOrder, nullptr);
        const char *start = reinterpret_cast<const char *>(1);
        const char *end = reinterpret_cast<const char *>(1);
        int part = UUPartNumberFromSubject(c.subject, &start, &end);
        EXPECT_EQ(part, c.part);
        if (c.span == nullptr) {
            EXPECT_EQ(start, nullptr);
            EXPECT_EQ(end, nullptr);
        } else {
            ASSERT_NE(start, nullptr);
            ASSERT_NE(end, nullptr);
            EXPECT_EQ(std::string(start, end), c.span);
        }
        char *name = UUNameFromSubject(c.subject, start, end);
        EXPECT_EQ(str(name), str(c.name));
        ToolFree(name);
    }
}

// Subject lines as posting agents and people write them: the part number,
// the total the file is complete with, and the name its parts are filed
// under. Numbers in brackets, "of" and "part" forms, and a count that opens
// the subject kept their meaning when counts without brackets after the
// name ("photos.zip 3/3") were added; dates and fractions elsewhere still
// give no number.
struct PostingForm {
    const char *subject;
    int part;
    int total;
    const char *name;
};

const PostingForm kPostingForms[] = {
    // Counts without brackets after the name.
    {"photos.zip 3/3", 3, 3, "photos.zip"},
    {"photos.zip 1/3", 1, 3, "photos.zip"},
    {"photos.zip - 2/3", 2, 3, "photos.zip"},
    {"photos.zip -2/3", 2, 3, "photos.zip"},
    {"\"photos.zip\" 2/3 yEnc", 2, 3, "photos.zip"},
    {"Re: photos.zip 2/3", 2, 3, "photos.zip"},
    {"my-photos.tar.gz 12/120", 12, 120, "my-photos.tar.gz"},
    {"photos.zip 0/3", 0, 3, "photos.zip"},
    {"photos.zip - 2/3 - 1/5", 2, 3, "photos.zip"},
    // Forms that worked before.
    {"File 2 of 3 - photos.zip", 2, 3, "photos.zip"},
    {"photos.zip (2 of 3)", 2, 3, "photos.zip"},
    {"photos.zip (2/3)", 2, 3, "photos.zip"},
    {"photos.zip [2/3]", 2, 3, "photos.zip"},
    {"[2/3] - \"photos.zip\" yEnc (1/1)", 1, 1, "photos.zip"},
    {"photos.zip (02/10) ", 2, 10, "photos.zip"},
    {"Part 2 of 3 - photos.zip", 2, 3, "photos.zip"},
    {"photos.zip part 2 of 3", 2, 3, "photos.zip"},
    {"photos.zip part2/3", 2, 3, "photos.zip"},
    {"2/3 - photos.zip", 2, 3, "photos.zip"},
    {"2 photos.zip", 2, 0, "photos.zip"},
    {"photos.zip 2 of 3", 2, 3, "photos.zip"},
    // Counts that are not this file's.
    {"notes 3/12", -1, 0, "notes"},
    {"photos.zip 4/3", -1, 0, "photos.zip"},
    {"photos.zip 2/0", -1, 0, "photos.zip"},
    {"photos.zip 12/25/2003", -1, 0, "photos.zip"},
    {"photos.zip 2/3x", -1, 0, "photos.zip"},
    {"photos.zip 1/2.5", -1, 0, "photos.zip"},
    {"photos.zip v1/3", -1, 0, "photos.zip"},
    {"photos 2/3", -1, 0, "photos"},
    {"Photos 3/12 beach.jpg", -1, 0, "beach.jpg"},
    {"photos.zip 40000/40001", -1, 0, "photos.zip"},
};

TEST_F(SubjectTest, PostingFormsGiveNumberTotalAndName)
{
    for (const PostingForm &c : kPostingForms) {
        SCOPED_TRACE(std::string("subject \"") + c.subject + "\"");
        ScanRecord *scan = makeScan({.subject = c.subject});
        int rc = -1;
        PartRecord *part = UUPreparePart(scan, &rc);
        ASSERT_NE(part, nullptr);
        // Unnumbered data left for filing to number.
        EXPECT_EQ(part->partNumber, c.part);
        EXPECT_EQ(part->partTotal, c.total);
        EXPECT_EQ(str(part->subjectName), c.name);
        UUFreePartChain(part);
    }
}

TEST_F(SubjectTest, NullSubjectAndNameWithoutSpan)
{
    const char *start = nullptr, *end = nullptr;
    EXPECT_EQ(UUPartNumberFromSubject(nullptr, &start, &end), -1);
    EXPECT_EQ(UUNameFromSubject(nullptr, nullptr, nullptr), nullptr);
    // Without the span the number is an ordinary token: the first word
    // stops at it no more.
    char *name = UUNameFromSubject("first part of wonders.doc", nullptr, nullptr);
    EXPECT_EQ(str(name), "first");
    ToolFree(name);
}

// ---------------------------------------------------------------------------
// Filing parts

class AssemblyTest : public LibraryTest {};

TEST_F(AssemblyTest, PartsFiledOutOfOrderFormOneSortedChain)
{
    ASSERT_EQ(file({.subject = "pic.gif (3/3)", .end = 1, .offset = 3}), RC_OK);
    ASSERT_EQ(file({.subject = "pic.gif (1/3)", .begin = 1, .offset = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "pic.gif (2/3)", .offset = 2}), RC_OK);
    UURecheckList();
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(str(list[0]->subjectName), "pic.gif");
    EXPECT_EQ(list[0]->state, FS_COMPLETE);
    EXPECT_EQ(list[0]->beginPart, 1);
    EXPECT_EQ(list[0]->endPart, 3);
    // Complete without a file name: it takes its subject name.
    EXPECT_EQ(str(list[0]->fileName), "pic.gif");
}

TEST_F(AssemblyTest, DuplicatesAndConflictsOpenNewItems)
{
    ASSERT_EQ(file({.subject = "pic.gif (1/3)", .begin = 1, .offset = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "pic.gif (2/3)", .offset = 2}), RC_OK);
    ASSERT_EQ(file({.subject = "PIC.GIF (2/3)", .offset = 3}), RC_OK);   // duplicate number
    ASSERT_EQ(file({.subject = "pic.gif (1/3)", .begin = 1, .offset = 4}), RC_OK); // second begin
    ASSERT_EQ(file({.subject = "pic.gif (3/3)", .end = 1, .offset = 5}), RC_OK);   // joins the first
    ASSERT_EQ(file({.subject = "pic.gif (3/3)", .end = 1, .offset = 6}), RC_OK);   // joins the second
    ASSERT_EQ(file({.subject = "pic.gif (3/3)", .end = 1, .offset = 7}), RC_OK);   // third end
    auto list = items();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list[0]->parts->next->next->scan->startOffset, 5);
    EXPECT_EQ(chain(list[1]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list[1]->parts->scan->startOffset, 4);
    EXPECT_EQ(list[1]->parts->next->scan->startOffset, 3);
    EXPECT_EQ(chain(list[2]), (std::vector<int>{3}));
    EXPECT_EQ(list[2]->parts->scan->startOffset, 7);
    // An item keeps the subject name of the part that opened it.
    EXPECT_EQ(str(list[0]->subjectName), "pic.gif");
    EXPECT_EQ(str(list[1]->subjectName), "PIC.GIF");
}

TEST_F(AssemblyTest, PartBeyondTheEndingPartOpensNewItem)
{
    ASSERT_EQ(file({.subject = "x.bin (1/5)", .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "x.bin (3/5)", .end = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "x.bin (5/5)"}), RC_OK);
    ASSERT_EQ(file({.subject = "x.bin (2/5)"}), RC_OK); // below the end: fits
    auto list = items();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(chain(list[1]), (std::vector<int>{5}));
}

TEST_F(AssemblyTest, PartialIdsJoinAndSeparate)
{
    ASSERT_EQ(file({.subject = "holiday.zip (1/2)", .partialId = "id-1", .begin = 1}), RC_OK);
    // Another name but the same id: joins.
    ASSERT_EQ(file({.subject = "something else (2/3)", .partialId = "id-1"}), RC_OK);
    // The same name but another id: a file of its own; ids compare with case.
    ASSERT_EQ(file({.subject = "holiday.zip (3/3)", .partialId = "ID-1", .end = 1}), RC_OK);
    // Same name, no id: the first item fits by name and its id does not matter.
    ASSERT_EQ(file({.subject = "holiday.zip (3/3)", .end = 1}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(chain(list[1]), (std::vector<int>{3}));
    EXPECT_EQ(str(list[1]->partialId), "ID-1");
}

TEST_F(AssemblyTest, DifferentFileNamesAndWholePartsNeverShare)
{
    ASSERT_EQ(file({.subject = "set (1/2)", .fileName = "a.jpg", .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "set (2/2)", .fileName = "b.jpg", .end = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "set (2/2)", .end = 1}), RC_OK); // no name: joins a.jpg
    ASSERT_EQ(file({.subject = "doc", .fileName = "doc.txt", .encoding = ENC_PLAIN, .flags = SF_WHOLE}), RC_OK);
    ASSERT_EQ(file({.subject = "doc", .fileName = "doc.txt", .encoding = ENC_PLAIN, .flags = SF_WHOLE}), RC_OK);
    ASSERT_EQ(file({.subject = "doc (2/2)", .fileName = "doc.txt", .end = 1}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(str(list[0]->fileName), "a.jpg");
    EXPECT_EQ(str(list[1]->fileName), "b.jpg");
    EXPECT_EQ(chain(list[4]), (std::vector<int>{2}));
}

TEST_F(AssemblyTest, ItemTakesWhatItsPartsCarry)
{
    ASSERT_EQ(file({.subject = "k.bin (2/2)", .encoding = ENC_UU, .end = 1, .fileMode = 0}), RC_OK);
    ASSERT_EQ(file({.subject = "k.bin (1/2)", .fileName = "dir/sub/k.bin", .contentType = "application/x",
                    .begin = 1, .fileMode = 0600}),
              RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    FileItem *i = list[0];
    EXPECT_EQ(str(i->fileName), "k.bin"); // cut to its last component
    EXPECT_EQ(str(i->parts->fileName), "k.bin");
    EXPECT_EQ(str(i->contentType), "application/x");
    EXPECT_EQ(i->fileMode, 0600);
    EXPECT_EQ(i->beginPart, 1);
    EXPECT_EQ(i->endPart, 2);

    // A name that ends in a separator names no file: the item's name holds
    // no directory, so it gets a generated one.
    ASSERT_EQ(file({.subject = "z (1/1)", .fileName = "dir/", .begin = 1, .end = 1}), RC_OK);
    EXPECT_EQ(str(items().back()->fileName).rfind("UNKNOWN.", 0), 0u) << str(items().back()->fileName);
}

TEST_F(AssemblyTest, EncodingRepairBetweenBase64AndXX)
{
    // An XX file with a begin line: a later part that looked like Base64 is XX.
    ASSERT_EQ(file({.subject = "x.dat (1/2)", .encoding = ENC_XX, .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "x.dat (2/2)", .encoding = ENC_BASE64, .end = 1}), RC_OK);
    FileItem *xx = items()[0];
    EXPECT_EQ(xx->encoding, ENC_XX);
    EXPECT_EQ(xx->parts->next->scan->encoding, ENC_XX);

    // Base64-looking parts first; the XX begin line turns the whole file XX.
    // A part without data stays without.
    ASSERT_EQ(file({.subject = "y.dat (0/3)", .encoding = 0}), RC_OK);
    ASSERT_EQ(file({.subject = "y.dat (2/3)", .encoding = ENC_BASE64}), RC_OK);
    ASSERT_EQ(file({.subject = "y.dat (1/3)", .encoding = ENC_XX, .begin = 1}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 2u);
    FileItem *y = list[1];
    EXPECT_EQ(chain(y), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(y->encoding, ENC_XX);
    EXPECT_EQ(y->parts->scan->encoding, 0);
    EXPECT_EQ(y->parts->next->scan->encoding, ENC_XX);
    EXPECT_EQ(y->parts->next->next->scan->encoding, ENC_XX);
}

TEST_F(AssemblyTest, MessagePartialPiecesTakeEncodingFromPieceOne)
{
    ASSERT_EQ(file({.subject = "m", .partialId = "p1", .encoding = ENC_PLAIN, .flags = SF_MIME, .partNumber = 2, .partTotal = 2}), RC_OK);
    ASSERT_EQ(file({.subject = "m", .partialId = "p1", .encoding = ENC_BASE64, .flags = SF_MIME | SF_EXACT_LENGTH, .partNumber = 1, .partTotal = 2}), RC_OK);
    ASSERT_EQ(file({.subject = "m", .partialId = "p1", .encoding = ENC_UU, .flags = SF_MIME, .partNumber = 3, .partTotal = 3}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->encoding, ENC_BASE64);
    EXPECT_EQ(list[0]->scanFlags, SF_MIME | SF_EXACT_LENGTH);
}

TEST_F(AssemblyTest, UnnumberedParts)
{
    UUChangeOption(OPT_DISTRUST_SUBJECT, 1, nullptr);
    // Without numbers from the subject: a part with begin and end is 1.
    ASSERT_EQ(file({.subject = "a.bin (1/3)", .begin = 1, .end = 1}), RC_OK);
    // A middle part with nothing to join and no Base64/BinHex: refused.
    EXPECT_EQ(file({.subject = "b.bin (2/3)"}), RC_NO_DATA);
    // Base64 and BinHex open an item as part 1.
    ASSERT_EQ(file({.subject = "c.bin", .encoding = ENC_BASE64}), RC_OK);
    ASSERT_EQ(file({.subject = "d.hqx", .encoding = ENC_BINHEX}), RC_OK);
    // Joining appends as the last number plus one, and an end is recorded
    // under that number.
    ASSERT_EQ(file({.subject = "d.hqx", .encoding = ENC_BINHEX}), RC_OK);
    ASSERT_EQ(file({.subject = "d.hqx", .encoding = ENC_BINHEX, .end = 1}), RC_OK);
    // Unnumbered Base64 runs have nothing that ties them together: each is
    // a file of its own.
    ASSERT_EQ(file({.subject = "c.bin", .encoding = ENC_BASE64}), RC_OK);
    // A part without data and without a number is refused.
    EXPECT_EQ(file({.subject = "e.bin", .encoding = 0}), RC_NO_DATA);
    auto list = items();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1}));
    EXPECT_EQ(chain(list[1]), (std::vector<int>{1}));
    EXPECT_EQ(chain(list[2]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list[2]->endPart, 3);
    EXPECT_EQ(str(list[3]->subjectName), "c.bin");
    EXPECT_EQ(chain(list[3]), (std::vector<int>{1}));
}

TEST_F(AssemblyTest, PartsNumberedAndNamedByAPartMarkerJoinInAnyOrder)
{
    // Split files carry "_=_ Part 00n of file big.bin" and no subject: the
    // marker's number and name file them, whatever order they come in.
    ASSERT_EQ(file({.subject = nullptr, .fileName = "big.bin", .end = 1, .partNumber = 3}), RC_OK);
    ASSERT_EQ(file({.subject = nullptr, .fileName = "big.bin", .partNumber = 2}), RC_OK);
    ASSERT_EQ(file({.subject = nullptr, .fileName = "big.bin", .begin = 1, .partNumber = 1}), RC_OK);
    UURecheckList();
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(str(list[0]->subjectName), "big.bin");
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list[0]->state, FS_COMPLETE);
}

TEST_F(AssemblyTest, TextPartsAreNumberedOneAndWholePartsNamed)
{
    UUChangeOption(OPT_DISTRUST_SUBJECT, 2, nullptr);
    ASSERT_EQ(file({.subject = "notes", .encoding = ENC_PLAIN, .flags = SF_WHOLE}), RC_OK);
    ASSERT_EQ(file({.subject = "notes", .fileName = "0001.txt", .encoding = ENC_QP, .flags = SF_WHOLE}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(str(list[0]->fileName), "UNKNOWN.001");
    EXPECT_EQ(str(list[0]->subjectName), "UNKNOWN.001");
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1}));
    EXPECT_EQ(str(list[1]->subjectName), "0001.txt");
}

TEST_F(AssemblyTest, ReplyRefusedUnlessNumberedByMime)
{
    UUChangeOption(OPT_SKIP_REPLIES, 1, nullptr);
    EXPECT_EQ(file({.subject = "Re: file.zip (2/5)"}), RC_NO_DATA);
    // MIME numbering applies; the reply gives no name, the partial id does.
    ASSERT_EQ(file({.subject = "Re: file.zip (2/5)", .partialId = "pid", .partNumber = 2, .partTotal = 5}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(str(list[0]->subjectName), "pid");
    EXPECT_EQ(chain(list[0]), (std::vector<int>{2}));
}

TEST_F(AssemblyTest, DistrustedSubjectsNumberedInScanOrder)
{
    UUChangeOption(OPT_DISTRUST_SUBJECT, 2, nullptr);
    ASSERT_EQ(file({.subject = "junk (9/9)", .fileName = "f.bin", .begin = 1, .offset = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "junk (9/9)", .offset = 2}), RC_OK);
    ASSERT_EQ(file({.subject = "junk (9/9)", .end = 1, .offset = 3}), RC_OK);
    // The run is closed: a middle part after it has nothing to follow.
    EXPECT_EQ(file({.subject = "junk (9/9)"}), RC_NO_DATA);
    UURecheckList();
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(str(list[0]->subjectName), "f.bin");
    EXPECT_EQ(str(list[0]->fileName), "f.bin");
    EXPECT_EQ(list[0]->state, FS_COMPLETE);

    // A run is continued only by its own encoding, and a nameless Base64
    // part ends it.
    ASSERT_EQ(file({.fileName = "g.bin", .begin = 1}), RC_OK);
    EXPECT_EQ(file({.encoding = ENC_XX}), RC_NO_DATA);
    ASSERT_EQ(file({}), RC_OK);
    ASSERT_EQ(file({.encoding = ENC_BASE64}), RC_OK); // named UNKNOWN.001
    EXPECT_EQ(file({}), RC_NO_DATA);
    list = items();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(chain(list[1]), (std::vector<int>{1, 2}));
    EXPECT_EQ(str(list[2]->subjectName), "UNKNOWN.001");

    // A run's first part without a file name gets a generated name.
    ASSERT_EQ(file({.begin = 1}), RC_OK);
    ASSERT_EQ(file({.end = 1}), RC_OK);
    list = items();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(str(list[3]->subjectName), "UNKNOWN.002");
    EXPECT_EQ(chain(list[3]), (std::vector<int>{1, 2}));
}

TEST_F(AssemblyTest, RunStartedByNumberOneOrTotalAndSubjectNamedRuns)
{
    UUChangeOption(OPT_DISTRUST_SUBJECT, 2, nullptr);
    // Piece 1 of 1 of a message/partial closes its file: no run is started.
    ASSERT_EQ(file({.fileName = "h.bin", .partNumber = 1, .partTotal = 1}), RC_OK);
    EXPECT_EQ(file({}), RC_NO_DATA);

    UUChangeOption(OPT_DISTRUST_SUBJECT, 1, nullptr);
    // Names from subjects, numbers from the run: parts continue it only
    // while their subject name is the run's.
    ASSERT_EQ(file({.subject = "movie.avi", .begin = 1, .offset = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "MOVIE.AVI", .offset = 2}), RC_OK);
    ASSERT_EQ(file({.subject = "other.avi", .offset = 3}), RC_NO_DATA);
    ASSERT_EQ(file({.subject = "movie.avi", .end = 1, .offset = 4}), RC_OK);
    auto list = items();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(chain(list[1]), (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Completeness

struct ChainPart {
    int number;
    int begin;
    int end;
    int encoding;
    int64_t length;
};

struct RecheckCase {
    const char *what;
    int encoding; // of the file
    std::vector<ChainPart> parts;
    int state;
    std::vector<int> present;
    std::vector<int> missing;
    int64_t size;
};

std::vector<int> range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
        v.push_back(i);
    return v;
}

std::vector<ChainPart> middleParts(int from, int to)
{
    std::vector<ChainPart> v;
    for (int i = from; i <= to; ++i)
        v.push_back({i, 0, 0, ENC_UU, 62});
    return v;
}

std::vector<RecheckCase> recheckCases()
{
    std::vector<RecheckCase> cases = {
        {"begin, middle, end", ENC_UU, {{1, 1, 0, ENC_UU, 6200}, {2, 0, 0, ENC_UU, 6200}, {3, 0, 1, ENC_UU, 6200}},
         FS_COMPLETE, {1, 2, 3}, {}, 13500},
        {"a gap", ENC_UU, {{1, 1, 0, ENC_UU, 620}, {3, 0, 1, ENC_UU, 620}}, FS_PARTS_MISSING, {1, 3}, {2}, 900},
        {"no first part", ENC_UU, {{2, 0, 0, ENC_UU, 620}, {3, 0, 1, ENC_UU, 620}},
         FS_PARTS_MISSING | FS_NO_BEGIN, {2, 3}, {1}, 900},
        {"a part without data before the data", ENC_UU, {{1, 0, 0, 0, 500}, {2, 0, 0, ENC_UU, 620}},
         FS_PARTS_MISSING | FS_NO_BEGIN | FS_NO_END, {1, 2}, {1}, 450},
        {"no data at all", 0, {{1, 0, 0, 0, 500}, {2, 0, 0, 0, 500}}, FS_NO_DATA, {}, {}, -1},
        {"single Base64 part", ENC_BASE64, {{1, 0, 0, ENC_BASE64, 5200}}, FS_COMPLETE, {1}, {}, 3600},
        {"Base64 with a gap", ENC_BASE64, {{1, 0, 0, ENC_BASE64, 52}, {3, 0, 0, ENC_BASE64, 52}},
         FS_PARTS_MISSING, {1, 3}, {2}, 72},
        {"BinHex gives no size", ENC_BINHEX, {{1, 1, 1, ENC_BINHEX, 6400}}, FS_COMPLETE, {1}, {}, -1},
        {"first data part 300", ENC_UU, {{300, 0, 1, ENC_UU, 620}}, FS_PARTS_MISSING, {}, {}, -1},
        {"first data part 257", ENC_UU, {{257, 0, 1, ENC_UU, 620}}, FS_PARTS_MISSING, {}, {}, -1},
        {"first data part 256", ENC_UU, {{256, 0, 1, ENC_UU, 620}}, FS_PARTS_MISSING | FS_NO_BEGIN, {256},
         range(1, 255), 450},
        {"parts after the end are not looked at", ENC_UU,
         {{1, 1, 0, ENC_UU, 620}, {4, 0, 0, ENC_UU, 620}, {2, 0, 1, ENC_UU, 620}}, FS_COMPLETE, {1, 2}, {}, 900},
    };
    // 300 parts: the present list keeps its first 256 numbers.
    RecheckCase many{"300 parts", ENC_UU, {{1, 1, 0, ENC_UU, 62}}, FS_COMPLETE, range(1, 256), {}, 300 * 45};
    for (const ChainPart &p : middleParts(2, 299))
        many.parts.push_back(p);
    many.parts.push_back({300, 0, 1, ENC_UU, 62});
    cases.push_back(many);
    // Part 1 and 300 only: the missing list keeps 256 numbers.
    cases.push_back({"gap of 298", ENC_UU, {{1, 1, 0, ENC_UU, 62}, {300, 0, 1, ENC_UU, 62}}, FS_PARTS_MISSING,
                     {1, 300}, range(2, 257), 90});
    return cases;
}

TEST_F(AssemblyTest, RecheckStatesListsAndSizes)
{
    int n = 0;
    for (const RecheckCase &c : recheckCases()) {
        SCOPED_TRACE(c.what);
        std::string subject = "case" + std::to_string(++n) + ".bin";
        for (const ChainPart &p : c.parts) {
            ASSERT_EQ(file({.subject = subject.c_str(), .encoding = p.encoding, .begin = p.begin, .end = p.end,
                            .partNumber = p.number, .length = p.length}),
                      RC_OK);
        }
        UURecheckList();
        FileItem *item = items().back();
        EXPECT_EQ(str(item->subjectName), subject);
        EXPECT_EQ(chain(item).size(), c.parts.size());
        EXPECT_EQ(item->encoding, c.encoding);
        EXPECT_EQ(item->state, c.state);
        EXPECT_EQ(numbers(item->presentParts), c.present);
        EXPECT_EQ(numbers(item->missingParts), c.missing);
        EXPECT_EQ(item->missingParts == nullptr, c.missing.empty());
        EXPECT_EQ(item->size, c.size);
    }
}

TEST_F(AssemblyTest, PartZeroStaysOutOfThePresentList)
{
    ASSERT_EQ(file({.subject = "pics.zip (0/2)", .encoding = 0}), RC_OK);
    ASSERT_EQ(file({.subject = "pics.zip (1/2)", .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "pics.zip (2/2)", .end = 1}), RC_OK);
    UURecheckList();
    FileItem *item = items()[0];
    EXPECT_EQ(chain(item), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(item->state, FS_COMPLETE);
    EXPECT_EQ(numbers(item->presentParts), (std::vector<int>{1, 2}));
}

TEST_F(AssemblyTest, WholeTextPartsAreComplete)
{
    ASSERT_EQ(file({.subject = "a", .fileName = "a.txt", .encoding = ENC_PLAIN, .flags = SF_WHOLE, .length = 77}), RC_OK);
    ASSERT_EQ(file({.subject = "b", .fileName = "b.txt", .encoding = ENC_QP, .flags = SF_WHOLE | SF_EXACT_LENGTH, .length = 77}),
              RC_OK);
    UURecheckList();
    auto list = items();
    EXPECT_EQ(list[0]->state, FS_COMPLETE);
    EXPECT_EQ(list[0]->size, -1);
    EXPECT_EQ(list[1]->state, FS_COMPLETE);
    EXPECT_EQ(list[1]->size, 77);
}

TEST_F(AssemblyTest, FastModeCompletesBeginWithDataAndRechecksOldItems)
{
    ASSERT_EQ(file({.subject = "f.bin (1/1)", .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "g.bin (1/1)", .begin = 1, .flags = SF_EXACT_LENGTH, .length = 6200}), RC_OK);
    UURecheckList();
    EXPECT_EQ(items()[0]->state, FS_NO_END);
    EXPECT_EQ(items()[0]->size, 450);

    // Nothing new was filed; the option change alone makes the recheck
    // look at every item again.
    UUChangeOption(OPT_FAST_MODE, 1, nullptr);
    UURecheckList();
    auto list = items();
    EXPECT_EQ(list[0]->state, FS_COMPLETE);
    EXPECT_EQ(list[0]->size, -1);
    EXPECT_EQ(list[1]->state, FS_COMPLETE);
    EXPECT_EQ(list[1]->size, 4500);
}

TEST_F(AssemblyTest, GeneratedNamesForCompleteItems)
{
    UUChangeOption(OPT_DISTRUST_SUBJECT, 2, nullptr);
    // Whole part without a file name: UNKNOWN.001 from the preparation.
    ASSERT_EQ(file({.encoding = ENC_PLAIN, .flags = SF_WHOLE}), RC_OK);
    // Complete items named only by their partial id.
    ASSERT_EQ(file({.partialId = "a(1).zip", .encoding = ENC_BASE64}), RC_OK);
    ASSERT_EQ(file({.partialId = "a.zip", .encoding = ENC_BASE64}), RC_OK);
    ASSERT_EQ(file({.partialId = "x y", .encoding = ENC_BASE64}), RC_OK);
    UURecheckList();
    auto list = items();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(str(list[0]->fileName), "UNKNOWN.001");
    EXPECT_EQ(str(list[1]->fileName), "UNKNOWN.002");
    EXPECT_EQ(str(list[2]->fileName), "a.zip");
    EXPECT_EQ(str(list[3]->fileName), "UNKNOWN.003");
    // A second recheck leaves the names alone.
    UURecheckList();
    EXPECT_EQ(str(list[3]->fileName), "UNKNOWN.003");
    char *next = UUGeneratedName();
    EXPECT_EQ(str(next), "UNKNOWN.004");
    ToolFree(next);
}

TEST_F(AssemblyTest, StartUpResetsCountersAndSequence)
{
    UUChangeOption(OPT_DISTRUST_SUBJECT, 2, nullptr);
    ASSERT_EQ(file({.begin = 1}), RC_OK); // UNKNOWN.001, starts a run
    UUShutDown();
    ASSERT_EQ(UUStartUp(), RC_OK);
    EXPECT_EQ(items().size(), 0u);
    EXPECT_EQ(file({}), RC_NO_DATA) << "the run ended with the shut-down";
    ASSERT_EQ(file({.begin = 1}), RC_OK);
    EXPECT_EQ(str(items()[0]->subjectName), "UNKNOWN.001");
}

TEST_F(AssemblyTest, JoiningDropsAStaleDecodedCopyAndKeepsHistory)
{
    testutil::TempDir dir;
    std::string scratch = dir.file("uuscratch");
    testutil::writeFile(scratch, "old decoded data");
    ASSERT_EQ(file({.subject = "s.bin (1/3)", .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "s.bin (3/3)", .end = 1}), RC_OK);
    UURecheckList();
    FileItem *item = items()[0];
    ASSERT_EQ(item->state, FS_PARTS_MISSING);
    // As a desperate decode leaves it.
    item->scratchFile = strdup(scratch.c_str());
    item->state |= FS_HAS_SCRATCH | FS_DECODED;

    ASSERT_EQ(file({.subject = "s.bin (2/3)"}), RC_OK);
    EXPECT_EQ(item->scratchFile, nullptr);
    EXPECT_FALSE(testutil::fileExists(scratch));
    UURecheckList();
    EXPECT_EQ(item->state, FS_COMPLETE | FS_DECODED);
}

TEST_F(AssemblyTest, MergedItemsLeaveTheIndexes)
{
    ASSERT_EQ(file({.subject = "a.zip (1/4)", .begin = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "a.zip (2/4)"}), RC_OK);
    ASSERT_EQ(file({.subject = "b.zip (3/4)"}), RC_OK);
    UURecheckList();
    ASSERT_EQ(UUMergePass(0), 1);
    auto list = items();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3}));
    // Parts 1 to 3 of the 4 the subjects count.
    EXPECT_EQ(list[0]->state, FS_PARTS_MISSING | FS_NO_END) << "the target was rechecked";

    // b.zip was the last item: a new one must link behind a.zip, and the
    // merged item must not be found again.
    ASSERT_EQ(file({.subject = "b.zip (4/4)", .end = 1}), RC_OK);
    ASSERT_EQ(file({.subject = "a.zip (4/4)", .end = 1}), RC_OK);
    UURecheckList();
    list = items();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->prev, list[0]);
    EXPECT_EQ(str(list[1]->subjectName), "b.zip");
    EXPECT_EQ(chain(list[0]), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list[0]->state, FS_COMPLETE);
}

TEST_F(AssemblyTest, PrepareKeepsScanRecordOnRefusal)
{
    ScanRecord *scan = makeScan({.subject = "junk", .encoding = 0});
    int rc = -1;
    EXPECT_EQ(UUPreparePart(scan, &rc), nullptr);
    EXPECT_EQ(rc, RC_NO_DATA);
    EXPECT_EQ(str(scan->subject), "junk"); // still the caller's, untouched
    UUFreeScanRecord(scan);

    scan = makeScan({.subject = "x.bin (2/3)", .partNumber = 40000});
    PartRecord *part = UUPreparePart(scan, &rc);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->partNumber, 2) << "an impossible MIME number falls back to the subject";
    EXPECT_EQ(part->scan, scan);
    UUFreePartChain(part);
}

} // namespace
