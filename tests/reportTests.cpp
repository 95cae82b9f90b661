// Report writer: renderers, transport stream report and stream report, checked
// against golden files built from message sequences of the callbacks' shapes.
#include "callbacks/callbackMappedValue.h"
#include "callbacks/mpeg2tsCallbacks.h"
#include "engine/msgCallback.h"
#include "engine/streamErrorMessage.h"
#include "engine/streamInfoMessage.h"
#include "engine/streamMessage.h"
#include "engine/streamMessagePool.h"
#include "report/mpeg2tsReport.h"
#include "report/streamReport.h"
#include "report/txtRenderer.h"
#include "report/xmlRenderer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/testSupport.h"

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Each test's own directory under /tmp.
class TempDir : public testsupport::TempDir {
public:
    TempDir() : testsupport::TempDir("korbalt_report_") {}
};

// ---- files -------------------------------------------------------------------

std::string goldenPath(const std::string& name)
{
    // The directory comes from a compile-time macro, so golden files are found in the source tree
    // whatever the working directory of the test run.
    return std::string(KORBALT_SOURCE_DIR) + "/tests/data/golden/" + name;
}

// With KORBALT_UPDATE_GOLDEN set the golden file is rewritten from the output
// (review the diff before committing it).
void expectGolden(const std::string& name, const std::string& actual)
{
    std::string path = goldenPath(name);
    // getenv gives non-null for any set value, an empty one too; in that mode the file is written
    // before it is read back, so the comparison below compares the output with itself and passes.
    // A mkdir that fails because the directory exists is ignored.
    if (getenv("KORBALT_UPDATE_GOLDEN")) {
        mkdir((std::string(KORBALT_SOURCE_DIR) + "/tests/data/golden").c_str(), 0755);
        writeFile(path, actual);
    }
    std::string expected = readFile(path);
    // An ASSERT in a void helper only returns from the helper: the test is marked failed, the
    // comparison is skipped and the calling test goes on.
    ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
    EXPECT_EQ(expected, actual) << "differs from " << path;
}

// Returns true when xmllint is not installed, so these well-formedness checks pass on hosts
// without it; otherwise the command's exit status decides.
bool xmllintAccepts(const std::string& path)
{
    if (access("/usr/bin/xmllint", X_OK) != 0)
        return true;
    std::string cmd = "/usr/bin/xmllint --noout '" + path + "' 2>/dev/null";
    // system returns the shell's wait status, so only an exit code of 0 counts as accepted;
    // --noout keeps the parsed document off stdout and stderr is discarded.
    return system(cmd.c_str()) == 0;
}

// ---- messages shaped as the callbacks build them --------------------------------

typedef std::vector<std::pair<std::string, std::string>> Children;

// Builds one name/value entry. Children, when given, go into a freshly allocated MappedValueList
// hung on m_pChildren, and the tests expect them printed as attributes right after the value, e.g.
// Units="bps".
callbackMappedValue entry(const std::string& name, const std::string& value, const Children& children = {})
{
    callbackMappedValue e(name, value);
    if (!children.empty()) {
        e.m_pChildren = new MappedValueList;
        for (const auto& c : children)
            e.m_pChildren->push_back(callbackMappedValue(c.first, c.second));
    }
    return e;
}

// ERROR builds a StreamErrorMessage and INFO a StreamInfoMessage; WARNING and any other value get
// a plain StreamMessage. The payload is a heap copy of entries, tagged as a mapped list with size
// 0.
StreamMessage* listMsg(int id, const std::string& desc, _MessageType type, const MappedValueList& entries)
{
    StreamMessage* m = type == MSG_TYPE_ERROR  ? new StreamErrorMessage
                       : type == MSG_TYPE_INFO ? new StreamInfoMessage
                                               : new StreamMessage;
    m->setMsgType(type);
    m->setMsgDesc(desc.c_str());
    m->setCallbackId(id);
    m->setMsgData(new MappedValueList(entries), PAYLOAD_TYPE_MAPPED_LIST, 0);
    return m;
}

// A (Pid, entry) pair list for every entry given.
StreamMessage* pairMsg(int id, const std::string& desc, int pid, const std::vector<callbackMappedValue>& entries,
                       _MessageType type = MSG_TYPE_INFO)
{
    // Example: pid 256 with entries a and b gives Pid=256, a, Pid=256, b, so each entry is
    // preceded by the PID it belongs to.
    MappedValueList list;
    for (const auto& e : entries) {
        list.push_back(callbackMappedValue("Pid", std::to_string(pid)));
        list.push_back(e);
    }
    return listMsg(id, desc, type, list);
}

// The shortest pair list, Pid then one name/value entry, always sent as an info message since
// pairMsg's type is left at its default.
StreamMessage* valueMsg(int id, const std::string& desc, int pid, const std::string& name, const std::string& value)
{
    return pairMsg(id, desc, pid, {entry(name, value)});
}

// Like valueMsg, plus a Units child that the text report prints as Units="..." right after the
// value.
StreamMessage* unitsMsg(int id, const std::string& desc, int pid, const std::string& name, const std::string& value,
                        const std::string& units)
{
    return pairMsg(id, desc, pid, {entry(name, value, {{"Units", units}})});
}

// Unlike pairMsg this puts "Stream Type" before "Pid"; the kind text ("Video", "Audio", "PAT
// Table", ...) is what the tests expect to choose the section a PID is printed in.
StreamMessage* streamTypeMsg(int pid, const std::string& kind)
{
    MappedValueList list;
    list.push_back(callbackMappedValue("Stream Type", kind));
    list.push_back(callbackMappedValue("Pid", std::to_string(pid)));
    return listMsg(CB_MPEG2TS_STREAM_TYPE, "Stream Type", MSG_TYPE_INFO, list);
}

StreamMessage* packetMsg(int id, int pid, unsigned long long packet, const std::string& text)
{
    // Only continuity and reserved-bits messages are errors; PCR rollover and every other id
    // become warnings, and any id outside the three named gets the "Splice Point Flag"
    // description.
    bool error = id == CB_MPEG2TS_CONTINUITY_ERROR || id == CB_MPEG2TS_RESERVED_BITS_ERROR;
    std::string desc = id == CB_MPEG2TS_CONTINUITY_ERROR       ? "Continuity Error"
                       : id == CB_MPEG2TS_RESERVED_BITS_ERROR  ? "Reserved Bits Error"
                       : id == CB_MPEG2TS_PCR_ROLL_OVER        ? "PCR Rollover"
                                                               : "Splice Point Flag";
    // The single entry is itself named "Pid" and carries Packet, Type and Description children,
    // which the text report prints as Pid:256Packet="9"Type="Continuity Error"Description="e1".
    return pairMsg(id, desc, pid,
                   {entry("Pid", std::to_string(pid),
                          {{"Packet", std::to_string(packet)}, {"Type", desc}, {"Description", text}})},
                   error ? MSG_TYPE_ERROR : MSG_TYPE_WARNING);
}

// The payload is a four-word array of hours, minutes, seconds and a final flag; the duration tests
// expect a summary line only when the flag is nonzero.
StreamMessage* durationMsg(uint32_t h, uint32_t m, uint32_t s, uint32_t final)
{
    StreamMessage* msg = new StreamInfoMessage;
    msg->setMsgDesc("Asset Duration");
    msg->setCallbackId(CB_MPEG2TS_DURATION);
    int32_t* words = new int32_t[4]{(int32_t)h, (int32_t)m, (int32_t)s, (int32_t)final};
    msg->setMsgData(words, PAYLOAD_TYPE_4BYTE_ARRAY, 4);
    return msg;
}

// No Pid entry: the mux bitrate is a value for the whole stream, which the tests expect in the
// Media Summary.
StreamMessage* muxMsg(const std::string& value)
{
    MappedValueList list;
    list.push_back(entry("MuxBitrate", value, {{"Units", "bps"}}));
    return listMsg(CB_MPEG2TS_MUX_BITRATE, "Mux Bitrate", MSG_TYPE_INFO, list);
}

// Carries no payload; the description itself is the value, printed as "Media Container:<text>" in
// the Media Summary.
StreamMessage* containerMsg(const std::string& text)
{
    StreamMessage* msg = new StreamInfoMessage;
    msg->setMsgDesc(text.c_str());
    msg->setCallbackId(CB_TRANSPORT_TYPE);
    return msg;
}

// The percentage is stored in the pointer value itself, not in memory it points to, so nothing is
// allocated; the tests expect these messages to leave no trace in the report.
StreamMessage* percentMsg(long percent)
{
    StreamMessage* msg = new StreamInfoMessage;
    msg->setMsgDesc("Percent Complete");
    msg->setCallbackId(CB_PERCENT_COMPLETE);
    msg->setMsgData(reinterpret_cast<void*>(percent), PAYLOAD_TYPE_INT32_ARRAY, 0);
    return msg;
}

// A message with only a description and an id, no payload; used for ids that need none and to hand
// list-less messages to handlers that read lists.
StreamMessage* bareMsg(int id, const std::string& desc)
{
    StreamMessage* msg = new StreamInfoMessage;
    msg->setMsgDesc(desc.c_str());
    msg->setCallbackId(id);
    return msg;
}

// Programs are pushed from last to first, each PID before its number: {{1,256},{2,512}} gives
// "Program PID:512, Program Number:2, Program PID:256, Program Number:1", the order the PAT test
// expects.
StreamMessage* patMsg(int tsid, const std::vector<std::pair<int, int>>& programsInTableOrder)
{
    std::vector<callbackMappedValue> e;
    e.push_back(entry("Pid", "0"));
    e.push_back(entry("Transport Stream Id", std::to_string(tsid)));
    for (auto it = programsInTableOrder.rbegin(); it != programsInTableOrder.rend(); ++it) {
        e.push_back(entry("Program PID", std::to_string(it->second)));
        e.push_back(entry("Program Number", std::to_string(it->first)));
    }
    return pairMsg(CB_MPEG2TS_PAT, "PAT Table", 0, e);
}

// PMT of program 1 on PID 4096: a program descriptor, an MPEG-2 video stream
// without descriptors and an MPEG audio stream with a language descriptor.
StreamMessage* pmtMsg()
{
    // Names ending in " Start" and " End" bracket nested sections whose heading is the Start's
    // value, e.g. "Elements"; the "  Tag" with leading spaces becomes "Tag" when turned into an
    // XML name.
    std::vector<callbackMappedValue> e = {
        entry("Pid", "4096"),
        entry("ProgramNumber", "1"),
        entry("VersionNumber", "0"),
        entry("ValidPmt", "true"),
        entry("PcrPid", "256"),
        entry("Outer Descriptor Loop Start", "Outer Descriptor Loop"),
        entry("Tag", "0x5", {{"Desc", "Registration descriptor"}, {"Descriptor Payload", "0x47 0x41 0x39 0x34 "}}),
        entry("Outer Descriptor Loop End", ""),
        entry("Elements Start", "Elements"),
        entry("Stream Start", "Stream"),
        entry("StreamType", "0x2", {{"Desc", "ITU-T Rec. H.262 | ISO/IEC 13818-2 Video"}}),
        entry("Pid", "256"),
        entry("Stream End", ""),
        entry("Stream Start", "Stream"),
        entry("StreamType", "0x3", {{"Desc", "ISO/IEC 11172 Audio"}}),
        entry("Pid", "257"),
        entry("Inner Descriptor Loop Start", "Inner Descriptor Loop"),
        entry("  Tag", "0xa",
              {{"Desc", "ISO 639 language descriptor"}, {"Descriptor Payload", "0x65 0x6E 0x67 0x00 "}}),
        entry("Inner Descriptor Loop End", ""),
        entry("Stream End", ""),
        entry("Elements End", ""),
    };
    // pairMsg puts "Pid"="4096" before each of the 21 entries, so the payload holds 42 items, with
    // the table's own Pid entries among them.
    return pairMsg(CB_MPEG2TS_PMT, "PMT Table", 4096, e);
}

StreamMessage* ccMsg(int pid, bool e608, bool e708, bool s20, bool s21)
{
    // ClosedCaptions is true when any of the four flags is set; the test below expects it as a
    // section heading carrying value="..." with the four flags as lines inside.
    auto tf = [](bool b) { return std::string(b ? "true" : "false"); };
    return pairMsg(CB_MPEG2TS_CC, "Closed Captions", pid,
                   {entry("ClosedCaptions", tf(e608 || e708 || s20 || s21)), entry("AtscEia608", tf(e608)),
                    entry("AtscEia708", tf(e708)), entry("Scte20", tf(s20)), entry("Scte21", tf(s21))});
}

// A plain list without Pid entries; the routing test expects each entry of an FLV id printed as
// its own "---Name:value" heading.
StreamMessage* flvMsg(int id, const std::string& desc, const std::vector<std::pair<std::string, std::string>>& entries)
{
    MappedValueList list;
    for (const auto& e : entries)
        list.push_back(callbackMappedValue(e.first, e.second));
    return listMsg(id, desc, MSG_TYPE_INFO, list);
}

// A two-stream MPEG-2 run as the callbacks would queue it, in arrival order.
std::vector<StreamMessage*> tsRunMessages()
{
    // The run holds three continuity errors and two warnings (the splice point flag and the PCR
    // rollover), the counts the golden tests check.
    std::vector<StreamMessage*> v;
    v.push_back(containerMsg("MPEG2 transport"));
    v.push_back(percentMsg(2));
    v.push_back(patMsg(1, {{1, 4096}}));
    v.push_back(streamTypeMsg(0, "PAT Table"));
    v.push_back(pmtMsg());
    v.push_back(streamTypeMsg(4096, "PMT Table"));
    v.push_back(streamTypeMsg(257, "Audio"));
    v.push_back(valueMsg(CB_MPEG2TS_STREAM_DESC, "Stream Desc", 257, "Stream Desc", "ISO/IEC 11172 Audio"));
    v.push_back(streamTypeMsg(256, "Video"));
    v.push_back(valueMsg(CB_MPEG2TS_STREAM_DESC, "Stream Desc", 256, "Stream Desc",
                         "ITU-T Rec. H.262 | ISO/IEC 13818-2 Video"));
    v.push_back(valueMsg(CB_MPEG2TS_VIDEO_RES, "Video Resolution", 256, "Video Resolution", "720x576"));
    v.push_back(valueMsg(CB_MPEG2TS_FRAME_RATE, "Frame Rate", 256, "Frame Rate", "25"));
    v.push_back(valueMsg(CB_MPEG2TS_ASPECT_RATIO, "Aspect Ratio", 256, "Aspect Ratio", "1.78"));
    v.push_back(unitsMsg(CB_MPEG2TS_BITRATE, "Video Bitrate", 256, "Video Bitrate", "15000000.00", "bps"));
    v.push_back(valueMsg(CB_MPEG2TS_MPEG_AUDIO_LAYER, "Audio Layer", 257, "Audio Layer", "Layer II"));
    v.push_back(unitsMsg(CB_MPEG2TS_MPEG_AUDIO_SAMPLING_FREQ, "Sampling Rate", 257, "Sampling Rate", "48000", "Hz"));
    v.push_back(unitsMsg(CB_MPEG2TS_MPEG_AUDIO_BITRATE, "Audio Bitrate", 257, "Audio Bitrate", "192000.00", "bps"));
    v.push_back(packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 0, 10, "Old counter is 3 New Counter is 5"));
    v.push_back(packetMsg(CB_MPEG2TS_SPLICE_POINT_FLAG_INFO, 256, 77, "splicing_point_flag set"));
    v.push_back(packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 257, 1234, "Old counter is 7 New Counter is 9"));
    v.push_back(packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 0, 500, "Old counter is 9 New Counter is 11"));
    v.push_back(packetMsg(CB_MPEG2TS_PCR_ROLL_OVER, 256, 2048, "pcr rollover detected"));
    // Final flag 0: a duration not yet final, expected to add no summary line; the final one comes
    // after the end of stream.
    v.push_back(durationMsg(0, 0, 1, 0));
    v.push_back(percentMsg(100));
    // End of stream: destructors fire the totals.
    v.push_back(muxMsg("4500000.00"));
    v.push_back(durationMsg(0, 0, 2, 1));
    v.push_back(unitsMsg(CB_MPEG2TS_TRANSP_BITRATE, "TransportBitrate", 0, "TransportBitrate", "15040.00", "bps"));
    v.push_back(unitsMsg(CB_MPEG2TS_TRANSP_BITRATE, "TransportBitrate", 4096, "TransportBitrate", "15040.00", "bps"));
    v.push_back(unitsMsg(CB_MPEG2TS_PES_STREAM_BITRATE, "PESBitrate", 256, "PESBitrate", "4000000.00", "bps"));
    v.push_back(unitsMsg(CB_MPEG2TS_PES_STREAM_BITRATE, "PESBitrate", 257, "PESBitrate", "200000.00", "bps"));
    v.push_back(valueMsg(CB_MPEG2TS_PTS_COUNT, "PTS Count", 256, "PTS Count", "50"));
    v.push_back(valueMsg(CB_MPEG2TS_GOP_SIZE, "Gop Size", 256, "Gop Size", "12"));
    v.push_back(ccMsg(256, false, false, false, true));
    v.push_back(bareMsg(CB_ANALYSIS_COMPLETE, ""));
    return v;
}

// A short FLV run: the header fields, one video and one audio description, then the percentage;
// the XML test expects only the header as a top-level FLV element beside the two summaries.
std::vector<StreamMessage*> flvRunMessages()
{
    std::vector<StreamMessage*> v;
    v.push_back(containerMsg("FLV transport"));
    v.push_back(flvMsg(CB_FLV_HEADER, "FLV Header",
                       {{"DataOffset", "9"},
                        {"TypeFlagsVideo", "1"},
                        {"TypeFlagsReserved_2", "0"},
                        {"TypeFlagsAudio", "1"},
                        {"TypeFlagsReserved_1", "0"},
                        {"Version", "1"},
                        {"aucSignature", "FLV"}}));
    v.push_back(flvMsg(CB_FLV_VIDEO_DATA, "VideoData", {{"CodecId", "AVC"}, {"Frame Type", "key frame"}}));
    v.push_back(flvMsg(CB_FLV_AUDIO_DATA, "AudioData",
                       {{"Sound Type", "Stereo"}, {"Sound Size", "16 bit"}, {"Sound Rate", "44 kHz"},
                        {"Sound Format", "AAC"}}));
    v.push_back(percentMsg(100));
    return v;
}

// Runs a whole report as the driver does and returns the file's content.
std::string runReport(const std::string& path, RendererType type, const std::vector<StreamMessage*>& msgs,
                      StreamReport** keep = nullptr)
{
    StreamMessagePool pool;
    StreamReport* report = new StreamReport(path, &pool, false, type);
    // EXPECT rather than ASSERT, so a report that failed to open still runs through and the caller
    // reads whatever file there is.
    EXPECT_TRUE(report->isReportOk());
    report->addToReport("Summary");
    report->addToReportSummary("File Name", "/data/stream.ts");
    // The start and end times keep their trailing newline, which the text report shows as an empty
    // line after each of them.
    report->addToReportSummary("ReportStartTime", "Tue Dec  8 07:15:25 2026\n");
    for (StreamMessage* m : msgs)
        report->processMessage(m, report);
    report->addToReportSummary("ReportEndTime", "Tue Dec  8 07:15:27 2026\n");
    report->addToReportSummary("ReportProcessTime", "00:00:01.5");
    EXPECT_TRUE(report->closeReport());
    // With keep the caller gets the closed report and must delete it; the tests use it to read the
    // error and warning counts.
    if (keep)
        *keep = report;
    else
        delete report;
    return readFile(path);
}

std::string captureStderr(const std::function<void()>& body)
{
    // Uses googletest's internal capture: everything written to stderr while body runs is
    // returned, so tests can count diagnostic lines.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

int countLines(const std::string& s)
{
    // Counts newline characters, so "one line" in the tests means exactly one '\n'; a message
    // without a trailing newline would count as zero.
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

int countOf(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    // Each search starts one past the last hit, so overlapping matches count: "aa" in "aaa" gives
    // 2.
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

}  // namespace

// ---- text renderer --------------------------------------------------------------

TEST(ReportTxt, AudioStreamExampleIsByteExact)
{
    TempDir dir;
    std::string path = dir.file("r.txt");
    {
        // The text renderer writes each call straight to the file. The expected string shows the
        // layout: a heading "\n<<< Name >>>", lines "\nName:value", attributes appended as
        // Name="value" with no separator, and a closing "\n>>> Name <<<" with no final newline.
        TxtRenderer r(path);
        ASSERT_TRUE(r.createFile());
        std::string sec = "Audio Stream", pid = "Pid", v482 = "482", sr = "Sampling Rate", v48 = "48000",
                    units = "Units", hz = "Hz";
        r.openSection(sec);
        r.addLine(pid, v482);
        r.addLine(sr, v48);
        r.addLineAttributes(units, hz);
        r.closeSection();
        // Written as it goes: all of it is on disk before the renderer ends.
        EXPECT_EQ("\n<<< Audio Stream >>>\nPid:482\nSampling Rate:48000Units=\"Hz\"\n>>> Audio Stream <<<",
                  readFile(path));
    }
    // Read again after the renderer is destroyed: the destructor adds nothing once every section
    // is closed.
    EXPECT_EQ("\n<<< Audio Stream >>>\nPid:482\nSampling Rate:48000Units=\"Hz\"\n>>> Audio Stream <<<",
              readFile(path));
}

TEST(ReportTxt, LayoutCases)
{
    TempDir dir;
    std::string path = dir.file("r.txt");
    // The old content shows that createFile truncates rather than appends.
    writeFile(path, "old content that must go");
    {
        TxtRenderer r(path);
        ASSERT_TRUE(r.createFile());
        EXPECT_EQ("", readFile(path));  // truncated, nothing written yet
        std::string sec = "Closed Captions";
        r.openSection(sec);
        // Changing the caller's string after openSection must not change the closing line, so the
        // renderer holds its own copy of the name.
        sec = "changed by the caller";  // the end line still names the section as opened
        std::string a = "value", t = "true";
        r.addSectionAttributes(a, t);  // lands on the heading line
        std::string n = "Rate", v = "say \"hi\"", u1 = "Units", v1 = "bps", u2 = "Kind", v2 = "x y";
        r.addLine(n, v);
        r.addLineAttributes(u1, v1);
        r.addLineAttributes(u2, v2);
        r.closeSection();
        r.closeSection();  // nothing open: ignored
        std::string empty;
        // An empty name and value still give a line, written as "\n:", the last bytes of the
        // expected file.
        r.addLine(empty, empty);
        EXPECT_TRUE(r.closeFile());
        // A second closeFile still returns true, and the addLine after it must not reach the file.
        EXPECT_TRUE(r.closeFile());  // once only
        r.addLine(n, v);            // after the end: dropped
    }
    // Quotes inside a value are written unchanged in text output, and the two line-attribute calls
    // append in call order on the same line.
    EXPECT_EQ("\n<<< Closed Captions >>>value=\"true\"\nRate:say \"hi\"Units=\"bps\"Kind=\"x y\""
              "\n>>> Closed Captions <<<\n:",
              readFile(path));
}

TEST(ReportTxt, EmptyReportIsAnEmptyFile)
{
    TempDir dir;
    std::string path = dir.file("r.txt");
    {
        TxtRenderer r(path);
        ASSERT_TRUE(r.createFile());
    }
    // A created but unused text report is an empty file: neither createFile nor the destructor
    // writes anything into it.
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0, st.st_size);

    // Never created: nothing written, no file.
    std::string never = dir.file("never.txt");
    {
        // Without createFile, openSection writes nothing, closeFile reports false and no file
        // appears at the path.
        TxtRenderer r(never);
        std::string s = "S";
        r.openSection(s);
        EXPECT_FALSE(r.closeFile());
    }
    EXPECT_NE(0, access(never.c_str(), F_OK));
}

TEST(ReportTxt, UncreatableFileGivesOneLineNamingPathAndReason)
{
    // The directory does not exist, so opening fails with ENOENT; the later calls on the failed
    // renderer must add no stderr lines of their own.
    std::string path = "/nonexistent_korbalt_dir/r.txt";
    std::string err = captureStderr([&] {
        TxtRenderer r(path);
        EXPECT_FALSE(r.createFile());
        std::string s = "S";
        r.openSection(s);
        EXPECT_FALSE(r.closeFile());
    });
    EXPECT_EQ(1, countLines(err)) << err;
    EXPECT_NE(std::string::npos, err.find(path)) << err;
    EXPECT_NE(std::string::npos, err.find(strerror(ENOENT))) << err;
}

TEST(ReportTxt, WriteFailureIsReportedOnce)
{
    // /dev/full opens but each write to it fails with ENOSPC; the test is skipped where the device
    // is absent.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::string err = captureStderr([&] {
        TxtRenderer r("/dev/full");
        EXPECT_TRUE(r.createFile());
        std::string n = "Name", v = "Value";
        // Five failing writes must still give exactly one stderr line naming the path and the
        // reason, and closeFile returns false.
        for (int i = 0; i < 5; ++i)
            r.addLine(n, v);
        EXPECT_FALSE(r.closeFile());
    });
    EXPECT_EQ(1, countLines(err)) << err;
    EXPECT_NE(std::string::npos, err.find("/dev/full")) << err;
    EXPECT_NE(std::string::npos, err.find(strerror(ENOSPC))) << err;
}

// ---- XML renderer ---------------------------------------------------------------

TEST(ReportXml, NamesBecomeValidXmlNames)
{
    // Spaces are removed, not replaced; ':' '/' tab and other characters not allowed in a name
    // become '_'; a name not starting with a letter or '_' gains a leading '_'; an empty result
    // becomes "_"; each non-ASCII byte becomes its own '_'. The colon is replaced too, so no name
    // keeps a namespace prefix.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Report Summary", "ReportSummary"},
        {"  Tag", "Tag"},
        {"Sampling Rate", "SamplingRate"},
        {"---Version:1", "_---Version_1"},
        {"---Sound Rate:44 kHz", "_---SoundRate_44kHz"},
        {"---aucSignature:FLV", "_---aucSignature_FLV"},
        {"TypeFlagsReserved_2", "TypeFlagsReserved_2"},
        {"1st", "_1st"},
        {"-x", "_-x"},
        {".x", "_.x"},
        {"_x", "_x"},
        {"a.b-c_d", "a.b-c_d"},
        {"a\tb", "a_b"},
        {"bits/dataword", "bits_dataword"},
        {"ns:name", "ns_name"},
        {"", "_"},
        {"   ", "_"},
        {"\xc3\xa9t\xc3\xa9", "__t__"},
        {"<&>\"'", "_____"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        // makeXmlName is static and rewrites its argument in place.
        XmlRenderer::makeXmlName(s);
        EXPECT_EQ(c.out, s) << "input [" << c.in << "]";
    }
}

// makeXmlValue returns a new string: tab, newline and carriage return stay, other control bytes
// become '?', well-formed UTF-8 passes through, and each byte of a malformed, truncated, overlong
// or surrogate sequence becomes one '?'. Markup characters are left here for the writer to escape.
TEST(ReportXml, ValuesKeepEveryXmlCharacter)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain 1.00", "plain 1.00"},
        {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
        {std::string("a\x01" "b\x1f" "c", 5), "a?b?c"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac"},
        {"bad \xff\xfe end", "bad ?? end"},
        {"cut \xe2\x82", "cut ??"},
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"<&>\"'", "<&>\"'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, XmlRenderer::makeXmlValue(c.in)) << "input [" << c.in << "]";
}

TEST(ReportXml, AudioStreamExampleStructureAndBlanksRemovedInPlace)
{
    TempDir dir;
    std::string path = dir.file("r.xml");
    std::string sec = "Audio Stream", pid = "Pid", v482 = "482", sr = "Sampling Rate", v48 = "48000",
                units = "Units", hz = "Hz";
    {
        // The XML renderer keeps the document in memory, so the file stays empty until the
        // renderer ends; the names passed in are rewritten in place to XML names.
        XmlRenderer r(path);
        ASSERT_TRUE(r.createFile());
        r.openSection(sec);
        r.addLine(pid, v482);
        r.addLine(sr, v48);
        r.addLineAttributes(units, hz);
        r.closeSection();
        EXPECT_EQ("", readFile(path));  // held in memory until the end
    }
    // The caller's variables now hold the converted names, while the value strings stay untouched.
    EXPECT_EQ("AudioStream", sec);
    EXPECT_EQ("SamplingRate", sr);
    EXPECT_EQ("48000", v48);  // values are left alone
    // Each line becomes an empty element with its value in a value attribute, line attributes
    // follow it, and nesting is indented four spaces per level.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<AudioStream>\n"
              "    <Pid value=\"482\" />\n"
              "    <SamplingRate value=\"48000\" Units=\"Hz\" />\n"
              "</AudioStream>\n",
              readFile(path));
    EXPECT_TRUE(xmllintAccepts(path));
}

TEST(ReportXml, EmptyReportHoldsOnlyTheDeclaration)
{
    TempDir dir;
    std::string path = dir.file("r.xml");
    {
        // An XML report with no sections still gets the declaration line when the renderer is
        // destroyed.
        XmlRenderer r(path);
        ASSERT_TRUE(r.createFile());
    }
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n", readFile(path));
}

TEST(ReportXml, AttributesGoOnTheLastChildAndReplace)
{
    TempDir dir;
    std::string path = dir.file("r.xml");
    {
        XmlRenderer r(path);
        ASSERT_TRUE(r.createFile());
        std::string top = "Top", inner = "Inner", line = "Line", v = "1", a = "Attr", av = "first", av2 = "second";
        r.openSection(top);
        r.openSection(inner);
        r.addLine(line, v);
        r.closeSection();
        // The closed section is the last child of Top now.
        r.addLineAttributes(a, av);
        // Reset in case the previous call rewrote the name in place; the second call with the same
        // attribute name replaces "first" with "second".
        a = "Attr";
        r.addLineAttributes(a, av2);
        std::string sa = "value", sv = "true";
        // Section attributes go on the section that is open, Top.
        r.addSectionAttributes(sa, sv);
        std::string quote = "Q", qv = "say \"hi\" & <go>";
        // Quotes, ampersand and angle brackets must survive the round trip, so the writer escapes
        // them; closeFile returns true with Top still open.
        r.addLine(quote, qv);
        EXPECT_TRUE(r.closeFile());
    }
    TiXmlDocument doc(path.c_str());
    ASSERT_TRUE(doc.LoadFile());
    TiXmlElement* top = doc.RootElement();
    ASSERT_TRUE(top);
    EXPECT_STREQ("true", top->Attribute("value"));
    TiXmlElement* inner = top->FirstChildElement("Inner");
    ASSERT_TRUE(inner);
    EXPECT_STREQ("second", inner->Attribute("Attr"));
    ASSERT_TRUE(inner->FirstChildElement("Line"));
    EXPECT_EQ(nullptr, inner->FirstChildElement("Line")->Attribute("Attr"));
    ASSERT_TRUE(top->FirstChildElement("Q"));
    EXPECT_STREQ("say \"hi\" & <go>", top->FirstChildElement("Q")->Attribute("value"));
    EXPECT_TRUE(xmllintAccepts(path));
}

TEST(ReportXml, CallsBeyondTheLimitsLeaveAValidFile)
{
    TempDir dir;
    std::string path = dir.file("r.xml");
    {
        // Every call below is out of order or has nothing to act on; the file must still end as
        // the declaration plus an empty Root, written by the destructor without closeFile.
        XmlRenderer r(path);
        std::string s = "S", n = "N", v = "V";
        r.openSection(s);  // before createFile: ignored
        ASSERT_TRUE(r.createFile());
        r.closeSection();  // nothing open
        r.addLineAttributes(n, v);  // only the declaration is there
        r.addSectionAttributes(n, v);
        s = "Root";
        r.openSection(s);
        // Root has no children, so there is no last child to take the attribute, and Root is
        // written as the self-closing "<Root />".
        r.addLineAttributes(n, v);  // section without children
        r.closeSection();
        r.closeSection();
    }
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root />\n", readFile(path));
    EXPECT_TRUE(xmllintAccepts(path));
}

TEST(ReportXml, UncreatableOrUnsavableFileGivesOneLine)
{
    std::string path = "/nonexistent_korbalt_dir/r.xml";
    std::string err = captureStderr([&] {
        XmlRenderer r(path);
        EXPECT_FALSE(r.createFile());
        std::string s = "S";
        r.openSection(s);
        EXPECT_FALSE(r.closeFile());
    });
    EXPECT_EQ(1, countLines(err)) << err;
    EXPECT_NE(std::string::npos, err.find(path)) << err;
    EXPECT_NE(std::string::npos, err.find(strerror(ENOENT))) << err;

    // Without /dev/full the save-failure half is skipped by returning, with no skip message.
    if (access("/dev/full", W_OK) != 0)
        return;
    err = captureStderr([&] {
        // Creating succeeds on /dev/full since nothing is written until closeFile; the save then
        // fails with ENOSPC, giving one stderr line and false.
        XmlRenderer r("/dev/full");
        EXPECT_TRUE(r.createFile());
        std::string s = "S", n = "N", v = "V";
        r.openSection(s);
        r.addLine(n, v);
        EXPECT_FALSE(r.closeFile());
    });
    EXPECT_EQ(1, countLines(err)) << err;
    EXPECT_NE(std::string::npos, err.find(strerror(ENOSPC))) << err;
}

// ---- stream report and transport stream report ----------------------------------

TEST(ReportGolden, TransportStreamRunText)
{
    TempDir dir;
    StreamReport* report = nullptr;
    // keep hands back the closed report so its counts can be read; the test deletes it afterwards.
    std::string text = runReport(dir.file("stream.ts"), RENDERER_TXT, tsRunMessages(), &report);
    expectGolden("report_messages_ts.txt", text);
    EXPECT_EQ(3, report->getErrorCount());
    EXPECT_EQ(2, report->getWarningCount());
    delete report;
}

TEST(ReportGolden, TransportStreamRunXml)
{
    TempDir dir;
    std::string path = dir.file("stream.ts");
    std::string xml = runReport(path, RENDERER_XML, tsRunMessages());
    expectGolden("report_messages_ts.xml", xml);
    EXPECT_TRUE(xmllintAccepts(path));

    // Parses back with the content in place.
    TiXmlDocument doc(path.c_str());
    ASSERT_TRUE(doc.LoadFile());
    // A TiXmlHandle tolerates a null element, so the chained FirstChild lookups below yield null
    // instead of crashing when a level is missing.
    TiXmlHandle root(doc.RootElement());
    ASSERT_TRUE(doc.RootElement());
    // The root is the "Summary" section that runReport opened first, with every other section
    // inside it.
    EXPECT_STREQ("Summary", doc.RootElement()->Value());
    TiXmlElement* total = root.FirstChild("MediaSummary").FirstChild("TotalErrors").ToElement();
    ASSERT_TRUE(total);
    EXPECT_STREQ("3", total->Attribute("value"));
    TiXmlElement* start = root.FirstChild("ReportSummary").FirstChild("ReportStartTime").ToElement();
    ASSERT_TRUE(start);
    // The start time's trailing newline is kept inside the attribute value.
    EXPECT_STREQ("Tue Dec  8 07:15:25 2026\n", start->Attribute("value"));
    // The closed-caption message of PID 256 is expected inside that PID's video stream section.
    TiXmlElement* cc = root.FirstChild("Media").FirstChild("VideoStream").FirstChild("ClosedCaptions").ToElement();
    ASSERT_TRUE(cc);
    EXPECT_STREQ("true", cc->Attribute("value"));
    int errors = 0;
    // The first Errors element directly under Media is walked; each continuity error in it is a
    // Pid element with Type and Packet attributes.
    for (TiXmlElement* e = root.FirstChild("Media").FirstChild("Errors").FirstChild("Pid").ToElement(); e;
         e = e->NextSiblingElement("Pid")) {
        ++errors;
        EXPECT_STREQ("Continuity Error", e->Attribute("Type"));
        EXPECT_TRUE(e->Attribute("Packet"));
    }
    EXPECT_EQ(3, errors);
}

TEST(ReportGolden, FlvRunTextAndXml)
{
    TempDir dir;
    // Both formats come from the same message shapes; runReport makes a fresh pool and report for
    // each.
    expectGolden("report_messages_flv.txt", runReport(dir.file("a.txt"), RENDERER_TXT, flvRunMessages()));
    std::string path = dir.file("a.xml");
    expectGolden("report_messages_flv.xml", runReport(path, RENDERER_XML, flvRunMessages()));
    EXPECT_TRUE(xmllintAccepts(path));
    TiXmlDocument doc(path.c_str());
    ASSERT_TRUE(doc.LoadFile());
    // The summaries sit beside the FLV sections, not inside the last one opened.
    std::vector<std::string> top;
    for (TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
        top.push_back(e->Value());
    EXPECT_EQ((std::vector<std::string>{"FLVHeader", "ReportSummary", "MediaSummary"}), top);
}

// The summaries of a text report to which nothing was added.
const std::string kNothingSummarised = "\n<<< Report Summary >>>\n>>> Report Summary <<<\n<<< Media Summary >>>"
                                       "\nTotalErrors:0\nTotalWarnings:0\n>>> Media Summary <<<";

// What processMessage does with each id: the text report of one message.
TEST(ReportRouting, EveryIdGoesWhereTheTableSays)
{
    // Ids 0, 6 and 7 go to the summary, 1 to 3 to the FLV sections, 4 to 61 except 57 plus 65 to
    // 67 to the transport stream report, and 57, 62 to 64 and 68 to 70 are dropped.
    enum Where { SUMMARY, FLV, TS, DROPPED };
    struct Row {
        int id;
        Where where;
    };
    std::vector<Row> rows;
    for (int id = 0; id <= 70; ++id) {
        Where w = DROPPED;
        if (id == 0 || id == 6 || id == 7)
            w = SUMMARY;
        else if (id >= 1 && id <= 3)
            w = FLV;
        else if ((id >= 4 && id <= 61 && id != 57) || (id >= 65 && id <= 67))
            w = TS;
        rows.push_back({id, w});
    }
    TempDir dir;
    for (const Row& row : rows) {
        // Each id gets its own file, pool and report, so no state carries from one row to the
        // next.
        std::string path = dir.file("r" + std::to_string(row.id));
        StreamMessagePool pool;
        StreamReport report(path, &pool, false, RENDERER_TXT);
        StreamMessage* msg = pairMsg(row.id, "Desc" + std::to_string(row.id), 300, {entry("Entry", "v")});
        // The row for id 6 uses a final duration message instead of the pair list.
        if (row.id == 6) {
            delete msg;
            msg = durationMsg(1, 2, 3, 1);
        }
        report.processMessage(msg, &report);
        report.closeReport();
        std::string text = readFile(path);
        SCOPED_TRACE("id " + std::to_string(row.id));
        switch (row.where) {
        case FLV:
            // For an FLV id the description becomes a heading and every list entry, the Pid too,
            // becomes a "---Name:value" heading; no closing lines for them are expected before the
            // summaries.
            EXPECT_EQ("\n<<< Desc" + std::to_string(row.id) + " >>>\n<<< ---Pid:300 >>>\n<<< ---Entry:v >>>" +
                          kNothingSummarised,
                      text);
            break;
        case DROPPED:
            EXPECT_EQ(kNothingSummarised, text);
            break;
        case SUMMARY:
            // A summary id adds a line to the Media Summary, so the text differs from the empty
            // summaries while no Media section appears.
            EXPECT_EQ(0u, text.find("\n<<< Report Summary >>>\n>>> Report Summary <<<\n<<< Media Summary >>>\n"));
            EXPECT_NE(kNothingSummarised, text);
            EXPECT_EQ(std::string::npos, text.find("<<< Media >>>"));
            break;
        case TS:
            EXPECT_NE(std::string::npos, text.find("<<< Media Summary >>>"));
            // Every message here is built as info, yet ids 60, 61 and 65 to 67 must count as
            // errors and 58, 59 as warnings: the counts follow the callback id.
            EXPECT_NE(std::string::npos, text.find(
                "TotalErrors:" + std::string(row.id == 60 || row.id == 61 || row.id >= 65 ? "1" : "0") +
                "\nTotalWarnings:" + std::string(row.id == 58 || row.id == 59 ? "1" : "0")));
            break;
        }
        EXPECT_EQ(row.id == 60 || row.id == 61 || (row.id >= 65 && row.id <= 67) ? 1 : 0, report.getErrorCount());
        EXPECT_EQ(row.id == 58 || row.id == 59 ? 1 : 0, report.getWarningCount());
    }
}

TEST(ReportRouting, MessagesOfUnknownTypeAreDeletedNotLeaked)
{
    TempDir dir;
    StreamMessagePool pool;
    StreamReport report(dir.file("r"), &pool, false, RENDERER_TXT);
    // The id is a continuity error, but type value 3 is none of the named types; the report must
    // drop the message without counting an error.
    StreamMessage* odd = pairMsg(CB_MPEG2TS_CONTINUITY_ERROR, "x", 5, {entry("Pid", "5")});
    odd->setMsgType((_MessageType)3);  // the one spare value the enumeration can hold
    report.processMessage(odd, &report);
    // Percent, status-alive and null messages are accepted and must leave nothing in the report.
    report.processMessage(percentMsg(37), &report);
    report.processMessage(bareMsg(CB_STATUS_ALIVE, "Status Alive"), &report);
    report.processMessage(nullptr, &report);
    EXPECT_EQ(0, report.getErrorCount());
    EXPECT_TRUE(report.closeReport());
    EXPECT_EQ(kNothingSummarised, readFile(dir.file("r")));
    // A message arriving after the report was written is freed too.
    report.processMessage(containerMsg("MPEG2 transport"), &report);
}

TEST(ReportSummaryLines, DurationFormatAndFinalFlag)
{
    struct Case {
        // Fields print zero-padded to two digits, hours may run wider (125), a flag of 0 means no
        // line and any nonzero flag, 2 included, counts as final.
        uint32_t h, m, s, final;
        const char* line;  // null: no line
    } cases[] = {
        {1, 5, 9, 1, "Asset Duration:01:05:09"},
        {125, 0, 0, 1, "Asset Duration:125:00:00"},
        {0, 0, 0, 1, "Asset Duration:00:00:00"},
        {10, 59, 10, 1, "Asset Duration:10:59:10"},
        {9, 9, 9, 2, "Asset Duration:09:09:09"},
        {1, 2, 3, 0, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string text = runReport(dir.file("d"), RENDERER_TXT,
                                     {durationMsg(c.h, c.m, c.s, c.final), streamTypeMsg(0, "PAT Table")});
        if (c.line)
            EXPECT_NE(std::string::npos, text.find("<<< Media Summary >>>\n" + std::string(c.line) + "\nTotalErrors:0"))
                << text;
        else
            EXPECT_NE(std::string::npos, text.find("<<< Media Summary >>>\nTotalErrors:0")) << text;
    }
    // Two final durations: two lines. A damaged duration payload: none.
    StreamMessage* shortDuration = durationMsg(1, 1, 1, 1);
    // Replaces the four-word payload with a two-word one; the expected text shows this
    // final-flagged message adds no line, while the final durations before and after it add one
    // each.
    shortDuration->setMsgData(new int32_t[2]{1, 1}, PAYLOAD_TYPE_4BYTE_ARRAY, 2);
    std::string text = runReport(dir.file("d2"), RENDERER_TXT,
                                 {durationMsg(0, 0, 1, 1), shortDuration, durationMsg(0, 0, 2, 1),
                                  streamTypeMsg(0, "PAT Table")});
    EXPECT_NE(std::string::npos,
              text.find("<<< Media Summary >>>\nAsset Duration:00:00:01\nAsset Duration:00:00:02\nTotalErrors:0"))
        << text;
}

TEST(ReportSummaryLines, ArrivalOrderNotIdOrder)
{
    TempDir dir;
    // Mux bitrate, duration and container arrive in this order and the summary keeps it, whatever
    // the order of their ids.
    std::string text = runReport(dir.file("o"), RENDERER_TXT,
                                 {muxMsg("1.00"), durationMsg(0, 1, 0, 1), containerMsg("MPEG2 transport"),
                                  streamTypeMsg(0, "PAT Table")});
    EXPECT_NE(std::string::npos, text.find("<<< Media Summary >>>\nMuxBitrate:1.00Units=\"bps\"\nAsset "
                                           "Duration:00:01:00\nMedia Container:MPEG2 transport\nTotalErrors:0"))
        << text;
}

TEST(ReportSummaryLines, WithoutTransportStreamMessagesTheSummariesAreStillWritten)
{
    TempDir dir;
    std::string text = runReport(dir.file("n"), RENDERER_TXT, {containerMsg("MPEG2 transport"), muxMsg("2.00")});
    // The whole text: the trailing newlines of the start and end times give the empty lines,
    // container and mux follow arrival order, and no Media section is written without transport
    // stream messages.
    EXPECT_EQ("\n<<< Summary >>>\n<<< Report Summary >>>\nFile Name:/data/stream.ts"
              "\nReportStartTime:Tue Dec  8 07:15:25 2026\n\nReportEndTime:Tue Dec  8 07:15:27 2026\n"
              "\nReportProcessTime:00:00:01.5\n>>> Report Summary <<<\n<<< Media Summary >>>"
              "\nMedia Container:MPEG2 transport\nMuxBitrate:2.00Units=\"bps\"\nTotalErrors:0\nTotalWarnings:0"
              "\n>>> Media Summary <<<",
              text);
    std::string path = dir.file("n.xml");
    runReport(path, RENDERER_XML, {containerMsg("MPEG2 transport")});
    TiXmlDocument doc(path.c_str());
    ASSERT_TRUE(doc.LoadFile());
    TiXmlHandle root(doc.RootElement());
    TiXmlElement* file = root.FirstChild("ReportSummary").FirstChild("FileName").ToElement();
    ASSERT_TRUE(file);
    EXPECT_STREQ("/data/stream.ts", file->Attribute("value"));
    TiXmlElement* container = root.FirstChild("MediaSummary").FirstChild("MediaContainer").ToElement();
    ASSERT_TRUE(container);
    EXPECT_STREQ("MPEG2 transport", container->Attribute("value"));
    // The XML version likewise has no Media element.
    EXPECT_FALSE(root.FirstChild("Media").ToElement());
}

TEST(ReportTs, StreamSectionsVideoFirstLowestPidFirstOncePerPid)
{
    TempDir dir;
    // The expected text: only the Video and Audio PIDs get stream sections, video first and lower
    // PID first (256 before 512), the Data PID and its description appear nowhere, a repeated
    // stream-type message adds a second Pid line to the same section, and an empty PAT Table
    // section is still written under System Information.
    std::string text = runReport(
        dir.file("s"), RENDERER_TXT,
        {streamTypeMsg(0x300, "Audio"), streamTypeMsg(0x200, "Video"), streamTypeMsg(0x100, "Video"),
         streamTypeMsg(0x100, "Video"),  // a second stream-type message of one PID
         streamTypeMsg(0x50, "Data"), valueMsg(CB_MPEG2TS_STREAM_DESC, "Stream Desc", 0x50, "Stream Desc", "data"),
         packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 0x100, 9, "e1"),
         packetMsg(CB_MPEG2TS_PCR_ROLL_OVER, 0x100, 8, "w1"),
         valueMsg(CB_MPEG2TS_FRAME_RATE, "Frame Rate", 0x100, "Frame Rate", "25")});
    size_t media = text.find("<<< Media >>>");
    ASSERT_NE(std::string::npos, media);
    // Inside a stream section warnings come before errors, while at the end of Media the Errors
    // list precedes the Warnings list; hex PIDs print in decimal (0x100 is 256).
    std::string expected =
        "<<< Media >>>\n<<< System Information >>>\n<<< PAT Table >>>\n>>> PAT Table <<<\n>>> System Information <<<"
        "\n<<< Video Stream >>>\nPid:256\nPid:256\nFrame Rate:25"
        "\n<<< Warnings >>>\nPid:256Packet=\"8\"Type=\"PCR Rollover\"Description=\"w1\"\n>>> Warnings <<<"
        "\n<<< Errors >>>\nPid:256Packet=\"9\"Type=\"Continuity Error\"Description=\"e1\"\n>>> Errors <<<"
        "\n>>> Video Stream <<<"
        "\n<<< Video Stream >>>\nPid:512\n>>> Video Stream <<<"
        "\n<<< Audio Stream >>>\nPid:768\n>>> Audio Stream <<<"
        "\n<<< Errors >>>\nPid:256Packet=\"9\"Type=\"Continuity Error\"Description=\"e1\"\n>>> Errors <<<"
        "\n<<< Warnings >>>\nPid:256Packet=\"8\"Type=\"PCR Rollover\"Description=\"w1\"\n>>> Warnings <<<"
        "\n>>> Media <<<";
    EXPECT_EQ(expected, text.substr(media)) << text;
}

// Past the listing limit only counts grow: each list ends with one "Not Listed" line,
// a stream section lists what of its PID was listed, and the PAT section still shows
// the first error of PID 0 though it came after the limit. Compact records and
// messages kept whole (texts that do not read back) share the limit.
TEST(ReportTs, ListingStopsAtTheLimitAndCountsTheRest)
{
    // The listing limit is static, so the guard sets 3 and puts 0 back in its destructor, which
    // runs even when an assertion ends the test early; the other tests run with 0.
    struct LimitGuard {
        LimitGuard() { Mpeg2TsReport::setListedIssueLimit(3); }
        ~LimitGuard() { Mpeg2TsReport::setListedIssueLimit(0); }
    } guard;
    auto cc = [](int pid, unsigned long long packet, int from) {
        // The new counter is from+2 modulo 16, so cc(256, 10, 14) reads "Old counter is 14 New
        // Counter is 0"; texts of this form are the ones that read back into compact records.
        std::string text =
            "Old counter is " + std::to_string(from) + " New Counter is " + std::to_string((from + 2) % 16);
        return packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, pid, packet, text);
    };
    for (RendererType type : {RENDERER_TXT, RENDERER_XML}) {
        TempDir dir;
        StreamReport* report = nullptr;
        // Errors: PID 256 at packets 10, 11, 12, 13 and 15, PID 0 at 14, six in all, plus one
        // warning. With limit 3 the full list shows 10, 11, 12 and Not Listed:3 (13, 14, 15); the
        // video section shows 10, 11, 12 and Not Listed:2 (13, 15).
        std::string text = runReport(
            dir.file("l"), type,
            {patMsg(7, {{1, 256}}), streamTypeMsg(256, "Video"), cc(256, 10, 14), cc(256, 11, 0),
             packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 256, 12, "kept whole"), cc(256, 13, 4), cc(0, 14, 5),
             packetMsg(CB_MPEG2TS_RESERVED_BITS_ERROR, 256, 15,
                       "The 5 reserved bits after the seamless_splice_flag have the value '0x1e'"),
             packetMsg(CB_MPEG2TS_PCR_ROLL_OVER, 256, 16, "pcr rollover detected")},
            &report);
        EXPECT_EQ(6, report->getErrorCount());
        EXPECT_EQ(1, report->getWarningCount());
        delete report;
        if (type == RENDERER_TXT) {
            const std::string first =
                "\nPid:256Packet=\"10\"Type=\"Continuity Error\"Description=\"Old counter is 14 New Counter is 0\""
                "\nPid:256Packet=\"11\"Type=\"Continuity Error\"Description=\"Old counter is 0 New Counter is 2\""
                "\nPid:256Packet=\"12\"Type=\"Continuity Error\"Description=\"kept whole\"";
            // The PAT section lists the error of PID 0 at packet 14 though the full list had
            // already reached its limit.
            EXPECT_NE(std::string::npos,
                      text.find("\n<<< Errors >>>\nPid:0Packet=\"14\"Type=\"Continuity Error\"Description=\"Old "
                                "counter is 5 New Counter is 7\"\n>>> Errors <<<\n>>> PAT Table <<<"))
                << text;
            EXPECT_NE(std::string::npos, text.find("\n<<< Errors >>>" + first + "\nNot Listed:2\n>>> Errors <<<"
                                                   "\n>>> Video Stream <<<"))
                << text;
            EXPECT_NE(std::string::npos,
                      text.find("\n<<< Errors >>>" + first + "\nNot Listed:3\n>>> Errors <<<\n<<< Warnings >>>"
                                "\nPid:256Packet=\"16\"Type=\"PCR Rollover\"Description=\"pcr rollover detected\""
                                "\n>>> Warnings <<<\n>>> Media <<<"))
                << text;
            EXPECT_NE(std::string::npos, text.find("\nTotalErrors:6\nTotalWarnings:1\n"));
        } else {
            TiXmlDocument doc;
            // The XML is parsed from the returned text; the Pid count and the NotListed values
            // mirror the text branch.
            doc.Parse(text.c_str());
            ASSERT_FALSE(doc.Error()) << text;
            const TiXmlElement* media = doc.RootElement()->FirstChildElement("Media");
            ASSERT_TRUE(media != nullptr);
            const TiXmlElement* errors = media->FirstChildElement("Errors");
            ASSERT_TRUE(errors != nullptr) << text;
            int lines = 0;
            for (const TiXmlElement* e = errors->FirstChildElement("Pid"); e; e = e->NextSiblingElement("Pid"))
                ++lines;
            EXPECT_EQ(3, lines);
            ASSERT_TRUE(errors->FirstChildElement("NotListed") != nullptr) << text;
            EXPECT_STREQ("3", errors->FirstChildElement("NotListed")->Attribute("value"));
            const TiXmlElement* video = media->FirstChildElement("VideoStream");
            ASSERT_TRUE(video && video->FirstChildElement("Errors") &&
                        video->FirstChildElement("Errors")->FirstChildElement("NotListed"))
                << text;
            EXPECT_STREQ("2", video->FirstChildElement("Errors")->FirstChildElement("NotListed")->Attribute("value"));
        }
    }
}

// A full list makes the callbacks only count; what they counted reaches TotalErrors
// and the "Not Listed" lines when the report is written.
TEST(ReportTs, EventsOnlyCountedAfterTheLimitStillCount)
{
    // The limit is 2 here.
    struct LimitGuard {
        LimitGuard() { Mpeg2TsReport::setListedIssueLimit(2); }
        ~LimitGuard() { Mpeg2TsReport::setListedIssueLimit(0); }
    } guard;
    TempDir dir;
    StreamMessagePool pool;
    StreamReport report(dir.file("c"), &pool, false, RENDERER_TXT);
    report.addToReport("Summary");
    report.processMessage(streamTypeMsg(256, "Video"), &report);
    // Each event goes through the continuity callback itself and the pool is drained after every
    // call, so each message is filed before the next event decides whether to send a message or
    // only count.
    auto fire = [&](int pid, int count) {
        for (int i = 0; i < count; ++i) {
            char text[64];
            snprintf(text, sizeof(text), "Old counter is %d New Counter is %d", i % 16, (i + 2) % 16);
            // Aggregate of pid, description text and packet index i; the text buffer lives only
            // for this iteration.
            PacketEventInfo info{pid, text, (uint64_t)i};
            Mpeg2TsCallbacks::mpeg2TsContinuityError(&info, &pool);
            while (StreamMessage* m = pool.getUnprocessedMsg())
                report.processMessage(m, &report);
        }
    };
    fire(256, 5);
    // Of five events on PID 256, two came as messages and three were only counted in the pool.
    EXPECT_EQ(3u, pool.countedOfPid(MSG_TYPE_ERROR, 256));
    fire(300, 2);  // the first of PID 300 comes as a message, the second is counted
    EXPECT_EQ(1u, pool.countedOfPid(MSG_TYPE_ERROR, 300));
    ASSERT_TRUE(report.closeReport());
    // Seven errors: five on PID 256 and two on PID 300. The video section lists two of its five,
    // Not Listed:3; the full list shows two of seven, Not Listed:5.
    EXPECT_EQ(7, report.getErrorCount());
    std::string text = readFile(dir.file("c"));
    EXPECT_NE(std::string::npos, text.find("\nTotalErrors:7\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nNot Listed:3\n>>> Errors <<<\n>>> Video Stream <<<")) << text;
    EXPECT_NE(std::string::npos, text.find("\nNot Listed:5\n>>> Errors <<<\n>>> Media <<<")) << text;
}

TEST(ReportTs, PatErrorsShowTheFirstAndTheErrorsSectionAll)
{
    TempDir dir;
    std::string text = runReport(dir.file("p"), RENDERER_TXT,
                                 {patMsg(7, {{1, 256}, {2, 512}}),
                                  packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 0, 100, "a"),
                                  packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 0, 200, "b"),
                                  packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 0, 300, "c"),
                                  unitsMsg(CB_MPEG2TS_TRANSP_BITRATE, "TransportBitrate", 0, "TransportBitrate",
                                           "1.00", "bps"),
                                  unitsMsg(CB_MPEG2TS_TRANSP_BITRATE, "TransportBitrate", 0, "TransportBitrate",
                                           "2.00", "bps")});
    // The PAT section shows only the first transport bitrate, placed before the table entries, the
    // programs in the order patMsg built, and only the first error of PID 0, packet 100.
    EXPECT_NE(std::string::npos,
              text.find("\n<<< PAT Table >>>\nTransportBitrate:1.00Units=\"bps\"\nPid:0\nTransport Stream Id:7"
                        "\nProgram PID:512\nProgram Number:2\nProgram PID:256\nProgram Number:1"
                        "\n<<< Errors >>>\nPid:0Packet=\"100\"Type=\"Continuity Error\"Description=\"a\""
                        "\n>>> Errors <<<\n>>> PAT Table <<<"))
        << text;
    // The full Errors list after System Information has all three errors of PID 0 in arrival
    // order.
    EXPECT_NE(std::string::npos,
              text.find("\n>>> System Information <<<\n<<< Errors >>>"
                        "\nPid:0Packet=\"100\"Type=\"Continuity Error\"Description=\"a\""
                        "\nPid:0Packet=\"200\"Type=\"Continuity Error\"Description=\"b\""
                        "\nPid:0Packet=\"300\"Type=\"Continuity Error\"Description=\"c\""
                        "\n>>> Errors <<<\n>>> Media <<<"))
        << text;
    EXPECT_NE(std::string::npos, text.find("TotalErrors:3\nTotalWarnings:0"));
    EXPECT_EQ(std::string::npos, text.find("<<< Warnings >>>"));
    // The second bitrate of PID 0 is printed nowhere.
    EXPECT_EQ(std::string::npos, text.find("TransportBitrate:2.00"));
}

TEST(ReportTs, DamagedListsKeepSectionsBalanced)
{
    TempDir dir;
    // A PMT list with an End too many, then a Start left open; an odd-length
    // list; a message without "Pid"; a "Pid" that is not a number; a message
    // that carries no list at all.
    std::vector<callbackMappedValue> pmt = {entry("Pid", "4096"), entry("Stream End", ""),
                                            entry("Elements Start", "Elements"), entry("Stream Start", "Stream"),
                                            entry("Pid", "256")};
    // Three items: the last Pid has no entry after it and is expected to be ignored, while Frame
    // Rate lands in PID 256's video section.
    MappedValueList odd;
    odd.push_back(callbackMappedValue("Pid", "256"));
    odd.push_back(callbackMappedValue("Frame Rate", "25"));
    odd.push_back(callbackMappedValue("Pid", "256"));
    MappedValueList noPid;
    noPid.push_back(callbackMappedValue("Name", "v"));
    MappedValueList badPid;
    // A Pid that does not read fully as a number; though sent as an error, the message must add no
    // error, so TotalErrors stays 0.
    badPid.push_back(callbackMappedValue("Pid", "12abc"));
    badPid.push_back(callbackMappedValue("Name", "v"));
    std::string text = runReport(dir.file("x"), RENDERER_TXT,
                                 {pairMsg(CB_MPEG2TS_PMT, "PMT Table", 4096, pmt), streamTypeMsg(256, "Video"),
                                  listMsg(CB_MPEG2TS_FRAME_RATE, "Frame Rate", MSG_TYPE_INFO, odd),
                                  listMsg(CB_MPEG2TS_FRAME_RATE, "x", MSG_TYPE_INFO, noPid),
                                  listMsg(CB_MPEG2TS_FRAME_RATE, "x", MSG_TYPE_ERROR, badPid),
                                  bareMsg(CB_MPEG2TS_CC, "Closed Captions")});
    EXPECT_NE(std::string::npos,
              text.find("\n<<< PMT Table >>>\nPid:4096\n<<< Elements >>>\n<<< Stream >>>\nPid:256\n>>> Stream <<<"
                        "\n>>> Elements <<<\n>>> PMT Table <<<"))
        << text;
    EXPECT_NE(std::string::npos, text.find("\n<<< Video Stream >>>\nPid:256\nFrame Rate:25\n>>> Video Stream <<<"))
        << text;
    // Headings contain "<<< " and closing lines ">>> "; the other markers end a line or run into
    // attributes, so they never match with the trailing space.
    EXPECT_EQ(countOf(text, "<<< "), countOf(text, ">>> ") + 1);  // all but the driver's Summary closed
    EXPECT_NE(std::string::npos, text.find("TotalErrors:0"));
}

TEST(ReportTs, ClosedCaptionsSectionInBothFormats)
{
    TempDir dir;
    std::string text = runReport(dir.file("cc"), RENDERER_TXT,
                                 {streamTypeMsg(481, "Video"), ccMsg(481, true, false, false, true)});
    // The ClosedCaptions heading carries value="true" and the four flags follow as lines inside
    // the video section of PID 481.
    EXPECT_NE(std::string::npos, text.find("\n<<< Video Stream >>>\nPid:481\n<<< ClosedCaptions >>>value=\"true\""
                                           "\nAtscEia608:true\nAtscEia708:false\nScte20:false\nScte21:true"
                                           "\n>>> ClosedCaptions <<<\n>>> Video Stream <<<"))
        << text;
    std::string path = dir.file("cc.xml");
    runReport(path, RENDERER_XML, {streamTypeMsg(481, "Video"), ccMsg(481, false, false, false, false)});
    TiXmlDocument doc(path.c_str());
    ASSERT_TRUE(doc.LoadFile());
    // With all flags false, the element's value and each of its four children must be "false".
    TiXmlHandle video = TiXmlHandle(doc.RootElement()).FirstChild("Media").FirstChild("VideoStream");
    TiXmlElement* cc = video.FirstChild("ClosedCaptions").ToElement();
    ASSERT_TRUE(cc);
    EXPECT_STREQ("false", cc->Attribute("value"));
    int lines = 0;
    for (TiXmlElement* e = cc->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ++lines;
        EXPECT_STREQ("false", e->Attribute("value"));
    }
    EXPECT_EQ(4, lines);
}

TEST(ReportTs, MessagesWithoutPidAreDroppedAndCopiesSurviveTheOriginal)
{
    // Mpeg2TsReport is used alone here; addMessage drops a list without "Pid" and a message
    // without a list, so the info list stays empty, and type value 3 has no list at all.
    Mpeg2TsReport ts;
    MappedValueList noPid;
    noPid.push_back(callbackMappedValue("Name", "v"));
    ts.addMessage(listMsg(CB_MPEG2TS_FRAME_RATE, "x", MSG_TYPE_INFO, noPid));
    ts.addMessage(bareMsg(CB_MPEG2TS_FRAME_RATE, "no list"));
    EXPECT_TRUE(ts.getMsgList(MSG_TYPE_INFO)->empty());
    EXPECT_EQ(nullptr, ts.getMsgList((_MessageType)3));

    ts.addMessage(packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 33, 5, "t"));
    // Errors are kept as records, printed in the stream section and in Errors.
    EXPECT_EQ(nullptr, ts.getMsgList(MSG_TYPE_ERROR));
    // The stream type arrives after the error, yet at print time the error must still appear in
    // PID 33's section.
    ts.addMessage(streamTypeMsg(33, "Audio"));
    TempDir dir;
    std::string path = dir.file("t");
    {
        TxtRenderer r(path);
        r.createFile();
        // printReportToFile writes through the renderer; createFile's result is not checked, and
        // the renderer's destructor ends the file before it is read.
        ts.printReportToFile(&r);
    }
    std::string text = readFile(path);
    // Two copies of the same error line: one in PID 33's audio section, one in the Errors list.
    EXPECT_EQ(2, countOf(text, "Pid:33Packet=\"5\"Type=\"Continuity Error\"Description=\"t\"")) << text;
}

TEST(ReportTs, FindElementByNameComparesWholeNames)
{
    Mpeg2TsReport ts;
    MappedValueList list;
    list.push_back(callbackMappedValue("Pi", "1"));
    list.push_back(callbackMappedValue("Pid ", "2"));
    list.push_back(callbackMappedValue("Pid", "3"));
    list.push_back(callbackMappedValue("Pid", "4"));
    // Neither "Pi" nor "Pid " matches, and of the two exact "Pid" entries the first, value "3", is
    // returned; a name not in the list gives list.end().
    auto it = ts.findElementbyName("Pid", &list);
    ASSERT_NE(list.end(), it);
    EXPECT_EQ("3", it->m_sValue);
    EXPECT_EQ(list.end(), ts.findElementbyName("Stream Type", &list));
}

// ---- report file naming and failures -------------------------------------------

TEST(ReportFile, NeverOverwritesTheInput)
{
    TempDir dir;
    std::string input = dir.file("x.ts");
    writeFile(input, "G input bytes");
    // Report and input are the same path, so the extension of the renderer type is appended.
    EXPECT_EQ(input + ".txt", StreamReport::reportNameAvoidingInput(input, input.c_str(), RENDERER_TXT));
    EXPECT_EQ(input + ".xml", StreamReport::reportNameAvoidingInput(input, input.c_str(), RENDERER_XML));
    // Another spelling of the same file.
    std::string other = dir.path() + "/./x.ts";
    // The "/./" spelling is a different string for the same file, and the expected result shows it
    // is caught, so file identity is compared, not text.
    EXPECT_EQ(other + ".txt", StreamReport::reportNameAvoidingInput(other, input.c_str(), RENDERER_TXT));
    // A hard link named like the first way out is the input too.
    ASSERT_EQ(0, link(input.c_str(), (input + ".txt").c_str()));
    // After the link, input.txt is the input as well, so the name grows once more to
    // input.txt.txt: the appended name is checked again.
    EXPECT_EQ(input + ".txt.txt", StreamReport::reportNameAvoidingInput(input, input.c_str(), RENDERER_TXT));
    // Different files, a report that does not exist yet, no input: unchanged.
    std::string report = dir.file("r");
    // A report path that is not the input comes back unchanged whether or not a file is there, and
    // a null input path turns the check off.
    EXPECT_EQ(report, StreamReport::reportNameAvoidingInput(report, input.c_str(), RENDERER_TXT));
    writeFile(report, "old report");
    EXPECT_EQ(report, StreamReport::reportNameAvoidingInput(report, input.c_str(), RENDERER_TXT));
    EXPECT_EQ(input, StreamReport::reportNameAvoidingInput(input, nullptr, RENDERER_TXT));

    for (RendererType type : {RENDERER_TXT, RENDERER_XML}) {
        StreamMessagePool pool;
        std::string name = dir.file("y.ts");
        writeFile(name, "G input bytes");
        {
            // The fifth argument names the input; the report name is adjusted at construction, and
            // after closing the input bytes must be unchanged and the report non-empty.
            StreamReport r(name, &pool, false, type, name.c_str());
            EXPECT_EQ(name + (type == RENDERER_XML ? ".xml" : ".txt"), r.getReportFileName());
            r.addToReport("Summary");
            r.processMessage(streamTypeMsg(0, "PAT Table"), &r);
            EXPECT_TRUE(r.closeReport());
        }
        EXPECT_EQ("G input bytes", readFile(name));
        EXPECT_NE("", readFile(name + (type == RENDERER_XML ? ".xml" : ".txt")));
    }
}

TEST(ReportFile, FailureIsOneStderrLineAndAFalseResult)
{
    for (RendererType type : {RENDERER_TXT, RENDERER_XML}) {
        std::string path = "/nonexistent_korbalt_dir/report";
        // Both start true so the test can see that the lambda set them to false.
        bool ok = true, closed = true;
        std::string err = captureStderr([&] {
            StreamMessagePool pool;
            StreamReport r(path, &pool, false, type);
            ok = r.isReportOk();
            r.addToReport("Summary");
            r.processMessage(streamTypeMsg(0, "PAT Table"), &r);
            closed = r.closeReport();
            EXPECT_FALSE(r.closeReport());  // the same answer again
        });
        EXPECT_FALSE(ok);
        EXPECT_FALSE(closed);
        EXPECT_EQ(1, countLines(err)) << err;
        EXPECT_NE(std::string::npos, err.find(path)) << err;
    }
    // Unknown renderer type: no renderer, a line, and a failed report.
    std::string err = captureStderr([&] {
        StreamMessagePool pool;
        // Renderer type value 5 matches no renderer; construction gives one stderr line and the
        // later steps fail without adding more.
        StreamReport r("/tmp/never_written", &pool, false, (RendererType)5);
        EXPECT_FALSE(r.isReportOk());
        r.addToReport("Summary");
        EXPECT_FALSE(r.closeReport());
    });
    EXPECT_EQ(1, countLines(err)) << err;
}

TEST(ReportThread, ThreadedReportDrainsThePoolBeforeItEnds)
{
    TempDir dir;
    std::string path = dir.file("t");
    StreamMessagePool pool;
    {
        // Third argument true: the report drains the pool itself while this test fills it, and
        // closeReport must take every queued message before writing.
        StreamReport report(path, &pool, true, RENDERER_TXT);
        report.addToReport("Summary");
        for (int i = 0; i < 200; ++i)
            pool.setUnprocessedMsg(packetMsg(CB_MPEG2TS_CONTINUITY_ERROR, 17, (unsigned)i, "c"));
        pool.setUnprocessedMsg(streamTypeMsg(17, "Audio"));
        pool.setUnprocessedMsg(percentMsg(50));
        EXPECT_TRUE(report.closeReport());
        EXPECT_EQ(200, report.getErrorCount());
        EXPECT_EQ(nullptr, pool.getUnprocessedMsg());
    }
    std::string text = readFile(path);
    EXPECT_NE(std::string::npos, text.find("TotalErrors:200"));
    // Each error is printed twice, once in the stream section and once in the Errors list.
    EXPECT_EQ(400, countOf(text, "Type=\"Continuity Error\""));  // stream section and Errors section
}

TEST(ReportThread, SummaryAdditionsMayRunWhileMessagesAreFiled)
{
    TempDir dir;
    std::string path = dir.file("c");
    StreamMessagePool pool;
    // A non-threaded report; a second thread files 2000 warnings through processMessage while this
    // thread adds 2000 summary lines, so both paths must be able to run at once.
    StreamReport report(path, &pool, false, RENDERER_TXT);
    report.addToReport("Summary");
    pthread_t t;
    ASSERT_EQ(0, pthread_create(
                     &t, nullptr,
                     [](void* arg) -> void* {
                         StreamReport* r = static_cast<StreamReport*>(arg);
                         for (int i = 0; i < 2000; ++i)
                             r->processMessage(packetMsg(CB_MPEG2TS_PCR_ROLL_OVER, 1, (unsigned)i, "w"), r);
                         return nullptr;
                     },
                     &report));
    for (int i = 0; i < 2000; ++i)
        report.addToReportSummary("Line", std::to_string(i));
    pthread_join(t, nullptr);
    EXPECT_TRUE(report.closeReport());
    std::string text = readFile(path);
    EXPECT_EQ(2000, countOf(text, "\nLine:"));
    EXPECT_NE(std::string::npos, text.find("TotalWarnings:2000"));
}

// ---- whole runs of korbalt ------------------------------------------------------

namespace {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed or not run
    std::string out;
    std::string err;
};

// Runs korbalt with the words given, in directory cwd, killed after timeoutSec.
RunResult runKorbalt(const std::vector<std::string>& words, const std::string& cwd, int timeoutSec = 120)
{
    // Forks; the child changes into cwd, sends stdout and stderr to files there and execs the
    // program binary. Exit code 126 marks a setup failure before exec, 127 a failed exec.
    RunResult result;
    std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
    pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr))
            _exit(126);
        // execv wants non-const char*, so argv points into mutable copies of the words, which live
        // until exec replaces the process.
        std::vector<char*> argv;
        std::string program = KORBALT_BINARY;
        argv.push_back(&program[0]);
        std::vector<std::string> copy = words;
        for (std::string& w : copy)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // Polls every 20 ms without blocking; only the sleeps are counted, so the real limit is
    // somewhat longer than timeoutSec.
    for (int waited = 0;; waited += 20) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (waited >= timeoutSec * 1000) {
            // On timeout the child is killed and reaped so no zombie remains; the result keeps
            // status -1 and empty output.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "korbalt did not end within " << timeoutSec << " s";
            return result;
        }
        usleep(20 * 1000);
    }
    // A child ended by a signal leaves status at -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// Blanks the values that differ from run to run: times, in text and XML.
std::string maskRunValues(std::string report)
{
    // Only the first occurrence of each name is masked. The text form "\nReportEndTime:<time>\n"
    // becomes "\nReportEndTime:*\n" and the XML form value="<time>" becomes value="*"; a text
    // value ends at its first newline, so the start time's own newline survives as the empty line.
    for (const char* name : {"ReportStartTime", "ReportEndTime", "ReportProcessTime"}) {
        std::string text = std::string("\n") + name + ":";
        size_t p = report.find(text);
        if (p != std::string::npos) {
            size_t from = p + text.size();
            size_t to = report.find('\n', from);
            report.replace(from, (to == std::string::npos ? report.size() : to) - from, "*");
        }
        std::string xml = std::string("<") + name + " value=\"";
        p = report.find(xml);
        if (p != std::string::npos) {
            size_t from = p + xml.size();
            size_t to = report.find('"', from);
            if (to != std::string::npos)
                report.replace(from, to - from, "*");
        }
    }
    return report;
}

std::string copyFixture(const std::string& name, const TempDir& dir)
{
    // Copies a fixture under its own name into dir and returns its bytes for comparing or
    // damaging.
    std::string data = readFile(testsupport::fixture(name));
    writeFile(dir.file(name), data);
    return data;
}

// The report of one run on a fixture copied into dir (as "-f name" from dir).
std::string reportOfRun(const TempDir& dir, const std::string& fixture, bool xml, RunResult* run = nullptr)
{
    // For text the words are -report_dst out/ -report_name report_txt -f <fixture>; XML adds -r
    // xml in front and uses report_xml.
    std::vector<std::string> words;
    if (xml) {
        words.push_back("-r");
        words.push_back("xml");
    }
    std::string name = xml ? "report_xml" : "report_txt";
    for (const char* w : {"-report_dst", "out/", "-report_name"})
        words.push_back(w);
    words.push_back(name);
    words.push_back("-f");
    words.push_back(fixture);
    // The out directory must exist before the run; an existing one is fine.
    mkdir(dir.file("out").c_str(), 0755);
    RunResult r = runKorbalt(words, dir.path());
    // A nonzero status fails the test, but the report is still read and returned.
    EXPECT_EQ(0, r.status) << r.err;
    if (run)
        *run = r;
    return readFile(dir.file("out/" + name));
}

// Header fields of one 188-byte packet, as packetAt reads them.
struct Packet188 {
    int pid;
    int afc;
    int cc;
};

Packet188 packetAt(const std::string& ts, size_t index)
{
    // The stream is read as back-to-back 188-byte packets from offset 0; no sync byte is checked.
    const unsigned char* p = (const unsigned char*)ts.data() + index * 188;
    // Transport header fields of the standard: the PID is the low 5 bits of byte 1 and all of byte
    // 2 (bytes 0x41 0x00 give 0x100, 256), adaptation_field_control is bits 5 and 4 of byte 3, and
    // the continuity counter its low 4 bits.
    return {((p[1] & 0x1F) << 8) | p[2], (p[3] >> 4) & 0x03, p[3] & 0x0F};
}

// One continuity error as the report should list it: packet is the index in the damaged stream,
// and the two counters are those the Description text names.
struct ExpectedError {
    int pid;
    unsigned long long packet;
    int oldCounter;
    int newCounter;
};

// The continuity check of the engine, on the PIDs given.
std::vector<ExpectedError> continuityErrors(const std::string& ts, const std::vector<int>& pids)
{
    // The first packet of a PID only seeds its counter. With adaptation_field_control 0 or 2 there
    // is no payload and the counter must repeat; otherwise it must be the previous plus 1 modulo
    // 16. Example: previous 15, control 1, counter 2 expects 16 % 16 = 0, so {pid, i, 15, 2} is
    // recorded.
    std::vector<ExpectedError> errors;
    std::map<int, int> last;
    // Whole packets only; any trailing partial packet is ignored.
    for (size_t i = 0; i < ts.size() / 188; ++i) {
        Packet188 p = packetAt(ts, i);
        if (std::find(pids.begin(), pids.end(), p.pid) == pids.end())
            continue;
        auto it = last.find(p.pid);
        if (it != last.end()) {
            int expected = (p.afc == 0 || p.afc == 2) ? it->second : it->second + 1;
            if (expected % 16 != p.cc)
                errors.push_back({p.pid, i, it->second, p.cc});
        }
        // The counter read is stored even after a mismatch, so one lost packet gives one error,
        // not a run of them.
        last[p.pid] = p.cc;
    }
    return errors;
}

}  // namespace

TEST(ReportRun, GoldenReportOfOneFixtureInBothFormats)
{
    const std::string fixture = "h264_baseline_360_aac.ts";
    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "txt");
        TempDir dir;
        copyFixture(fixture, dir);
        std::string report = reportOfRun(dir, fixture, xml);
        ASSERT_FALSE(report.empty());
        // The run-dependent times are masked before comparing with the golden file.
        expectGolden(xml ? "run_h264_baseline_360_aac.xml" : "run_h264_baseline_360_aac.txt",
                     maskRunValues(report));
        if (xml) {
            EXPECT_TRUE(xmllintAccepts(dir.file("out/report_xml")));
            TiXmlDocument doc(dir.file("out/report_xml").c_str());
            EXPECT_TRUE(doc.LoadFile());
        }
    }
}

TEST(ReportRun, RemovedPacketsAreCountedAndListedWithPidAndPacket)
{
    const std::string fixture = "mpeg2_576_16x9_ac3.ts";
    TempDir dir;
    std::string clean = copyFixture(fixture, dir);
    ASSERT_EQ(0u, clean.size() % 188);
    size_t packets = clean.size() / 188;

    // The clean stream has no errors.
    std::string cleanReport = reportOfRun(dir, fixture, false);
    // The undamaged fixture must give zero errors, or the expected count below would be off.
    ASSERT_NE(std::string::npos, cleanReport.find("\nTotalErrors:0\n")) << cleanReport;

    // The two busiest PIDs are the video and the audio stream.
    std::map<int, size_t> perPid;
    for (size_t i = 0; i < packets; ++i)
        ++perPid[packetAt(clean, i).pid];
    // 0x1FFF is the null-packet PID of the standard: padding, not a stream.
    perPid.erase(0x1FFF);
    std::vector<std::pair<size_t, int>> busiest;
    for (auto& pc : perPid)
        busiest.push_back({pc.second, pc.first});
    // Reverse iterators sort descending by packet count, ties going to the higher PID.
    std::sort(busiest.rbegin(), busiest.rend());
    ASSERT_GE(busiest.size(), 2u);
    std::vector<int> streamPids = {busiest[0].second, busiest[1].second};

    // Drop packets with payload of those PIDs at spread positions, each far
    // from the others.
    std::vector<size_t> drop;
    // Five positions as fractions of the stream, alternating between the two PIDs: k=0 takes the
    // busiest, k=1 the second, and so on.
    const double at[] = {0.25, 0.35, 0.5, 0.62, 0.8};
    for (size_t k = 0; k < sizeof at / sizeof at[0]; ++k) {
        int pid = streamPids[k % 2];
        for (size_t i = (size_t)(at[k] * packets); i < packets; ++i) {
            Packet188 p = packetAt(clean, i);
            // Only a packet with payload (control 1 or 3) advances the counter, so removing one
            // breaks continuity, while a payload-less packet would go unnoticed.
            if (p.pid == pid && (p.afc == 1 || p.afc == 3)) {
                drop.push_back(i);
                break;
            }
        }
    }
    ASSERT_EQ(5u, drop.size());
    std::string damaged;
    for (size_t i = 0; i < packets; ++i)
        if (std::find(drop.begin(), drop.end(), i) == drop.end())
            damaged.append(clean, i * 188, 188);
    // The model runs on the damaged stream, so packet indices count packets after the removal, as
    // the report's do.
    std::vector<ExpectedError> expected = continuityErrors(damaged, streamPids);
    // The model must see one error per dropped packet before the report is judged against it.
    ASSERT_EQ(drop.size(), expected.size());
    writeFile(dir.file(fixture), damaged);

    for (bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "txt");
        std::string report = reportOfRun(dir, fixture, xml);
        ASSERT_FALSE(report.empty());
        std::vector<ExpectedError> listed;
        std::string totalErrors;
        if (!xml) {
            size_t total = report.find("\nTotalErrors:");
            ASSERT_NE(std::string::npos, total);
            // 13 is the length of "\nTotalErrors:", so the substring is the value up to the next
            // newline.
            totalErrors = report.substr(total + 13, report.find('\n', total + 1) - total - 13);
            // The last "Errors" section is the list of every error.
            size_t errors = report.rfind("\n<<< Errors >>>");
            ASSERT_NE(std::string::npos, errors);
            // The substring runs from the heading to just before the closing marker; its first
            // line is empty, since it starts with a newline, and its second is the heading.
            std::istringstream lines(report.substr(errors, report.find("\n>>> Errors <<<", errors) - errors));
            std::string line;
            while (std::getline(lines, line)) {
                int pid, oldCc, newCc;
                unsigned long long packet;
                // Matching lines fill the same fields the model produced; any other line must be
                // the empty one or the heading.
                if (sscanf(line.c_str(),
                           "Pid:%dPacket=\"%llu\"Type=\"Continuity Error\"Description=\"Old counter is %d New "
                           "Counter is %d\"",
                           &pid, &packet, &oldCc, &newCc) == 4)
                    listed.push_back({pid, packet, oldCc, newCc});
                else
                    EXPECT_TRUE(line.empty() || line == "<<< Errors >>>") << line;
            }
        } else {
            TiXmlDocument doc;
            ASSERT_TRUE(doc.Parse(report.c_str()));
            TiXmlHandle root(doc.RootElement());
            TiXmlElement* total = root.FirstChild("MediaSummary").FirstChild("TotalErrors").ToElement();
            ASSERT_TRUE(total);
            totalErrors = total->Attribute("value");
            TiXmlElement* errors = nullptr;
            // The last Errors element directly under Media is kept, as in the text branch.
            for (TiXmlElement* e = root.FirstChild("Media").FirstChildElement("Errors").ToElement(); e;
                 e = e->NextSiblingElement("Errors"))
                errors = e;
            ASSERT_TRUE(errors);
            for (TiXmlElement* e = errors->FirstChildElement(); e; e = e->NextSiblingElement()) {
                int oldCc = -1, newCc = -1;
                const char* description = e->Attribute("Description");
                ASSERT_TRUE(description);
                sscanf(description, "Old counter is %d New Counter is %d", &oldCc, &newCc);
                EXPECT_STREQ("Pid", e->Value());
                EXPECT_STREQ("Continuity Error", e->Attribute("Type"));
                // Each child must be a Pid element whose value is the PID and whose Packet and
                // Description attributes give the rest.
                listed.push_back({atoi(e->Attribute("value")), strtoull(e->Attribute("Packet"), nullptr, 10),
                                  oldCc, newCc});
            }
        }
        // The total and every listed error, in order, must equal the model's.
        EXPECT_EQ(std::to_string(expected.size()), totalErrors);
        ASSERT_EQ(expected.size(), listed.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].pid, listed[i].pid) << i;
            EXPECT_EQ(expected[i].packet, listed[i].packet) << i;
            EXPECT_EQ(expected[i].oldCounter, listed[i].oldCounter) << i;
            EXPECT_EQ(expected[i].newCounter, listed[i].newCounter) << i;
        }
    }
}

TEST(ReportRun, ReportNamedLikeTheInputLeavesTheInputAlone)
{
    const std::string fixture = "h264_baseline_360_aac.ts";
    TempDir dir;
    std::string data = copyFixture(fixture, dir);
    // No -report_name: the report is named after the input, in "./".
    RunResult r = runKorbalt({"-f", fixture}, dir.path());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(data, readFile(dir.file(fixture)));
    std::string report = readFile(dir.file(fixture + ".txt"));
    // The File Name line holds the input name exactly as given on the command line.
    EXPECT_NE(std::string::npos, report.find("\n<<< Summary >>>\n<<< Report Summary >>>\nFile Name:" + fixture));
}

TEST(ReportRun, FlvAndProgramlessRunsKeepTheirSummaries)
{
    // A transport stream without its PAT: no program is ever found.
    std::string ts = readFile(testsupport::fixture("h264_baseline_360_aac.ts"));
    std::string programless;
    // Walks the stream in 188-byte steps and keeps every packet except those of PID 0, the PAT.
    for (size_t i = 0; i + 188 <= ts.size(); i += 188)
        if (packetAt(ts, i / 188).pid != 0)
            programless += ts.substr(i, 188);
    struct Case {
        std::string fixture;
        std::string container;
        std::string firstSection;
    } cases[] = {{"flv_h264_aac.flv", "FLV transport", "FLV Header"}, {"no_pat.ts", "MPEG2 transport", ""}};
    for (const Case& c : cases) {
        for (bool xml : {false, true}) {
            SCOPED_TRACE(c.fixture + (xml ? " xml" : " txt"));
            TempDir dir;
            if (c.firstSection.empty())
                writeFile(dir.file(c.fixture), programless);
            else
                copyFixture(c.fixture, dir);
            std::string report = reportOfRun(dir, c.fixture, xml);
            if (!xml) {
                // The report must begin with the Summary heading, and for the FLV file the FLV
                // Header heading must follow right after it.
                EXPECT_EQ(0u, report.find("\n<<< Summary >>>\n" +
                                          (c.firstSection.empty() ? "" : "<<< " + c.firstSection + " >>>\n")));
                size_t summary = report.find("\n<<< Report Summary >>>\nFile Name:" + c.fixture + "\nReportStartTime:");
                ASSERT_NE(std::string::npos, summary) << report;
                EXPECT_NE(std::string::npos, report.find("\nReportEndTime:", summary));
                EXPECT_NE(std::string::npos,
                          report.find("\n<<< Media Summary >>>\nMedia Container:" + c.container +
                                      "\nTotalErrors:0\nTotalWarnings:0\n>>> Media Summary <<<", summary));
                // Neither case has a Media section.
                EXPECT_EQ(std::string::npos, report.find("<<< Media >>>"));
                continue;
            }
            TiXmlDocument doc;
            doc.Parse(report.c_str());
            ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
            TiXmlHandle root(doc.RootElement());
            TiXmlElement* file = root.FirstChild("ReportSummary").FirstChild("FileName").ToElement();
            ASSERT_TRUE(file);
            EXPECT_EQ(c.fixture, file->Attribute("value"));
            EXPECT_TRUE(root.FirstChild("ReportSummary").FirstChild("ReportEndTime").ToElement());
            TiXmlElement* container = root.FirstChild("MediaSummary").FirstChild("MediaContainer").ToElement();
            ASSERT_TRUE(container);
            EXPECT_EQ(c.container, container->Attribute("value"));
            EXPECT_EQ(!c.firstSection.empty(), root.FirstChild("FLVHeader").ToElement() != nullptr);
        }
    }
}

TEST(ReportRun, UnwritableReportFailsTheRunWithOneLine)
{
    const std::string fixture = "h264_baseline_360_aac.ts";
    for (const char* type : {"txt", "xml"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        copyFixture(fixture, dir);
        // missing_dir does not exist in the run directory; the run must end with a nonzero status
        // and one stderr line naming the report path.
        RunResult r = runKorbalt({"-r", type, "-report_dst", "missing_dir/", "-report_name", "r", "-f", fixture},
                                 dir.path());
        EXPECT_NE(0, r.status);
        EXPECT_NE(std::string::npos, r.err.find("missing_dir/r")) << r.err;
        EXPECT_EQ(1, countLines(r.err)) << r.err;
    }
}

TEST(ReportRun, EveryFixtureGivesAnXmlReportThatParses)
{
    const char* fixtures[] = {"mpeg2_480_4x3_mp2.ts", "mpeg2_576_16x9_ac3.ts", "mpeg2_1080i_ac3_51.ts",
                              "h264_baseline_360_aac.ts", "h264_main_576i_mp3.ts", "h264_high_720_ac3_51.ts",
                              "h264_high_1080_aac_51.ts", "s302m_2ch_20.ts", "s302m_4ch_24.ts",
                              "two_programs.ts", "pcr_wrap.ts", "flv_h264_aac.flv", "flv_spark_mp3.flv",
                              "flv_nellymoser.flv"};
    // Each fixture in XML: well-formed per xmllint where present, parsed by TinyXML, root Summary,
    // a TotalErrors line, and an FLVHeader element exactly when the file name contains ".flv".
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        copyFixture(fixture, dir);
        std::string report = reportOfRun(dir, fixture, true);
        ASSERT_FALSE(report.empty());
        EXPECT_TRUE(xmllintAccepts(dir.file("out/report_xml")));
        TiXmlDocument doc;
        doc.Parse(report.c_str());
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
        ASSERT_TRUE(doc.RootElement());
        EXPECT_STREQ("Summary", doc.RootElement()->Value());
        bool flv = std::string(fixture).find(".flv") != std::string::npos;
        TiXmlHandle summary = TiXmlHandle(doc.RootElement()).FirstChild("MediaSummary");
        EXPECT_TRUE(summary.FirstChild("TotalErrors").ToElement() != nullptr);
        EXPECT_EQ(flv, doc.RootElement()->FirstChildElement("FLVHeader") != nullptr);
    }
}
