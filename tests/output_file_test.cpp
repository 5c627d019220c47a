// End-to-end: where the cut goes. A regular output is replaced only when the
// copy is complete (a new file beside it, renamed over it), keeps its
// permission bits, is reached through symbolic links and leaves other hard
// links alone; devices and FIFOs are written in place; standard output can be
// the output, and then the report goes to standard error; standard input can
// be the input when it is a regular file.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/messages.h"
#include "tests/e2e_support.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace velmo::test;

// Runs the program on a sample file and checks what lands at the output path, what each output
// stream carries, and the exit status. A test prepares dir_, sometimes fills a RunSetup with
// limits or redirections, calls run, and compares the Outcome with texts and bytes built from the
// same sample, so expectations follow the sample rather than fixed dumps. Directory listings after
// a run show whether a partial or extra file was left behind. The parameterized suites derive from
// this fixture and take their rows from the tables above them, while the file system suite adds a
// mount that must be undone before the base teardown.
class OutputFileTest : public EndToEndTest {};

// Every name in dir.
std::set<std::string> names_in(const fs::path& dir) {
    // A set makes the comparison independent of the order in which the directory is read. Only dir
    // itself is listed, so a test that uses a subdirectory has to check that one separately.
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Follows symbolic links, since it uses stat and not lstat. The mask 07777 keeps the set-user-ID,
// set-group-ID and sticky bits along with the nine permission bits, so a run that added one of
// them would show up too. The struct starts zeroed, so a path that cannot be examined yields 0,
// which matches none of the modes expected here.
mode_t permission_bits(const fs::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The small cut (frames 1 and 2) and the large one (frame 10 to the end),
// with what the report says after the banner and the names.
const std::vector<std::string> small_cut = {"-s1", "-e3"};
const std::vector<std::string> large_cut = {"-s10"};

// The end given with -e is exclusive: -s1 -e3 takes frames 1 and 2. The length is therefore 2
// frames, and its bytes run from the start of frame 1 to the start of frame 3, offsets[3] -
// offsets[1].
std::string small_report() {
    const std::vector<std::uint32_t> offsets = sample.offsets();
    return sample.specs + start_line(1, sample.frame_seconds, offsets[1]) +
           length_line(2, 2 * sample.frame_seconds, offsets[3] - offsets[1]);
}

// With no -e the cut runs to the end of the file, so the byte length is taken from the file size
// and not from another frame offset. The sample has 230 frames, and starting at frame 10 leaves
// 230 - 10 = 220.
std::string large_report() {
    const std::vector<std::uint32_t> offsets = sample.offsets();
    const auto size = static_cast<std::uint32_t>(sample.bytes().size());
    return sample.specs + start_line(10, 10 * sample.frame_seconds, offsets[10]) +
           length_line(220, 220 * sample.frame_seconds, size - offsets[10]);
}

// The bytes the small cut must produce, as the half-open range from the start of frame 1 up to but
// not including the start of frame 3. It has to stay in step with small_cut and small_report.
Bytes small_slice() {
    const Bytes input = sample.bytes();
    const std::vector<std::uint32_t> offsets = sample.offsets();
    return Bytes(input.begin() + offsets[1], input.begin() + offsets[3]);
}

// Puts the two paths first and the options after them, for example {in, "out.mp2", "-s1", "-e3"}.
std::vector<std::string> arguments(const std::string& in, const std::string& out,
                                   const std::vector<std::string>& options) {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Tests compare the whole content with this block, so a truncated, partly overwritten or replaced
// output all fail the check. At 5000 bytes it stays under the file size limits used below and fits
// on the 64 KB file system.
const Bytes old_output(5000, 0xA5);  // what an existing output holds before the run

// ---------------------------------------------------------------------------
// A regular output

TEST_F(OutputFileTest, ExistingOutputKeepsItsPermissionBits) {
    const std::string in = sample.path().string();
    for (const mode_t mode : {0600u, 0640u, 0604u, 0755u, 0444u}) {
        SCOPED_TRACE(mode);
        write_file(dir_ / "out.mp2", old_output);
        // Set explicitly after the file is written, because the mode a file gets at creation
        // depends on the umask of the test process.
        fs::permissions(dir_ / "out.mp2", static_cast<fs::perms>(mode));
        const Outcome outcome = run(arguments(in, "out.mp2", small_cut), sample.path());
        // Root may write a file whatever its permission bits say, so under root mode 0444 takes
        // the other branch: the content is replaced and the mode must still be 0444.
        if (mode == 0444u && geteuid() != 0) {
            // a file this user may not write is not replaced either
            EXPECT_EQ(outcome.out, head(in, "out.mp2") + small_report() +
                                       format(msg_could_not_create, "out.mp2"));
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(read_file(dir_ / "out.mp2") == old_output);
        } else {
            EXPECT_EQ(outcome.out, head(in, "out.mp2") + small_report());
            EXPECT_EQ(outcome.status, 0);
            EXPECT_TRUE(read_file(dir_ / "out.mp2") == small_slice());
        }
        // Checked after both branches, since a refused run must not alter the mode either. The
        // listing after it shows that no second file stays beside the output.
        EXPECT_EQ(permission_bits(dir_ / "out.mp2"), mode);
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.mp2"});
        // Each mode starts from a newly created file. Removing a file needs write permission on
        // the directory and not on the file, so this works for 0444 as well.
        fs::remove(dir_ / "out.mp2");
    }
}

TEST_F(OutputFileTest, NewOutputGetsTheModeOfTheUmask) {
    const std::string in = sample.path().string();
    for (const mode_t mask : {022u, 077u, 002u, 0u}) {
        SCOPED_TRACE(mask);
        RunSetup setup;
        setup.umask = mask;
        const Outcome outcome = run(arguments(in, "out.mp2", small_cut), sample.path(), setup);
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        // A new file asks for 0666 and the umask takes bits away: 022 gives 0644, 077 gives 0600,
        // 002 gives 0664 and 0 leaves 0666. A replacement file created with tighter bits and then
        // renamed would fail here unless its mode were adjusted.
        EXPECT_EQ(permission_bits(dir_ / "out.mp2"), 0666u & ~mask);
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.mp2"});
        fs::remove(dir_ / "out.mp2");
    }
}

// One arrangement of symbolic links in front of the output. The first link is the path handed to
// the program; target is where the links end, relative to dir_. A link's text is resolved from the
// directory that holds the link, not from dir_.
struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, the text it holds
    std::string target;                                      // the file replaced
    bool target_exists;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// a dump of the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

// In ChainOfLinks, out.mp2 leads to sub/link.mp2, whose text target.mp2 is read relative to sub,
// so the file replaced is sub/target.mp2 and not target.mp2 in the top directory. LinkToNothingYet
// has a dangling link, and the run must create the file it points to.
const std::vector<LinkCase> link_cases = {
    {"LinkBesideItsTarget", {{"out.mp2", "target.mp2"}}, "target.mp2", true},
    {"LinkIntoASubdirectory", {{"out.mp2", "sub/target.mp2"}}, "sub/target.mp2", true},
    {"LinkFromASubdirectory", {{"sub/out.mp2", "../target.mp2"}}, "target.mp2", true},
    {"ChainOfLinks",
     {{"out.mp2", "sub/link.mp2"}, {"sub/link.mp2", "target.mp2"}},
     "sub/target.mp2",
     true},
    {"LinkToNothingYet", {{"out.mp2", "sub/new.mp2"}}, "sub/new.mp2", false},
};

class OutputLinkTest : public OutputFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(OutputLinkTest, ReplacesTheFileTheLinkLeadsTo) {
    const LinkCase& c = GetParam();
    fs::create_directory(dir_ / "sub");
    if (c.target_exists) write_file(dir_ / c.target, old_output);
    for (const auto& [link, text] : c.links)
        fs::create_symlink(text, dir_ / link);
    // Taken after the links and the old target are in place, so any difference after the run comes
    // from the program.
    const std::set<std::string> top = names_in(dir_);
    const std::set<std::string> sub = names_in(dir_ / "sub");

    const std::string out = c.links.front().first;
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, out, small_cut), sample.path());
    EXPECT_EQ(outcome.out, head(in, out) + small_report());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(read_file(dir_ / c.target) == small_slice());
    // Renaming the new file over the path as given would put a regular file where the link was.
    // Each link must still be a link and hold the same text.
    for (const auto& [link, text] : c.links) {
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
        EXPECT_EQ(fs::read_symlink(dir_ / link), text);
    }
    std::set<std::string> expected_top = top;
    std::set<std::string> expected_sub = sub;
    // The one row without an existing target creates its file in sub, so only that listing grows.
    // A row whose new target lies in the top directory would need the name added to expected_top
    // instead.
    if (!c.target_exists) expected_sub.insert(fs::path(c.target).filename().string());
    EXPECT_EQ(names_in(dir_), expected_top);
    EXPECT_EQ(names_in(dir_ / "sub"), expected_sub);
}

// The case name becomes part of the test name, so it must be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Links, OutputLinkTest, ::testing::ValuesIn(link_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Renaming gives out.mp2 a new inode while other.mp2 keeps the old one, whose link count drops
// from 2 to 1. Writing into the existing file would change the content seen through both names.
TEST_F(OutputFileTest, AnotherHardLinkKeepsTheOldContent) {
    write_file(dir_ / "out.mp2", old_output);
    fs::create_hard_link(dir_ / "out.mp2", dir_ / "other.mp2");
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "out.mp2", small_cut), sample.path());
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == small_slice());
    EXPECT_TRUE(read_file(dir_ / "other.mp2") == old_output);
    EXPECT_EQ(fs::hard_link_count(dir_ / "other.mp2"), 1u);
}

// ---------------------------------------------------------------------------
// A failed copy leaves the existing output as it was

TEST_F(OutputFileTest, WriteFailureLeavesTheExistingOutput) {
    // The large cut is 137720 bytes. A limit of 40000 stops the copy early, while 137000 stops it
    // 720 bytes short of the end, so a nearly complete copy must not replace the old file either.
    for (const rlim_t limit : {rlim_t{40000}, rlim_t{137000}}) {
        SCOPED_TRACE(limit);
        write_file(dir_ / "out.mp2", old_output);
        RunSetup setup;
        setup.file_size_limit = limit;
        const std::string in = sample.path().string();
        const Outcome outcome = run(arguments(in, "out.mp2", large_cut), sample.path(), setup);
        // The report lines come before the error: the start and length are already printed when
        // the copy fails.
        EXPECT_EQ(outcome.out,
                  head(in, "out.mp2") + large_report() + format(msg_could_not_write, "out.mp2"));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(read_file(dir_ / "out.mp2") == old_output);
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.mp2"});
    }
}

TEST_F(OutputFileTest, FileSizeLimitSignalLeavesTheExistingOutput) {
    write_file(dir_ / "out.mp2", old_output);
    RunSetup setup;
    setup.file_size_limit = 40000;
    // Here exceeding the limit kills the process through SIGXFSZ instead of making the write fail,
    // so the program gets no chance to print its error message.
    setup.file_size_signal = true;
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "out.mp2", large_cut), sample.path(), setup);
    // the report lines still in the output buffer end with the process
    EXPECT_EQ(outcome.out.rfind(head(in, "out.mp2"), 0), 0u) << outcome.out;
    // A process ended by a signal is reported the way a shell does it, as 128 plus the signal
    // number.
    EXPECT_EQ(outcome.status, 128 + SIGXFSZ);
    EXPECT_TRUE(read_file(dir_ / "out.mp2") == old_output);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"out.mp2"});
}

// A file system of 64 KB, mounted for the test; it needs the right to mount.
class FullFileSystemTest : public OutputFileTest {
   protected:
    void SetUp() override {
        OutputFileTest::SetUp();
        small_ = dir_ / "small";
        fs::create_directory(small_);
        if (mount("velmo-test", small_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            // The error text is fetched at once, before building the skip message can change
            // errno. GTEST_SKIP then returns from SetUp, leaving mounted_ false.
            const std::string why = std::strerror(errno);
            GTEST_SKIP() << "no small file system to fill: mounting tmpfs failed: " << why;
        }
        mounted_ = true;
    }
    // Runs after a skipped SetUp too, hence the flag. The unmount comes before the base teardown
    // because a directory cannot be removed while a file system is mounted on it.
    void TearDown() override {
        if (mounted_) umount(small_.c_str());
        OutputFileTest::TearDown();
    }
    fs::path small_;
    bool mounted_ = false;
};

TEST_F(FullFileSystemTest, LeavesTheExistingOutputUntouched) {
    // the old output takes 5000 bytes; the cut's 137720 do not fit beside it
    write_file(small_ / "out.mp2", old_output);
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "small/out.mp2", large_cut), sample.path());
    EXPECT_EQ(outcome.out, head(in, "small/out.mp2") + large_report() +
                               format(msg_could_not_write, "small/out.mp2"));
    // Running out of space is handled like the size limit: status 1, the old content intact and no
    // partial file left on the small file system.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(read_file(small_ / "out.mp2") == old_output);
    EXPECT_EQ(names_in(small_), std::set<std::string>{"out.mp2"});

    // and a cut that fits replaces it
    const Outcome fits = run(arguments(in, "small/out.mp2", small_cut), sample.path());
    // This also shows that the failed run gave its space back, since the old output and the new
    // copy must both fit until the rename.
    EXPECT_EQ(fits.status, 0) << fits.out;
    EXPECT_TRUE(read_file(small_ / "out.mp2") == small_slice());
}

// ---------------------------------------------------------------------------
// Written in place

TEST_F(OutputFileTest, NullDeviceTakesTheCut) {
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "/dev/null", small_cut), sample.path());
    EXPECT_EQ(outcome.out, head(in, "/dev/null") + small_report());
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    // Nothing may appear in the working directory, and the report stays on standard output because
    // the null device is not standard output here.
    EXPECT_EQ(names_in(dir_), std::set<std::string>{});
}

TEST_F(OutputFileTest, FifoTakesTheCut) {
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    Bytes received;
    // The reader needs its own thread: opening a FIFO for writing blocks until some process opens
    // it for reading, and run does not return until the program has ended.
    std::thread reader([&] { received = read_file(dir_ / "fifo"); });
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "fifo", small_cut), sample.path());
    // The join comes before received is examined, because the thread fills it until the writer
    // closes its end.
    reader.join();
    EXPECT_EQ(outcome.out, head(in, "fifo") + small_report());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(received == small_slice());
    // The path must still be a FIFO; a rename over it would have left a regular file there.
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"fifo"});
}

// ---------------------------------------------------------------------------
// Standard output as the output

struct StdoutCase {
    // Also serves as the test name suffix, as in LinkCase.
    const char* name;
    std::string output;                        // the output path given
    std::optional<std::string> redirected_to;  // standard output into this file; else a pipe
};

void PrintTo(const StdoutCase& c, std::ostream* os) {
    *os << c.name;
}

// The rows reach descriptor 1 in different ways: by the dash, by a device or /proc path, and by
// the name of the very file the descriptor is redirected to. In the last row the program can only
// tell by comparing the files, not the path text.
const std::vector<StdoutCase> stdout_cases = {
    {"DashIntoAPipe", "-", {}},
    {"DevStdoutIntoAPipe", "/dev/stdout", {}},
    {"ProcFdIntoAPipe", "/proc/self/fd/1", {}},
    {"DashIntoAFile", "-", "cut.mp2"},
    {"DevStdoutIntoAFile", "/dev/stdout", "cut.mp2"},
    // velmo in.mp2 cut.mp2 >cut.mp2: the file holds the cut and nothing else
    {"OutputFileThatStandardOutputIsRedirectedTo", "cut.mp2", "cut.mp2"},
};

class StdoutTest : public OutputFileTest, public ::testing::WithParamInterface<StdoutCase> {};

TEST_P(StdoutTest, CutAloneOnStandardOutputReportOnStandardError) {
    const StdoutCase& c = GetParam();
    RunSetup setup;
    if (c.redirected_to) {
        write_file(dir_ / *c.redirected_to, old_output);  // emptied by the redirection
        setup.stdout_file = *c.redirected_to;
    }
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, c.output, small_cut), sample.path(), setup);
    EXPECT_EQ(outcome.err, head(in, c.output) + small_report());
    EXPECT_EQ(outcome.status, 0);
    if (c.redirected_to) {
        // Standard output went to the file, so nothing is captured. The exact content check after
        // it shows that no report line was mixed into the cut.
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(read_file(dir_ / *c.redirected_to) == small_slice());
        EXPECT_EQ(names_in(dir_), std::set<std::string>{*c.redirected_to});
    } else {
        EXPECT_TRUE(Bytes(outcome.out.begin(), outcome.out.end()) == small_slice());
        EXPECT_EQ(names_in(dir_), std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StdoutTest, ::testing::ValuesIn(stdout_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(OutputFileTest, LargeCutThroughAPipe) {
    // more than a pipe holds, so the program writes while the test reads
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "-", large_cut), sample.path());
    const Bytes input = sample.bytes();
    // The expected bytes start at frame 10 and run to the end of the input, 137720 in all, against
    // the 65536 a Linux pipe holds by default.
    EXPECT_TRUE(Bytes(outcome.out.begin(), outcome.out.end()) ==
                Bytes(input.begin() + sample.offsets()[10], input.end()));
    EXPECT_EQ(outcome.err, head(in, "-") + large_report());
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(OutputFileTest, MessagesGoToStandardErrorWhenTheOutputIsStandardOutput) {
    const std::string in = sample.path().string();
    // Without a start or an end the selection is the whole file: start 0 and all 230 frames. With
    // -n that ends in a message and status 0, with no byte written to standard output.
    const Outcome refused = run({in, "-", "-n"}, sample.path());
    const auto size = static_cast<std::uint32_t>(sample.bytes().size());
    EXPECT_EQ(refused.err, head(in, "-") + sample.specs + start_line(0, 0, 0) +
                               length_line(230, 230 * sample.frame_seconds, size) +
                               msg_stop_entire_copy);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 0);

    // Frames are numbered from 0, so 229 is the last of the 230 and -s230 is the first start
    // beyond the end.
    const Outcome failed = run({in, "/dev/stdout", "-s230"}, sample.path());
    EXPECT_EQ(failed.err, head(in, "/dev/stdout") + sample.specs +
                              format(msg_start_beyond_end, "0:06.008", 230UL) +
                              msg_start_not_found);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.status, 1);
}

TEST_F(OutputFileTest, CommandLineTextsGoToStandardErrorWhenTheOutputIsStandardOutput) {
    const std::string in = sample.path().string();
    // a value read in part: its warning line
    const Outcome warned = run({in, "-", "-s1abc", "-e3"}, sample.path());
    EXPECT_EQ(warned.err.rfind(msg_banner, 0), 0u) << warned.err;
    EXPECT_NE(warned.err.find(small_report()), std::string::npos) << warned.err;
    EXPECT_TRUE(Bytes(warned.out.begin(), warned.out.end()) == small_slice());
    EXPECT_EQ(warned.status, 0);

    // a refused command line: its reason and the usage text
    const Outcome refused = run({in, "-", "-s3", "-e3"}, sample.path());
    EXPECT_EQ(refused.err.rfind(msg_banner, 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(usage), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 1);
}

TEST_F(OutputFileTest, InputThatStandardOutputAppendsToIsRefused) {
    // Works on a copy, because the program's standard output is opened for writing on this file.
    fs::copy(sample.path(), dir_ / "in.mp2");
    RunSetup setup;
    setup.stdout_file = "in.mp2";
    // Append mode leaves the input's content in place, whereas a plain redirection would empty it
    // before the program starts. Copying would then add to the file being read, so the run must
    // stop with the same-file message.
    setup.stdout_append = true;
    const Outcome outcome = run({"in.mp2", "-"}, "in.mp2", setup);
    EXPECT_EQ(outcome.err, head("in.mp2", "-") + msg_same_file);
    EXPECT_EQ(outcome.status, 1);
}

TEST_F(OutputFileTest, NullDeviceAsOutputAndStandardOutputKeepsTheReportOnStandardOutput) {
    // >/dev/null silences the report; nothing of it goes to standard error
    RunSetup setup;
    // Output and standard output are the same device here, yet this must not count as writing the
    // cut to standard output, which would move the report to standard error.
    setup.stdout_file = "/dev/null";
    const std::string in = sample.path().string();
    const Outcome outcome = run(arguments(in, "/dev/null", small_cut), sample.path(), setup);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

// ---------------------------------------------------------------------------
// Standard input as the input

TEST_F(OutputFileTest, DashReadsARegularFileOnStandardInputFromItsFirstByte) {
    // Frame offsets count from the first byte of the file, so a descriptor left at byte 1000 must
    // give the same cut as one at 0.
    for (const off_t offset : {off_t{0}, off_t{1000}}) {
        SCOPED_TRACE(offset);
        RunSetup setup;
        setup.stdin_file = sample.path();
        setup.stdin_offset = offset;  // where a caller left it
        const Outcome outcome = run(arguments("-", "out.mp2", small_cut), sample.path(), setup);
        EXPECT_EQ(outcome.out, head("-", "out.mp2") + small_report());
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(read_file(dir_ / "out.mp2") == small_slice());
    }
}

// With a dash on both sides, standard output carries the cut alone and the report names both paths
// as given.
TEST_F(OutputFileTest, DashInAndDashOut) {
    RunSetup setup;
    setup.stdin_file = sample.path();
    const Outcome outcome = run(arguments("-", "-", small_cut), sample.path(), setup);
    EXPECT_EQ(outcome.err, head("-", "-") + small_report());
    EXPECT_TRUE(Bytes(outcome.out.begin(), outcome.out.end()) == small_slice());
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(OutputFileTest, DashRefusesStandardInputThatIsNotARegularFile) {
    struct Source {
        const char* name;
        RunSetup setup;
    };
    // Two kinds of input that are not regular files: a pipe, which cannot seek, and a character
    // device, which has no file size to measure.
    RunSetup piped;
    piped.stdin_pipe = Bytes{0xFF, 0xFD, 0x14, 0xC0, 0, 0, 0, 0};
    RunSetup device;
    device.stdin_file = "/dev/zero";
    for (const Source& source : {Source{"pipe", piped}, Source{"device", device}}) {
        SCOPED_TRACE(source.name);
        const Outcome outcome = run({"-", "out.mp2"}, "/dev/zero", source.setup);
        EXPECT_EQ(outcome.out, head("-", "out.mp2") + format(msg_could_not_read, "-"));
        EXPECT_EQ(outcome.status, 1);
        // The refusal comes before any output is created, so out.mp2 must not exist.
        EXPECT_EQ(names_in(dir_), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace velmo
