// Whole reports read the way a user reads them: korbalt run on the fixtures, each text report
// checked line by line against what the streams' own headers say (values read off the
// headers and cross-checked with ffprobe), and the XML report against the text one.
#include "elemEventRecorder.h"
#include "engine/h262Processor.h"
#include "engine/h264Processor.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/testSupport.h"

using testsupport::readFile;

namespace {

// Makes a fresh directory under /tmp for one test and deletes it with everything in it when the
// object goes out of scope; path() is empty when the directory could not be made.
class ReviewDir {
public:
    ReviewDir()
    {
        // mkdtemp rewrites the trailing XXXXXX of this array in place, so it has to be a writable
        // char array and not a string literal.
        char pattern[] = "/tmp/korbalt_review_XXXXXX";
        const char* made = mkdtemp(pattern);
        // On failure the path stays empty; every test checks for that before it writes into the
        // directory.
        m_sPath = made ? made : "";
    }
    ~ReviewDir()
    {
        // Nothing was created, so there is nothing to remove.
        if (m_sPath.empty())
            return;
        // The path is put in single quotes for the shell, and rm -rf removes every report and
        // stream file that the test wrote there.
        std::string cmd = "rm -rf '" + m_sPath + "'";
        // A failed removal is only printed to stderr; it does not fail the test.
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", m_sPath.c_str());
    }
    const std::string& path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// Resolves a path relative to the source tree, whose root is given at build time as
// KORBALT_SOURCE_DIR.
std::string sourceFile(const std::string& relative)
{
    return std::string(KORBALT_SOURCE_DIR) + "/" + relative;
}

// Runs korbalt on input with the report in dir; returns the report text, empty when the
// run failed or took longer than 60 s.
std::string runReport(const std::string& dir, const std::string& input, bool xml)
{
    // Each format writes to a fixed file name, so a run in the same directory replaces the
    // previous report in that format.
    const std::string name = xml ? "review.xml" : "review.txt";
    // Output still buffered in stdio is flushed before fork; otherwise the child could write the
    // parent's pending output a second time.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The child sends korbalt's stdout and stderr to /dev/null so the test log stays readable;
        // if the open fails, the output is left alone.
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        // The report directory is passed with a trailing slash, and the report name is passed
        // separately.
        std::string dst = dir + "/";
        // The c_str() pointers stay valid until execv, because dst, name and input are not changed
        // or destroyed in the child before the call.
        std::vector<const char*> argv = {KORBALT_BINARY, "-report_dst", dst.c_str(), "-report_name",
                                         name.c_str()};
        if (xml) {
            argv.push_back("-r");
            argv.push_back("xml");
        }
        argv.push_back("-f");
        argv.push_back(input.c_str());
        argv.push_back(nullptr);
        // execv takes char* const*, which is why the const_cast is needed; the strings themselves
        // are never changed.
        execv(KORBALT_BINARY, const_cast<char* const*>(argv.data()));
        // Reached only when execv fails; _exit skips the destructors and stdio flushing of the
        // state copied from the parent, and the parent then sees exit code 127.
        _exit(127);
    }
    // fork failed; an empty string counts as no report.
    if (child < 0)
        return std::string();
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    // Polls every 10 ms with WNOHANG, so a run that hangs can be stopped at the 60 s limit and the
    // loop cannot block forever.
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) {
            // The child is killed and then waited for, which reaps it before the test moves on.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "korbalt did not finish on " << input;
            return std::string();
        }
        usleep(10000);
    }
    // A signal or a non-zero exit is recorded as a failure, but the report file is still read and
    // returned.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << input;
    return readFile(dir + "/" + name);
}

// std::getline splits on newlines and gives no extra empty entry for a final newline, while a
// leading newline gives an empty first entry; expectSectionOrder relies on both.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Compares whole lines exactly, including case and spaces.
bool hasLine(const std::vector<std::string>& lines, const std::string& wanted)
{
    for (const std::string& l : lines)
        if (l == wanted)
            return true;
    return false;
}

// compare(0, prefix.size(), ...) also works on lines shorter than the prefix; those simply do not
// match.
bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

// Index of the first line equal to wanted, or -1.
int lineIndex(const std::vector<std::string>& lines, const std::string& wanted)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == wanted)
            return (int)i;
    return -1;
}

// ---- the fixtures and what their headers say --------------------------------------------

struct FixtureReport {
    // Path of the stream relative to the source tree.
    const char* file;
    std::vector<std::string> lines;  // whole lines the text report must hold
};

// The table is a function-local static, built on first use and shared by the text test and the XML
// test.
const std::vector<FixtureReport>& fixtureReports()
{
    static const std::vector<FixtureReport> table = {
        {"tests/data/mpeg2_480_4x3_mp2.ts",
         {"Frame Rate:29.97", "Progressive Sequence:true", "Chroma:4:2:0", "Profile And Level:Main@Main",
          "Video Resolution:720x480", "VBV Buffer Size:229376", "Aspect Ratio:1.33",
          "Sample Aspect Ratio:0.89", "Drop Frame:false", "Gop Structure:IBBP", "Gop Size:15",
          "Open Gop:true", "Frame Count:30", "PTS Count:30", "DTS Count:11", "Audio Layer:Layer II",
          "Sampling Rate:48000Units=\"Hz\"", "Audio Mode:stereo", "Audio Bitrate:192000.00Units=\"bps\"",
          "PTS Count:9", "Asset Duration:00:00:01", "TotalErrors:0", "TotalWarnings:0"}},
        {"tests/data/mpeg2_576_16x9_ac3.ts",
         {"Frame Rate:25", "Video Resolution:720x576", "Aspect Ratio:1.78", "Sample Aspect Ratio:1.42",
          "Gop Structure:IPBB", "Gop Size:10", "Open Gop:false", "Sampling Rate:48000Units=\"Hz\"",
          "Audio Bitrate:192000.00Units=\"bps\"", "Audio Mode:2/0", "Channel Ordering:L,R",
          "Number Of Channels:2"}},
        {"tests/data/mpeg2_1080i_ac3_51.ts",
         {"Frame Rate:29.97", "Progressive Sequence:false", "Profile And Level:Main@High",
          "Video Resolution:1920x1080", "VBV Buffer Size:1015808", "Video Bitrate:1500000.00Units=\"bps\"",
          "Aspect Ratio:1.78", "Sample Aspect Ratio:1.00", "Open Gop:false",
          "Audio Bitrate:448000.00Units=\"bps\"", "Audio Mode:3/2", "Channel Ordering:L,C,R,SL,SR"}},
        {"tests/data/cbr_mpeg2_ac3.ts",
         {"Video Resolution:352x288", "Video Bitrate:300000.00Units=\"bps\"", "VBV Buffer Size:311296",
          "Gop Structure:IP", "Gop Size:12", "Audio Bitrate:96000.00Units=\"bps\"",
          "MuxBitrate:600000.00Units=\"bps\""}},
        {"tests/data/h264_baseline_360_aac.ts",
         {"Video Resolution:640x360", "Aspect Ratio:1.78", "Sample Aspect Ratio:1.00",
          "Profile And Level:Baseline@Level 3", "Frame Rate:30", "Chroma:4:2:0", "Frame Count:30",
          "Sampling Rate:44100Units=\"Hz\"", "Audio Profile:AAC LC", "Number Of Channels:2",
          "Audio Mode:stereo"}},
        {"tests/data/h264_main_576i_mp3.ts",
         {"Video Resolution:720x576", "Aspect Ratio:1.25", "Profile And Level:Main@Level 3",
          "Frame Rate:25", "Audio Layer:Layer III", "Sampling Rate:44100Units=\"Hz\"",
          "Audio Mode:single channel", "Audio Bitrate:64000.00Units=\"bps\""}},
        {"tests/data/h264_high_720_ac3_51.ts",
         {"Video Resolution:1280x720", "Aspect Ratio:1.78", "Profile And Level:High@Level 3.1",
          "Frame Rate:25", "Audio Bitrate:448000.00Units=\"bps\"", "Audio Mode:3/2"}},
        {"tests/data/h264_high_1080_aac_51.ts",
         {"Video Resolution:1920x1080", "Aspect Ratio:1.78", "Profile And Level:High@Level 4",
          "Frame Rate:29.97", "Gop Size:15", "Sampling Rate:48000Units=\"Hz\"", "Number Of Channels:6",
          "Audio Mode:surround"}},
        {"tests/data/h264_high422_sar.ts",
         {"Video Resolution:320x180", "Chroma:4:2:2", "Sample Aspect Ratio:1.42", "Aspect Ratio:2.53"}},
        {"tests/data/h264_gop12_cif.ts",
         {"Gop Structure:IPBB", "Gop Payload:IPBBPBBPBBPB", "Gop Size:12", "Open Gop:false",
          "Frame Count:60"}},
        {"tests/data/s302m_2ch_20.ts",
         {"Sampling Rate:48000Units=\"Hz\"", "Number of channels:2",
          "Bits Per Sample:20Units=\"bits/dataword\"", "Audio Bitrate:2304000.00Units=\"bps\"",
          "Audio Mode:Not Stated"}},
        {"tests/data/s302m_4ch_24.ts",
         {"Number of channels:4", "Bits Per Sample:24Units=\"bits/dataword\"",
          "Audio Bitrate:5376000.00Units=\"bps\""}},
        {"tests/data/pcr_wrap.ts",
         {"Asset Duration:00:00:03", "TotalWarnings:1",
          "Pid:256Packet=\"488\"Type=\"PCR Rollover\"Description=\"pcr rollover detected\""}},
        {"tests/data/two_programs.ts",
         {"Program PID:4097", "Program Number:2", "Program PID:4096", "Program Number:1",
          "Video Resolution:352x288", "Audio Mode:single channel"}},
        {"tests/data/lsf_mp2_24k.ts",
         {"Stream Desc:ISO/IEC 13818-3 Audio", "Audio Layer:Layer II", "Sampling Rate:24000Units=\"Hz\"",
          "Audio Mode:single channel", "Audio Bitrate:64000.00Units=\"bps\""}},
        {"tests/data/lsf_mp3_22k.ts",
         {"Audio Layer:Layer III", "Sampling Rate:22050Units=\"Hz\"", "Audio Bitrate:32000.00Units=\"bps\""}},
        {"tests/data/cc_mpeg2.ts",
         {"<<< ClosedCaptions >>>value=\"true\"", "AtscEia608:true", "AtscEia708:true", "Scte20:false",
          "Scte21:false", "Frame Count:10"}},
        {"tests/data/cc_h264.ts",
         {"<<< ClosedCaptions >>>value=\"true\"", "AtscEia608:true", "AtscEia708:true", "Frame Count:10"}},
        {"samples/sample.ts",
         {"Video Resolution:720x576", "Aspect Ratio:1.25", "Sample Aspect Ratio:1.00", "Gop Size:12",
          "Gop Structure:IBBP", "Frame Count:50", "Asset Duration:00:00:02"}},
    };
    return table;
}

// The sections of a transport stream report, in the order they must come.
void expectSectionOrder(const std::vector<std::string>& lines, const std::string& what)
{
    // Each heading must appear after the one before it, judged by the first line that matches it.
    // A missing heading gives -1, which fails its own check and then lowers the bar for the next
    // heading.
    const char* order[] = {"<<< Summary >>>",        "<<< Report Summary >>>", ">>> Report Summary <<<",
                           "<<< Media Summary >>>",  ">>> Media Summary <<<",  "<<< Media >>>",
                           "<<< System Information >>>", "<<< PAT Table >>>", ">>> PAT Table <<<",
                           "<<< PMT Table >>>",      ">>> PMT Table <<<",      ">>> System Information <<<"};
    int previous = -1;
    for (const char* heading : order) {
        int at = lineIndex(lines, heading);
        EXPECT_GT(at, previous) << what << ": " << heading;
        previous = at;
    }
    // Stream sections follow the system information, video before audio, and the report
    // ends by closing "Media" ("Summary" stays open).
    int lastVideo = -1, firstAudio = (int)lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == ">>> Video Stream <<<")
            lastVideo = (int)i;
        if (lines[i] == "<<< Audio Stream >>>" && (int)i < firstAudio)
            firstAudio = (int)i;
    }
    EXPECT_LT(lastVideo, firstAudio) << what;
    EXPECT_GT(firstAudio, previous) << what;
    ASSERT_FALSE(lines.empty());
    // Depends on linesOf turning a leading newline into an empty first entry.
    EXPECT_EQ(lines.front(), "") << what << ": the file begins with a line break";
    EXPECT_EQ(lines.back(), ">>> Media <<<") << what;
}

TEST(ReportReviewFixtures, TextReportsAgreeWithTheStreamHeaders)
{
    // One directory is used for every fixture, so each run overwrites review.txt.
    ReviewDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const FixtureReport& f : fixtureReports()) {
        std::string text = runReport(dir.path(), sourceFile(f.file), false);
        ASSERT_FALSE(text.empty()) << f.file;
        std::vector<std::string> lines = linesOf(text);
        for (const std::string& wanted : f.lines)
            EXPECT_TRUE(hasLine(lines, wanted)) << f.file << ": no line " << wanted;
        expectSectionOrder(lines, f.file);
        // A clean capture has no error list, and every rate is a finite number.
        if (std::string(f.file).find("pcr_wrap") == std::string::npos) {
            EXPECT_FALSE(hasLine(lines, "<<< Warnings >>>")) << f.file;
        }
        EXPECT_FALSE(hasLine(lines, "<<< Errors >>>")) << f.file;
        // This is a case-sensitive substring search over the whole text, so a heading such as
        // "System Information" does not trip the "inf" check.
        EXPECT_EQ(text.find("nan"), std::string::npos) << f.file;
        EXPECT_EQ(text.find("inf"), std::string::npos) << f.file;
    }
}

// ---- XML: the same values under the blank-free names ---------------------------------------

const TiXmlElement* findElement(const TiXmlElement* from, const std::string& name, const std::string& value)
{
    // Searches every descendant of from depth first, parents before their children, and returns
    // the first match; from itself is never tested.
    for (const TiXmlElement* e = from->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* v = e->Attribute("value");
        // Both the element name and its value attribute must match exactly; an element without a
        // value attribute is never taken.
        if (e->ValueStr() == name && v && value == v)
            return e;
        if (const TiXmlElement* inner = findElement(e, name, value))
            return inner;
    }
    return nullptr;
}

// Turns a text label into its XML element name by dropping spaces only; "Sampling Rate" becomes
// "SamplingRate".
std::string withoutBlanks(std::string s)
{
    std::string out;
    for (char c : s)
        if (c != ' ')
            out += c;
    return out;
}

TEST(ReportReviewFixtures, XmlReportsCarryTheTextReportsValues)
{
    ReviewDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const FixtureReport& f : fixtureReports()) {
        std::string xml = runReport(dir.path(), sourceFile(f.file), true);
        TiXmlDocument doc;
        doc.Parse(xml.c_str());
        // An XML parse error ends the whole test, not just the check for this fixture.
        ASSERT_FALSE(doc.Error()) << f.file << ": " << doc.ErrorDesc();
        const TiXmlElement* root = doc.RootElement();
        ASSERT_NE(root, nullptr) << f.file;
        EXPECT_EQ(root->ValueStr(), "Summary");
        for (const std::string& line : f.lines) {
            // Lines that start with an opening heading, and the packet-level event lines, have no
            // name:value pair to look up in the XML.
            if (line.compare(0, 4, "<<< ") == 0 || line.find("Packet=") != std::string::npos)
                continue;  // headings and packet events are checked in text only
            // The split is at the first colon, so "Chroma:4:2:0" gives the name Chroma and the
            // value 4:2:0.
            size_t colon = line.find(':');
            ASSERT_NE(colon, std::string::npos) << line;
            std::string name = withoutBlanks(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            std::string units;
            // For "Sampling Rate:48000Units=\"Hz\"", the value is 48000Units="Hz" (15 characters)
            // and u is 5; units = substr(12, 15-5-8 = 2) gives "Hz", and the value becomes
            // "48000".
            size_t u = value.find("Units=\"");
            if (u != std::string::npos) {
                units = value.substr(u + 7, value.size() - u - 8);
                value = value.substr(0, u);
            }
            // The element may sit anywhere below the root, so the check does not depend on which
            // section holds it.
            const TiXmlElement* e = findElement(root, name, value);
            EXPECT_NE(e, nullptr) << f.file << ": no element " << name << " with value " << value;
            if (e && !units.empty()) {
                const char* got = e->Attribute("Units");
                EXPECT_TRUE(got && units == got) << f.file << ": " << name;
            }
        }
    }
}

// Scrambled video whose payload is clear underneath: the report gives the transport layer and
// the audio as for the clear stream, and no coding parameters of the video.
TEST(ReportReviewFixtures, ScrambledVideoGetsTheTransportLayerOnly)
{
    ReviewDir dir;
    // Only whole 188-byte packets are visited, and no sync byte is checked.
    const std::string clearPath = sourceFile("tests/data/mpeg2_576_16x9_ac3.ts");
    std::string bytes = readFile(clearPath);
    for (size_t i = 0; i + 188 <= bytes.size(); i += 188)
        if ((((unsigned char)bytes[i + 1] & 0x1F) << 8 | (unsigned char)bytes[i + 2]) == 0x100)
            bytes[i + 3] = (char)(bytes[i + 3] | 0x80);
    const std::string scrambledPath = dir.path() + "/scrambled.ts";
    testsupport::writeFile(scrambledPath, bytes);
    // Collects, in order, every report line that contains key anywhere in it.
    auto linesWith = [](const std::string& text, const std::string& key) {
        std::vector<std::string> out;
        for (const std::string& l : linesOf(text))
            if (l.find(key) != std::string::npos)
                out.push_back(l);
        return out;
    };
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "txt");
        // Both runs write the same report name, and each file is read as soon as its run ends, so
        // the second run does not affect the first result.
        const std::string clear = runReport(dir.path(), clearPath, xml);
        const std::string scrambled = runReport(dir.path(), scrambledPath, xml);
        // The lines for these keys must be identical in both reports, in the same order.
        for (const char* kept : {"Asset", "MuxBitrate", "PESBitrate", "TotalErrors", "Constant", "Sampling", "Channel"})
            EXPECT_EQ(linesWith(clear, kept), linesWith(scrambled, kept)) << kept;
        // Each of these keys must appear in the clear report, so their absence from the scrambled
        // report means something.
        for (const char* gone : {"Resolution", "Profile"}) {
            EXPECT_FALSE(linesWith(clear, gone).empty()) << gone;
            EXPECT_TRUE(linesWith(scrambled, gone).empty()) << gone;
        }
        // Exactly one PTS count of zero is expected in the scrambled report.
        EXPECT_EQ(1u, linesWith(scrambled, xml ? "PTSCount value=\"0\"" : "PTS Count:0").size());
    }
}

// ---- rates need a PCR span -----------------------------------------------------------

// The first 40 packets of the sample hold the PAT, the PMT, one PCR and the start of a
// picture: every stream is described, but there is no time line to measure a rate by.
TEST(ReportReviewBitrates, OnePcrGivesNoRateAtAll)
{
    ReviewDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string sample = readFile(sourceFile("samples/sample.ts"));
    // The sample must be longer than the 40 packets cut from it, so that a cut is really made.
    ASSERT_GT(sample.size(), 40u * 188u);
    std::string input = dir.path() + "/one_pcr.ts";
    {
        // The stream is in its own scope so it is closed and flushed before korbalt reads the
        // file.
        std::ofstream out(input, std::ios::binary);
        // 40 packets × 188 bytes = 7,520 bytes.
        out.write(sample.data(), 40 * 188);
    }
    for (bool xml : {false, true}) {
        std::string report = runReport(dir.path(), input, xml);
        ASSERT_FALSE(report.empty());
        // Both spellings are listed because the text report names fields with spaces and the XML
        // report names them without.
        for (const char* rate : {"ElementaryBitrate", "PESBitrate", "MuxBitrate", "TransportBitrate",
                                 "AssetDuration", "Asset Duration"})
            EXPECT_EQ(report.find(rate), std::string::npos) << rate << (xml ? " (xml)" : " (txt)");
        // The stream itself is still described.
        EXPECT_NE(report.find(xml ? "VideoResolution value=\"720x576\"" : "Video Resolution:720x576"),
                  std::string::npos);
    }
}

TEST(ReportReviewBitrates, SampleReportsEveryRate)
{
    ReviewDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> lines = linesOf(runReport(dir.path(), sourceFile("samples/sample.ts"), false));
    // 2,279,872 elementary video bytes over the PCR span of 1.92 s.
    EXPECT_TRUE(hasLine(lines, "ElementaryBitrate:2374866.67Units=\"bps\""));
    EXPECT_TRUE(hasLineStarting(lines, "PESBitrate:"));
    EXPECT_TRUE(hasLineStarting(lines, "MuxBitrate:"));
}

// The video processors report their elementary rate only once the transport processor has
// given them a span to measure by.
template <class Proc>
void expectElementaryRateNeedsSpan()
{
    // One span passed to calculateBitrateBps, with the bitrate event and rate expected from it.
    struct Case {
        double seconds;  // < 0: no call at all
        bool reported;
        double rate;
    };
    // 0 and -5 are spans that are not positive; 2 s gives 500 bytes × 8 / 2.0 = 2,000 bps.
    const Case cases[] = {{-1.0, false, 0}, {0.0, false, 0}, {-5.0, false, 0}, {2.0, true, 500 * 8 / 2.0}};
    for (const Case& c : cases) {
        elemtest::EventRecorder rec;
        auto proc = std::make_unique<Proc>(rec.registry(), 0x100);
        std::vector<unsigned char> bytes(500, 0xAB);  // no start code: counted, nothing parsed
        proc->processRawBuff(bytes.data(), (long long)bytes.size());
        // -1.0 marks the case where calculateBitrateBps is never called; -5.0 still calls it.
        if (c.seconds != -1.0)
            proc->calculateBitrateBps(c.seconds);
        EXPECT_EQ(proc->isBitrateMeasured(), c.reported) << c.seconds;
        // The events are counted only after reset(), because the expectations below require the
        // end-of-stream events to be sent when the processor is destroyed.
        proc.reset();
        EXPECT_EQ(rec.count(CB_MPEG2TS_ELM_STREAM_BITRATE), c.reported ? 1 : 0) << c.seconds;
        if (c.reported) {
            EXPECT_DOUBLE_EQ(rec.first(CB_MPEG2TS_ELM_STREAM_BITRATE).number, c.rate);
        }
        // The other end reports do not depend on the span.
        EXPECT_EQ(rec.count(CB_MPEG2TS_FRAME_COUNT), 1) << c.seconds;
        // The frame count and CC events are each expected exactly once, whatever span was given.
        EXPECT_EQ(rec.count(CB_MPEG2TS_CC), 1) << c.seconds;
    }
}

TEST(ReportReviewBitrates, H262ElementaryRateNeedsASpan)
{
    // Same expectations for the H.262 processor.
    expectElementaryRateNeedsSpan<H262Processor>();
}

TEST(ReportReviewBitrates, H264ElementaryRateNeedsASpan)
{
    expectElementaryRateNeedsSpan<H264Processor>();
}

// A later call without a span takes the measured rate back.
TEST(ReportReviewBitrates, LastSpanDecides)
{
    elemtest::EventRecorder rec;
    auto proc = std::make_unique<H262Processor>(rec.registry(), 0x100);
    // No data is fed; the 1.0 s span is replaced by the later 0.0 s span, so destruction sends no
    // bitrate event.
    proc->calculateBitrateBps(1.0);
    proc->calculateBitrateBps(0.0);
    proc.reset();
    EXPECT_EQ(rec.count(CB_MPEG2TS_ELM_STREAM_BITRATE), 0);
}

}  // namespace
