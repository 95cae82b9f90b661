// Transport packet, PCR, PAT, PMT, descriptor/stream-type names and PES header readers.
#include "syntax/adaptationField.h"
#include "syntax/descriptorTypes.h"
#include "syntax/packetBase.h"
#include "syntax/patTable.h"
#include "syntax/pesHeader.h"
#include "syntax/pmtTable.h"
#include "syntax/streamTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/testSupport.h"

using testsupport::LogCapture;
using testsupport::readFixture;

namespace {

// Byte buffers built or read by these tests; the parsers under test take pointers into them.
typedef std::vector<unsigned char> Bytes;

// First packet of a PID in a fixture whose header matches the optional PUSI test.
Bytes findPacket(const Bytes& ts, unsigned int pid, bool needPusi)
{
    // Steps over whole aligned packets from offset 0. The condition leaves out a trailing fragment
    // shorter than TS_PACKET_SIZE, and only packets whose first byte is the sync byte are looked
    // at.
    for (size_t i = 0; i + TS_PACKET_SIZE <= ts.size(); i += TS_PACKET_SIZE) {
        const unsigned char* p = &ts[i];
        if (p[0] == TS_SYNC_BYTE && getPacketPid(p) == pid && (!needPusi || getPayloadUnitStart(p)))
            return Bytes(p, p + TS_PACKET_SIZE);
    }
    // An empty result means no match; callers assert that the size equals TS_PACKET_SIZE before
    // using it.
    return Bytes();
}

// A 188-byte packet: PID, PUSI, adaptation_field_control, payload bytes after the header.
Bytes makePacket(unsigned int pid, bool pusi, unsigned int afc, const Bytes& after = Bytes())
{
    // Every byte not written later stays 0xFF, so any unused payload tail reads as stuffing.
    Bytes p(TS_PACKET_SIZE, 0xFF);
    p[0] = TS_SYNC_BYTE;
    // Byte 1 carries PUSI in bit 0x40 and the top five bits of the 13-bit PID; byte 2 has the low
    // eight. For example, pid 0x1001 gives bytes 0x10 and 0x01.
    p[1] = (unsigned char)((pusi ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = (unsigned char)(pid & 0xFF);
    // The adaptation_field_control value sits in bits 5-4 and the continuity counter is left at 0;
    // packetise overwrites this byte when it needs real counters.
    p[3] = (unsigned char)((afc << 4) | 0x0);
    // At most 184 bytes are copied, so an overlong `after` is silently cut at the packet end.
    for (size_t i = 0; i < after.size() && 4 + i < TS_PACKET_SIZE; ++i)
        p[4 + i] = after[i];
    return p;
}

// Copies bytes to a heap block of exactly that size, so a read past it is caught.
struct Exact {
    // Allocates exactly n bytes, or one byte when n is 0, so the block is never empty and a memory
    // checker flags any read past n. The first n bytes of b are copied, so n must not exceed
    // b.size().
    explicit Exact(const Bytes& b, size_t n) : data(new unsigned char[n ? n : 1]), size(n)
    {
        if (n)
            memcpy(data.get(), b.data(), n);
    }
    // Owns the block; it is released when the Exact goes out of scope.
    std::unique_ptr<unsigned char[]> data;
    // The byte count the parser under test is told, which equals the allocation unless n was 0.
    size_t size;
};

// PAT section: header, programs, a 4-byte CRC placeholder; section_length as given or computed.
Bytes makePat(unsigned int tsid, const std::vector<std::pair<unsigned, unsigned>>& programs, int sectionLength = -1)
{
    // section_length counts the bytes after itself: 5 for transport_stream_id, the version byte,
    // section_number and last_section_number, then 4 per program and 4 for the CRC. One program
    // gives 5 + 4 + 4 = 13, as the first PAT test checks.
    unsigned int sl = sectionLength >= 0 ? (unsigned)sectionLength : 5 + 4 * (unsigned)programs.size() + 4;
    // table_id 0x00; 0xB0 sets section_syntax_indicator and the reserved bits above the four high
    // length bits. 0xC1 is reserved bits, version 0 and current_next_indicator 1.
    Bytes s = {0x00, (unsigned char)(0xB0 | ((sl >> 8) & 0x0F)), (unsigned char)(sl & 0xFF),
               (unsigned char)(tsid >> 8), (unsigned char)tsid, 0xC1, 0x00, 0x00};
    // Each program takes four bytes: a 16-bit program_number, then three reserved one bits and a
    // 13-bit PID.
    for (auto& pr : programs) {
        s.push_back((unsigned char)(pr.first >> 8));
        s.push_back((unsigned char)pr.first);
        s.push_back((unsigned char)(0xE0 | ((pr.second >> 8) & 0x1F)));
        s.push_back((unsigned char)pr.second);
    }
    // This is a fixed pattern, not a computed CRC_32. Readers that accept these sections therefore
    // do not check it.
    s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    return s;
}

// One elementary stream entry of a PMT: stream_type, elementary PID and the raw bytes of its ES
// descriptor loop.
struct Elem {
    unsigned int type;
    unsigned int pid;
    Bytes descriptors;
};

// PMT section with its section_length computed, unless forced.
Bytes makePmt(unsigned int program, unsigned int pcrPid, const Bytes& programDesc, const std::vector<Elem>& elems,
              int forceSectionLength = -1)
{
    // The body starts at section byte 3. 0xC3 is reserved bits 11, version_number 1 and
    // current_next_indicator 1. PCR_PID and program_info_length carry their reserved high bits,
    // and only bits 9-8 of the descriptor size go into the length's high byte.
    Bytes body = {(unsigned char)(program >> 8), (unsigned char)program, 0xC3 /* version 1, current */, 0x00, 0x00,
                  (unsigned char)(0xE0 | (pcrPid >> 8)), (unsigned char)pcrPid,
                  (unsigned char)(0xF0 | ((programDesc.size() >> 8) & 0x03)), (unsigned char)programDesc.size()};
    // Program descriptors start at section offset 12: three header bytes plus nine fixed body
    // bytes.
    body.insert(body.end(), programDesc.begin(), programDesc.end());
    // Each element is five bytes (type, PID, ES_info_length) followed by its descriptors. With no
    // program descriptors, the first element is at offset 12 and the second at 17 plus the first
    // one's descriptor size.
    for (auto& e : elems) {
        body.push_back((unsigned char)e.type);
        body.push_back((unsigned char)(0xE0 | (e.pid >> 8)));
        body.push_back((unsigned char)e.pid);
        body.push_back((unsigned char)(0xF0 | ((e.descriptors.size() >> 8) & 0x03)));
        body.push_back((unsigned char)e.descriptors.size());
        body.insert(body.end(), e.descriptors.begin(), e.descriptors.end());
    }
    // The same kind of fixed CRC placeholder as in makePat, not a computed CRC_32.
    body.insert(body.end(), {0x11, 0x22, 0x33, 0x44});
    // The body is everything after section_length, CRC included, so its size is the computed
    // length. Two elements without descriptors give 9 + 10 + 4 = 23.
    unsigned int sl = forceSectionLength >= 0 ? (unsigned)forceSectionLength : (unsigned)body.size();
    // table_id 0x02 (PMT), then the same 0xB0 flag bits and 12-bit length layout as the PAT.
    Bytes s = {0x02, (unsigned char)(0xB0 | ((sl >> 8) & 0x0F)), (unsigned char)sl};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// A section cut into packets of pid: the first with PUSI and pointer_field 0, the last
// padded with 0xFF; continuity counters from cc on.
std::vector<Bytes> packetise(const Bytes& section, unsigned int pid, unsigned int cc)
{
    // Splits a section across packets exactly as a multiplexer would, so the gathering tests see
    // real packet boundaries.
    std::vector<Bytes> packets;
    size_t at = 0;
    do {
        // Only the first packet gets PUSI; all packets use adaptation_field_control 1, meaning
        // payload only.
        Bytes p = makePacket(pid, at == 0, 1);
        // Rewrites byte 3 as payload-only plus the counter modulo 16. A start of 14 yields 14, 15,
        // 0, which exercises the counter wrap.
        p[3] = (unsigned char)(0x10 | (cc++ & 0x0F));
        // The first packet loses one payload byte to pointer_field, so it holds 183 section bytes
        // against 184 in each later packet.
        size_t room = at == 0 ? 183 : 184;
        // pointer_field 0 puts the section start right after it, at byte 5.
        if (at == 0)
            p[4] = 0x00;
        // A 381-byte section splits as 183, 184 and 14 bytes, so it needs three packets.
        size_t n = std::min(room, section.size() - at);
        // The data is written from byte 188 - room, which is byte 5 in the first packet and byte 4
        // in continuation packets.
        std::copy(section.begin() + at, section.begin() + at + n, p.begin() + (188 - room));
        at += n;
        packets.push_back(p);
    } while (at < section.size());
    return packets;
}

// Concatenates packets into one contiguous buffer, the form the search and gather functions scan.
Bytes join(const std::vector<Bytes>& packets)
{
    // Starts empty, so an empty list of packets yields an empty buffer.
    Bytes all;
    for (const Bytes& p : packets)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// ---------------------------------------------------------------- packets

TEST(SyntaxPsiPacket, PayloadOffsetByAdaptationField)
{
    // adaptation_field_length gets -1 when no length byte is written; byte 4 then keeps its 0xFF
    // fill.
    struct Case {
        unsigned int afc;
        int afl;  // -1: none written
        unsigned int expected;
    } cases[] = {
        {0, -1, 188}, {1, -1, 4}, {2, 183, 188}, {3, 0, 5}, {3, 7, 12}, {3, 182, 187}, {3, 183, 188}, {3, 184, 188},
        {3, 255, 188},
    };
    // With control 0 or 2 there is no payload, so the offset is 188. Control 1 gives 4. Control 3
    // gives 5 plus the field length, held at 188 from length 183 upward; for example, length 7
    // gives 12.
    for (auto& c : cases) {
        // Builds one packet per case with PID 0x100 and no PUSI, writing the length byte only when
        // the case gives one.
        Bytes p = makePacket(0x100, false, c.afc, c.afl >= 0 ? Bytes{(unsigned char)c.afl} : Bytes());
        // Checks the payload offset this case expects for the packet just built.
        EXPECT_EQ(c.expected, getPacketPayloadOffset(p.data())) << "afc " << c.afc << " afl " << c.afl;
    }
}

// Exercises getMpegPacketPrivateSectionRawData from both sides of a section boundary, including
// pointer_field values that reach or pass the packet end.
TEST(SyntaxPsiPacket, SectionRawDataEdges)
{
    // Starts len at 99 so that a call that never writes it would show up.
    unsigned int len = 99;
    // PUSI with pointer_field 0, asking for the tail of the previous section: nothing.
    Bytes p = makePacket(0, true, 1, {0x00, 0x00, 0xB0});
    // The last argument picks between the bytes of the new section (1) and the tail of the
    // previous one (0). With pointer_field 0 the tail is empty, but the pointer still lands just
    // past the pointer_field.
    unsigned char* d = getMpegPacketPrivateSectionRawData(p.data(), 0, &len, 0);
    EXPECT_EQ(0u, len);
    EXPECT_EQ(p.data() + 5, d);

    // Section start with pointer_field 10: byte 15, 173 bytes.
    p = makePacket(0, true, 1, {10});
    // The section starts at 5 + 10 = byte 15, leaving 188 - 15 = 173 bytes.
    d = getMpegPacketPrivateSectionRawData(p.data(), getPointerField(p.data()), &len, 1);
    EXPECT_EQ(p.data() + 15, d);
    EXPECT_EQ(173u, len);

    // The tail before the new section is pointer_field bytes long.
    d = getMpegPacketPrivateSectionRawData(p.data(), 0, &len, 0);
    // The tail covers bytes 5 to 14, the ten bytes that pointer_field skips.
    EXPECT_EQ(p.data() + 5, d);
    EXPECT_EQ(10u, len);

    // Continuation packet: the whole payload.
    p = makePacket(0, false, 1);
    // Without PUSI there is no pointer_field, so the whole 184-byte payload from byte 4 is a
    // continuation.
    d = getMpegPacketPrivateSectionRawData(p.data(), 0, &len, 0);
    EXPECT_EQ(p.data() + 4, d);
    EXPECT_EQ(184u, len);

    // pointer_field at the very limits: 182 leaves one byte, 183 and 255 none.
    for (unsigned int ptr : {182u, 183u, 255u}) {
        // Each value goes into the pointer_field byte of a fresh PUSI packet.
        p = makePacket(0, true, 1, {(unsigned char)ptr});
        // The value is passed straight in, bypassing getPointerField.
        d = getMpegPacketPrivateSectionRawData(p.data(), ptr, &len, 1);
        // Only 182 leaves a section byte; 183 and 255 leave none.
        EXPECT_EQ(ptr == 182 ? 1u : 0u, len) << ptr;
        // Even when empty, the section pointer may sit at the packet end but never past it.
        EXPECT_LE(d, p.data() + 188);
        d = getMpegPacketPrivateSectionRawData(p.data(), 0, &len, 0);
        // The tail length is pointer_field, capped at 183 bytes.
        EXPECT_EQ(ptr <= 183 ? ptr : 183u, len) << ptr;
        // The tail must end inside the packet.
        EXPECT_LE(d + len, p.data() + 188);
    }

    // With an adaptation field the pointer_field follows it.
    p = makePacket(0, true, 3, {10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* pointer */ 2});
    // The payload offset here is the pointer_field's position, 5 + 10.
    EXPECT_EQ(15u, getPacketPayloadOffset(p.data()));
    // getPointerField reads past the adaptation field rather than at a fixed byte 4.
    EXPECT_EQ(2u, getPointerField(p.data()));
    // Asks for the new section using the pointer_field read back above.
    d = getMpegPacketPrivateSectionRawData(p.data(), 2, &len, 1);
    EXPECT_EQ(p.data() + 18, d);
    EXPECT_EQ(170u, len);

    // No payload at all.
    p = makePacket(0, true, 2, {183});
    // No section bytes, even though PUSI is set.
    d = getMpegPacketPrivateSectionRawData(p.data(), 0, &len, 1);
    EXPECT_EQ(0u, len);
    // No tail either.
    d = getMpegPacketPrivateSectionRawData(p.data(), 0, &len, 0);
    // Both lengths are zero when the packet has no payload.
    EXPECT_EQ(0u, len);
}

// getPsiPacketPayload splits one packet into the previous section's tail and the new section's
// start. In these cases rc 1 means no payload, and rc 2 means a PUSI whose pointer_field reaches
// the payload end.
TEST(SyntaxPsiPacket, PsiPayloadSplitsTailAndSection)
{
    // One packet shape and everything getPsiPacketPayload should report for it.
    struct Case {
        bool pusi;
        unsigned int afc;
        Bytes after;
        int rc;
        // Byte offsets from the packet start and lengths of both parts.
        unsigned int tailOffset, tailLength, sectionOffset, sectionLength;
    } cases[] = {
        {false, 1, {}, 0, 4, 184, 188, 0},
        {true, 1, {0}, 0, 5, 0, 5, 183},
        {true, 1, {7}, 0, 5, 7, 12, 176},
        {true, 1, {182}, 0, 5, 182, 187, 1},
        {true, 1, {183}, 2, 5, 183, 188, 0},
        {true, 1, {255}, 2, 5, 183, 188, 0},
        {true, 3, {1, 0x00, 3}, 0, 7, 3, 10, 178},
        {false, 3, {183}, 1, 188, 0, 188, 0},
        {true, 3, {182, 0x00}, 2, 188, 0, 188, 0},  // the pointer_field is the last byte
        {true, 2, {183}, 1, 188, 0, 188, 0},
        {true, 0, {}, 1, 188, 0, 188, 0},
    };
    // The case index goes to SCOPED_TRACE, so a failure names its row.
    int i = 0;
    // Every case is built fresh and checked against its own row.
    for (auto& c : cases) {
        // All cases use PID 0x20; only PUSI, the control field and the bytes after the header
        // change.
        Bytes p = makePacket(0x20, c.pusi, c.afc, c.after);
        // Filled in by the call below.
        PsiPacketPayload out;
        // Returns the status code checked against the row.
        int rc = getPsiPacketPayload(p.data(), &out);
        // Tags failures in this iteration with the case index.
        SCOPED_TRACE(i++);
        // Only the control-3 case with length 182 goes here. Its pointer_field is byte 187, which
        // holds the 0xFF fill, so only the rc and the empty lengths are checked and its table
        // offsets are not.
        if (c.afc == 3 && c.after[0] == 182) {
            // 5 + 182 = 187: the pointer_field sits in byte 187; no byte follows it.
            EXPECT_EQ(2, rc);
            // No section bytes remain after it.
            EXPECT_EQ(0u, out.sectionLength);
            // No tail either.
            EXPECT_EQ(0u, out.tailLength);
            // The pointer checks below are skipped for this case.
            continue;
        }
        // The status for the ordinary cases.
        EXPECT_EQ(c.rc, rc);
        // PUSI is reported as read from byte 1.
        EXPECT_EQ(c.pusi, out.unitStart);
        // The tail starts right after the header and any adaptation field and pointer_field; with
        // no payload it is the packet end.
        EXPECT_EQ(p.data() + c.tailOffset, out.tail);
        // The tail length is what the row expects.
        EXPECT_EQ(c.tailLength, out.tailLength);
        // The section length is what the row expects.
        EXPECT_EQ(c.sectionLength, out.sectionLength);
        // A section pointer is only checked when there are section bytes to point at.
        if (c.sectionLength) {
            // The section starts where the row says.
            EXPECT_EQ(p.data() + c.sectionOffset, out.section);
        }
        // Whatever the case, neither part may end past byte 188.
        EXPECT_LE(out.tail + out.tailLength, p.data() + 188);
        // The section must end inside the packet too.
        EXPECT_LE(out.section + out.sectionLength, p.data() + 188);
    }
}

// ---------------------------------------------------------------- searching a buffer of packets

TEST(SyntaxPsiPacketSearch, FindsEveryPidAndPcrPacketOfARealStream)
{
    // The reference offsets come from a direct scan of every aligned packet, then are compared
    // with what the search functions find.
    Bytes ts = readFixture("mpeg2_576_16x9_ac3.ts");
    // Drops any trailing partial packet, so every offset stepped to below starts a whole packet.
    ts.resize(ts.size() / TS_PACKET_SIZE * TS_PACKET_SIZE);
    // The buffer length given to each search call.
    const unsigned long length = ts.size();
    // Reference offsets of PAT packets and of PCR packets on PID 256.
    std::vector<long> pat, pcr;
    // Walks each aligned packet directly, without the search functions under test.
    for (size_t i = 0; i < ts.size(); i += TS_PACKET_SIZE) {
        // Filled in by readAdaptationField for each packet.
        AdaptationFieldInfo info;
        // PID 0 is the PAT.
        if (getPacketPid(&ts[i]) == 0)
            pat.push_back((long)i);
        // A packet counts only when its adaptation field reads back with a PCR.
        if (getPacketPid(&ts[i]) == 256 && readAdaptationField(&ts[i], &info) == 0 && info.hasPcr)
            pcr.push_back((long)i);
    }
    // At least two of each are needed, so stepping from one match to the next is really tested.
    ASSERT_GT(pat.size(), 1u);
    // Same requirement for PCR packets.
    ASSERT_GT(pcr.size(), 1u);

    // Offsets found by the search functions, to compare with the references.
    std::vector<long> found;
    // findPidPacket returns the first matching offset at or after start, or -1; resuming at o +
    // 188 visits each match once.
    for (long o = findPidPacket(ts.data(), length, 0, 0); o >= 0; o = findPidPacket(ts.data(), length, o + 188, 0))
        found.push_back(o);
    // The forward search finds exactly the PAT packets of the direct scan.
    EXPECT_EQ(pat, found);
    // Reused for the backward search.
    found.clear();
    // With the last argument true, the search goes back from start. Inserting at the front
    // restores ascending order for the comparison.
    for (long o = findPidPacket(ts.data(), length, (long)length - 188, 0, true); o >= 0;
         o = findPidPacket(ts.data(), length, o - 188, 0, true))
        found.insert(found.begin(), o);
    // The backward search finds the same packets.
    EXPECT_EQ(pat, found);
    // From inside the run of packets: the same packet when it is one, else the neighbours.
    EXPECT_EQ(pat[1], findPidPacket(ts.data(), length, pat[1], 0, true));
    // From the packet before the second PAT, the backward search finds the first.
    EXPECT_EQ(pat[0], findPidPacket(ts.data(), length, pat[1] - 188, 0, true));
    // From the packet after the first PAT, the forward search finds the second.
    EXPECT_EQ(pat[1], findPidPacket(ts.data(), length, pat[0] + 188, 0));

    // Reused for the PCR search.
    found.clear();
    // findPcrPacket steps like findPidPacket but matches only packets of the PID that carry a PCR.
    for (long o = findPcrPacket(ts.data(), length, 0, 256); o >= 0; o = findPcrPacket(ts.data(), length, o + 188, 256))
        found.push_back(o);
    // The PCR packets found are the same as those the direct scan found.
    EXPECT_EQ(pcr, found);
    // PCR is base times 300 plus extension. A base of 63000 (0.7 s at 90 kHz) with extension 0
    // gives 18,900,000.
    EXPECT_EQ(63000u * 300, getPcrValue(&ts[(size_t)found[0]]));
}

TEST(SyntaxPsiPacketSearch, OnlyWholeSynchronisedPacketsInsideTheBuffer)
{
    // Length 7 covers the flags byte and all six PCR bytes.
    Bytes pcrAf = {7, 0x10, 0, 0, 0, 0, 0x7E, 0x00};
    // Length 6 leaves only five bytes after the flags byte, one short of a PCR.
    Bytes shortAf = {6, 0x10, 0, 0, 0, 0, 0x7E};  // PCR_flag set, six bytes not covered
    // An otherwise valid PCR packet; the next line spoils its sync byte.
    Bytes lostSync = makePacket(0x100, false, 3, pcrAf);
    // With 0x48 instead of the sync byte, this packet must not be reported.
    lostSync[0] = 0x48;
    // Offsets 0 to 752 hold: a PID 0x100 packet whose PCR is not covered, a PID 0x100 payload-only
    // packet whose payload merely resembles a PCR field, the lost-sync packet, a PID 0x101 PCR
    // packet, and a PID 0x100 PCR packet.
    Bytes all = join({makePacket(0x100, false, 3, shortAf), makePacket(0x100, false, 1, {0x07, 0x10}), lostSync,
                      makePacket(0x101, false, 3, pcrAf), makePacket(0x100, false, 3, pcrAf)});
    // The last packet is cut: 187 bytes of it are in the buffer.
    Exact buffer(all, all.size() - 1);
    // Start of the 939-byte block, the last packet one byte short.
    const unsigned char* b = buffer.data.get();
    // 939 bytes: four whole packets and 187 bytes of the fifth.
    const unsigned long n = buffer.size;

    // Packet 0 matches on PID alone.
    EXPECT_EQ(0, findPidPacket(b, n, 0, 0x100));
    // From offset 188 the payload-only packet matches.
    EXPECT_EQ(188, findPidPacket(b, n, 1 * 188, 0x100));
    // From offset 376 the lost-sync packet is skipped, PID 0x101 does not match, and the cut
    // packet is not whole.
    EXPECT_EQ(-1, findPidPacket(b, n, 2 * 188, 0x100));   // lost sync, then another PID, then a part
    // Going back from the cut packet skips it, offset 564, and offset 376, and lands on offset
    // 188.
    EXPECT_EQ(188, findPidPacket(b, n, 4 * 188, 0x100, true));
    // A start far past the buffer end still gives the last whole match at or before it.
    EXPECT_EQ(188, findPidPacket(b, n, 500 * 188, 0x100, true));
    // The same holds for the largest aligned start a long can hold.
    EXPECT_EQ(188, findPidPacket(b, n, LONG_MAX / 188 * 188, 0x100, true));  // no walk through the void
    // A negative start finds nothing backward.
    EXPECT_EQ(-1, findPidPacket(b, n, -188, 0x100, true));
    // A negative start finds nothing forward either.
    EXPECT_EQ(-1, findPidPacket(b, n, -1, 0x100));
    // The one PID 0x101 packet is at offset 564.
    EXPECT_EQ(3 * 188, findPidPacket(b, n, 0, 0x101));
    // PID 0x100 yields no PCR packet here: packet 0's PCR is not covered, packet 1 has no
    // adaptation field, and the one at offset 752 is cut.
    EXPECT_EQ(-1, findPcrPacket(b, n, 0, 0x100));
    // The PID 0x101 packet at offset 564 carries a covered PCR.
    EXPECT_EQ(3 * 188, findPcrPacket(b, n, 0, 0x101));
    // With all 940 bytes, the last packet is whole and its PCR is found at offset 752.
    EXPECT_EQ(4 * 188, findPcrPacket(all.data(), all.size(), 0, 0x100));
    // A 187-byte buffer holds no whole packet.
    EXPECT_EQ(-1, findPidPacket(b, 187, 0, 0x100));
}

// gatherPidSection collects one section of a PID from a packet buffer into out. got receives the
// bytes copied; next receives the offset just past the last packet used, or -1 when the buffer
// ends first.
TEST(SyntaxPsiPacketSearch, GathersSectionsAcrossPackets)
{
    // A real PMT in one packet, among the packets of the other PIDs.
    Bytes ts = readFixture("two_programs.ts");
    // 1024 bytes of room for the gathered section.
    Bytes out(1024);
    // Bytes copied by each call.
    unsigned int got = 0;
    // Offset just past the last packet each call used.
    long next = 0;
    ASSERT_EQ(SECTION_GATHERED,
              gatherPidSection(ts.data(), ts.size(), 0, 4097, nullptr, out.data(), 1024, &got, &next));
    // next is the byte after the PMT packet of PID 4097.
    EXPECT_EQ(findPidPacket(ts.data(), ts.size(), 0, 4097) + 188, next);
    // Filled by processPmtPrivateSection.
    PmtTable* pmt = nullptr;
    // processPmtPrivateSection allocates a table for program 2, which cleanPmtTable frees.
    ASSERT_EQ(0, processPmtPrivateSection(out.data(), got, 2, &pmt));
    // The fixture's second program has two elements.
    EXPECT_EQ(2u, pmt->elementCount);
    // Frees the table before the buffer is reused.
    cleanPmtTable(&pmt);

    // A 381-byte section over three packets, another PID's packet in between.
    Bytes loop;
    // Sixty 6-byte ISO 639 language descriptors, 360 bytes, give 3 + 9 + 5 + 360 + 4 = 381.
    for (int i = 0; i < 60; ++i)
        loop.insert(loop.end(), {0x0A, 0x04, 'e', 'n', 'g', (unsigned char)i});
    // Program 7 with one H.264 element carrying the long descriptor loop.
    Bytes section = makePmt(7, 0x100, {}, {{0x1B, 0x100, loop}});
    // Confirms the size the splitting below relies on.
    ASSERT_EQ(381u, section.size());
    // The section is split into three packets on PID 0x30.
    std::vector<Bytes> parts = packetise(section, 0x30, 14);  // counters 14, 15, 0
    // The same three packets with counters 0, 1, 2, used for the restart case.
    std::vector<Bytes> again = packetise(section, 0x30, 0);   // counters 0, 1, 2
    // 183 + 184 + 14 bytes.
    ASSERT_EQ(3u, parts.size());
    // A packet of another PID that starts a section, placed between the real ones.
    Bytes other = makePacket(0x31, true, 1, {0});
    // One packet order, the expected status, and whether the whole section should come out.
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
        int rc;
        bool whole;
    } cases[] = {
        {"in order", {parts[0], other, parts[1], parts[2]}, SECTION_GATHERED, true},
        {"second packet sent twice", {parts[0], parts[1], parts[1], parts[2]}, SECTION_GATHERED, true},
        {"second packet lost, then the section again",
         {parts[0], parts[2], parts[0], parts[1], parts[2]}, SECTION_GATHERED, true},
        {"a new start before the end", {parts[0], parts[1], again[0], again[1], again[2]}, SECTION_GATHERED, true},
        {"continuation only", {parts[1], parts[2]}, SECTION_BUFFER_ENDED, false},
        {"buffer ends in the section", {parts[0], parts[1]}, SECTION_BUFFER_ENDED, false},
    };
    // Each ordering is copied into an exact buffer so a read past it would be caught. Cases: a
    // packet repeated, a packet lost and the section sent again, a restart before the end, no
    // start packet, and a buffer ending mid-section.
    for (const Case& c : cases) {
        // Failures name the ordering.
        SCOPED_TRACE(c.what);
        // The case's packets as one buffer.
        Bytes all = join(c.packets);
        // Exact-sized copy of that buffer.
        Exact buffer(all, all.size());
        // Clears the output, so bytes left from the previous case cannot pass the comparison.
        std::fill(out.begin(), out.end(), 0);
        // Gathers PID 0x30 from offset 0 with the PSI completion test as callback.
        int rc = gatherPidSection(buffer.data.get(), buffer.size, 0, 0x30, isPsiSectionComplete, out.data(), 1024,
                                  &got, &next);
        // The status the case expects.
        EXPECT_EQ(c.rc, rc);
        // Checks for orderings where the whole section should come out.
        if (c.whole) {
            // On success the last packet used is the buffer's last, so next equals its length.
            EXPECT_EQ(all.size(), (size_t)next);
            // At least the whole section was copied.
            ASSERT_GE(got, section.size());
            // The gathered bytes start with the section unchanged.
            EXPECT_TRUE(std::equal(section.begin(), section.end(), out.begin()));
        } else {
            // When the buffer ends before the section does, next is -1.
            EXPECT_EQ(-1, next);
            // Less than the whole section was copied.
            EXPECT_LT(got, section.size());
        }
    }

    // The copy never goes past the capacity given.
    Bytes all = join(parts);
    // A 300-byte exact block, so any write past the capacity would be caught.
    Exact small(Bytes(300, 0), 300);
    // With capacity 300 and no callback, the copy stops at 300 bytes.
    EXPECT_EQ(SECTION_TOO_LONG,
              gatherPidSection(all.data(), all.size(), 0, 0x30, nullptr, small.data.get(), 300, &got, &next));
    // Exactly the capacity was copied.
    EXPECT_EQ(300u, got);
    // The first two packets hold 367 bytes, so the capacity runs out in the second and next is
    // 376.
    EXPECT_EQ(2 * 188, next);
    // What was copied is the section's first 300 bytes.
    EXPECT_TRUE(std::equal(section.begin(), section.begin() + 300, small.data.get()));
}

// ---------------------------------------------------------------- PCR and adaptation field

TEST(SyntaxPsiPcr, ValueFromBytes)
{
    // The PCR occupies bytes 6 to 11: 33 bits of base, six reserved bits (0x7E here), then a 9-bit
    // extension.
    Bytes p = makePacket(0x100, false, 2, {183, 0x10, 0x00, 0x00, 0x00, 0x00, 0x7E, 0x00});
    // Only the reserved bits are set, so the value is 0.
    EXPECT_EQ(0u, getPcrValue(p.data()));
    // Every PCR bit set.
    p = makePacket(0x100, false, 2, {183, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // An extension of 511, above the usual 0 to 299, is still added as it stands.
    EXPECT_EQ(((1ull << 33) - 1) * 300 + 511, getPcrValue(p.data()));
    // Base 1 (byte 10 bit 7) and extension 299: every bit lands in its place.
    p = makePacket(0x100, false, 2, {183, 0x10, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00});
    // Base 1 with extension 0 gives 300.
    EXPECT_EQ(300u, getPcrValue(p.data()));
    // 0x01 in the fourth byte gives base 2. The low bit of 0x01 plus 0x2B gives extension 256 + 43
    // = 299, so the PCR is 899.
    p = makePacket(0x100, false, 2, {183, 0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x2B});
    EXPECT_EQ(2u * 300 + 299, getPcrValue(p.data()));
    // The first byte's top bit is base bit 32.
    p = makePacket(0x100, false, 2, {183, 0x10, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Base 2^32 with extension 0.
    EXPECT_EQ((1ull << 32) * 300, getPcrValue(p.data()));
}

TEST(SyntaxPsiPcr, RealFixturePackets)
{
    // The first PCR packets of two fixtures: 00 00 7B 0C 7E 00 is base 63000 (0.7 s);
    // pcr_wrap starts just below the 2^33 wrap.
    Bytes ts = readFixture("mpeg2_576_16x9_ac3.ts");
    // At least four packets, since the packet examined is the fourth.
    ASSERT_GE(ts.size(), 4 * TS_PACKET_SIZE);
    // Packet index 3 of this fixture is its first PCR packet.
    const unsigned char* p = &ts[3 * TS_PACKET_SIZE];
    // Receives what readAdaptationField reads from that packet.
    AdaptationFieldInfo info;
    // readAdaptationField returns 0 when the field is present and read.
    ASSERT_EQ(0, readAdaptationField(p, &info));
    // The field carries a PCR.
    EXPECT_TRUE(info.hasPcr);
    // The random access indicator is set on this packet.
    EXPECT_TRUE(info.randomAccessIndicator);
    // Base 63000, extension 0.
    EXPECT_EQ(63000u * 300, info.pcr);
    // getPcrValue agrees with readAdaptationField.
    EXPECT_EQ(info.pcr, getPcrValue(p));

    // The second fixture, whose PCR starts near the wrap.
    ts = readFixture("pcr_wrap.ts");
    // At least four packets here too.
    ASSERT_GE(ts.size(), 4 * TS_PACKET_SIZE);
    // Again the fourth packet.
    p = &ts[3 * TS_PACKET_SIZE];
    // Read that packet's adaptation field.
    ASSERT_EQ(0, readAdaptationField(p, &info));
    // It must carry a PCR before its value is checked.
    ASSERT_TRUE(info.hasPcr);
    // The base assembled from the first four PCR bytes, FF FF C1 20; the fifth byte's top bit is
    // 0.
    uint64_t base = (0xFFull << 25) | (0xFFull << 17) | (0xC1ull << 9) | (0x20ull << 1);
    // Its extension is 0.
    EXPECT_EQ(base * 300, info.pcr);
    // 180000 ticks is 2 s at 90 kHz.
    EXPECT_GT(info.pcr, ((1ull << 33) - 90000ull * 2) * 300);  // within 2 s of the wrap
}

TEST(SyntaxPsiAdaptationField, LocatesExtensionAfterOptionalFields)
{
    // flags: PCR, OPCR, splicing point, private data, extension.
    Bytes af = {0, 0x1F};
    // PCR base 1 (the fifth byte's top bit) and extension 1 give 301.
    af.insert(af.end(), {0, 0, 0, 0, 0x80, 0x01});  // PCR = 301
    // The OPCR has the same layout as the PCR: base 0, extension 5.
    af.insert(af.end(), {0, 0, 0, 0, 0, 0x05});     // OPCR = 5
    // splice_countdown is a signed byte, so 0xFE reads as -2.
    af.push_back(0xFE);                             // splice_countdown -2
    // The private data length byte comes first, and it skips exactly these two bytes.
    af.insert(af.end(), {2, 0xAA, 0xBB});           // private data
    // Extension length 1 covers only its flags byte.
    af.insert(af.end(), {1, 0xE0});                 // extension: length 1, flags
    // Sets the length once the field is complete: 1 + 6 + 6 + 1 + 3 + 2 = 19 bytes after the
    // length byte.
    af[0] = (unsigned char)(af.size() - 1);
    // Control 3, so a payload follows the field.
    Bytes p = makePacket(0x100, false, 3, af);
    // Receives every value the field holds.
    AdaptationFieldInfo info;
    // The whole field reads back with status 0.
    ASSERT_EQ(0, readAdaptationField(p.data(), &info));
    // PCR present.
    EXPECT_TRUE(info.hasPcr);
    // Base 1 with extension 1.
    EXPECT_EQ(301u, info.pcr);
    // OPCR present.
    EXPECT_TRUE(info.hasOpcr);
    // Base 0 with extension 5.
    EXPECT_EQ(5u, info.opcr);
    // Splice countdown present.
    EXPECT_TRUE(info.hasSpliceCountdown);
    // 0xFE read as signed.
    EXPECT_EQ(-2, info.spliceCountdown);
    // The private data length as written.
    EXPECT_EQ(2u, info.transportPrivateDataLength);
    // The extension bytes were reached after skipping all of the above.
    ASSERT_TRUE(info.hasExtension);
    // The extension flags byte read after the length byte.
    EXPECT_EQ(0xE0, info.extensionFlags);

    // Without PCR the extension flags byte is the second byte after the flags byte.
    p = makePacket(0x100, false, 2, {3, 0x01, 1, 0xFF});
    // This short field reads back with status 0.
    ASSERT_EQ(0, readAdaptationField(p.data(), &info));
    // No PCR flag, so no PCR.
    EXPECT_FALSE(info.hasPcr);
    // The extension is still found.
    ASSERT_TRUE(info.hasExtension);
    // Its flags byte 0xFF.
    EXPECT_EQ(0xFF, info.extensionFlags);
}

TEST(SyntaxPsiAdaptationField, LengthsBoundEveryField)
{
    // Reused for every packet below.
    AdaptationFieldInfo info;
    // No adaptation field, or an empty one.
    Bytes p = makePacket(0x100, false, 1);
    // Status 1 when there is no field.
    EXPECT_EQ(1, readAdaptationField(p.data(), &info));
    // Length 0 is also refused. The 0xFF after it is not read as flags, since flags read back as
    // 0.
    p = makePacket(0x100, false, 3, {0, 0xFF});
    // Status 1 for an empty field.
    EXPECT_EQ(1, readAdaptationField(p.data(), &info));
    // Flags read back as 0.
    EXPECT_EQ(0, info.flags);
    // Past the packet.
    for (unsigned int afl : {184u, 200u, 255u}) {
        // A control-2 packet with the length byte under test.
        p = makePacket(0x100, false, 2, {(unsigned char)afl, 0xFF});
        // Status 2 when the length runs past the packet.
        EXPECT_EQ(2, readAdaptationField(p.data(), &info)) << afl;
        // No field value is filled in from such a field.
        EXPECT_FALSE(info.hasPcr);
    }
    // 183 is the largest length that fits.
    p = makePacket(0x100, false, 2, {183, 0x10});
    // Accepted.
    EXPECT_EQ(0, readAdaptationField(p.data(), &info));
    // Its PCR is read.
    EXPECT_TRUE(info.hasPcr);
    // PCR announced but only 6 bytes of field (flags + 5).
    p = makePacket(0x100, false, 3, {6, 0x10, 1, 2, 3, 4, 5});
    // Still status 0.
    EXPECT_EQ(0, readAdaptationField(p.data(), &info));
    // The uncovered PCR is not reported.
    EXPECT_FALSE(info.hasPcr);
    // Private data running past the field hides the extension behind it.
    p = makePacket(0x100, false, 3, {5, 0x03, 10, 0, 1, 0xE0});
    // Still status 0.
    EXPECT_EQ(0, readAdaptationField(p.data(), &info));
    // The extension stays unreported.
    EXPECT_FALSE(info.hasExtension);
    // Extension length 0 (no flags byte), or reaching past the field.
    p = makePacket(0x100, false, 3, {3, 0x01, 0, 0xE0});
    // Still status 0.
    EXPECT_EQ(0, readAdaptationField(p.data(), &info));
    // No extension flags are reported.
    EXPECT_FALSE(info.hasExtension);
    // Length 5 runs past the field end.
    p = makePacket(0x100, false, 3, {3, 0x01, 5, 0xE0});
    // Still status 0.
    EXPECT_EQ(0, readAdaptationField(p.data(), &info));
    // No extension reported here either.
    EXPECT_FALSE(info.hasExtension);
    // Extension flag with the field ending right after the flags byte.
    p = makePacket(0x100, false, 3, {1, 0x01});
    // Still status 0.
    EXPECT_EQ(0, readAdaptationField(p.data(), &info));
    // extensionFlag is the raw flag bit.
    EXPECT_TRUE(info.extensionFlag);
    // hasExtension also needs the extension's bytes inside the field.
    EXPECT_FALSE(info.hasExtension);
}

// ---------------------------------------------------------------- PAT

TEST(SyntaxPsiPat, EntriesBySectionLength)
{
    // Receives the parsed PAT.
    PatTable pat;
    // Zeroed, so cleanPatTable sees an empty entry list before the first fill.
    memset(&pat, 0, sizeof(pat));
    // One program: 1 on PID 0x1000, transport_stream_id 0x1234.
    Bytes s = makePat(0x1234, {{1, 0x1000}});
    // The builder's own length field holds 13.
    EXPECT_EQ(13, ((s[1] & 0x0F) << 8) | s[2]);
    // fillPatTable(section, table, bytes) returns 0 on success.
    ASSERT_EQ(0, fillPatTable(s.data(), &pat, (unsigned)s.size()));
    // The length read back.
    EXPECT_EQ(13, pat.section_length);
    // transport_stream_id read back.
    EXPECT_EQ(0x1234, pat.transport_stream_id);
    // One entry per program.
    EXPECT_EQ(1, pat.entryCount);
    // Frees the entries before the table is refilled.
    cleanPatTable(&pat);

    // Two programs: 0 on 0x10 and 2 on 0x1FFF.
    s = makePat(7, {{0, 0x10}, {2, 0x1FFF}});
    // The second fill succeeds.
    ASSERT_EQ(0, fillPatTable(s.data(), &pat, (unsigned)s.size()));
    // 5 + 8 + 4 = 17.
    EXPECT_EQ(17, pat.section_length);
    // Both programs became entries.
    ASSERT_EQ(2, pat.entryCount);
    // Receives a pointer into the table's entries.
    PatEntry* e = nullptr;
    // getPatEntryFromThisPat finds entries by index in section order.
    ASSERT_EQ(0, getPatEntryFromThisPat(&pat, 0, &e));
    EXPECT_EQ(0u, e->program_number);  // the network PID entry is kept
    EXPECT_EQ(0x10u, e->PID);
    // The second entry keeps the 13-bit maximum PID.
    ASSERT_EQ(0, getPatEntryFromThisPat(&pat, 1, &e));
    EXPECT_EQ(2u, e->program_number);
    EXPECT_EQ(0x1FFFu, e->PID);
    // An index past the last entry, or a negative one, returns 3.
    EXPECT_EQ(3, getPatEntryFromThisPat(&pat, 2, &e));
    EXPECT_EQ(3, getPatEntryFromThisPat(&pat, -1, &e));
    // Frees the entries.
    cleanPatTable(&pat);
    // Cleaning leaves no entries behind.
    EXPECT_EQ(nullptr, pat.entries);
    // The count is reset too.
    EXPECT_EQ(0, pat.entryCount);
    // On an emptied table the result is 2 rather than 3.
    EXPECT_EQ(2, getPatEntryFromThisPat(&pat, 0, &e));

    // section_length 9 holds no program; one that is not a multiple of 4 holds no part-entry.
    s = makePat(1, {}, 9);
    // Accepted with no program.
    ASSERT_EQ(0, fillPatTable(s.data(), &pat, (unsigned)s.size()));
    // So no entry.
    EXPECT_EQ(0, pat.entryCount);
    // Frees the table again.
    cleanPatTable(&pat);
    // 15 - 9 = 6 bytes hold one whole entry and half of another; the half is dropped.
    s = makePat(1, {{1, 0x100}, {2, 0x200}}, 15);  // the second entry would overlap the CRC
    // Still accepted.
    ASSERT_EQ(0, fillPatTable(s.data(), &pat, (unsigned)s.size()));
    // Only the whole entry is kept.
    EXPECT_EQ(1, pat.entryCount);
    // Frees the table again.
    cleanPatTable(&pat);
}

TEST(SyntaxPsiPat, RefusedSectionsLeaveRecordUntouched)
{
    // The record under test.
    PatTable pat;
    // Filled with 0xAB, so any write by a refused call shows in the comparison.
    memset(&pat, 0xAB, sizeof(pat));
    // A byte copy to compare against after each refused call.
    PatTable before = pat;
    // A valid PAT to spoil.
    Bytes s = makePat(1, {{1, 0x100}});
    // table_id 0x02 is a PMT.
    s[0] = 0x02;
    // Refused as not a PAT.
    EXPECT_EQ(PAT_NOT_PAT, fillPatTable(s.data(), &pat, (unsigned)s.size()));
    // Not a byte of the record changed.
    EXPECT_EQ(0, memcmp(&before, &pat, sizeof(pat)));

    // section_length 4095 against 1024 gathered bytes.
    s = makePat(1, {{1, 0x100}}, 4095);
    // Only 1024 bytes are handed over.
    s.resize(1024, 0xFF);
    // Refused as truncated.
    EXPECT_EQ(PAT_TRUNCATED, fillPatTable(s.data(), &pat, (unsigned)s.size()));
    // The record is again unchanged.
    EXPECT_EQ(0, memcmp(&before, &pat, sizeof(pat)));
}

TEST(SyntaxPsiPat, EveryTruncationStaysInsideItsBytes)
{
    // A three-program PAT to cut at every length.
    Bytes s = makePat(1, {{1, 0x100}, {2, 0x200}, {3, 0x300}});
    // Every prefix length from 0 up to the whole 25-byte section.
    for (size_t n = 0; n <= s.size(); ++n) {
        // An exact block, so any read past n is caught.
        Exact ex(s, n);
        // A fresh table for each length.
        PatTable pat;
        // Zeroed, so entries starts null.
        memset(&pat, 0, sizeof(pat));
        // Only n bytes are offered.
        int rc = fillPatTable(ex.data.get(), &pat, (unsigned)n);
        // Only the whole section succeeds.
        if (n == s.size()) {
            // The full section parses.
            EXPECT_EQ(0, rc);
            // All three programs come out.
            EXPECT_EQ(3, pat.entryCount);
        } else {
            // Every shorter length is refused.
            EXPECT_NE(0, rc) << n;
            // A refused length allocates no entries.
            EXPECT_EQ(nullptr, pat.entries);
        }
        // Safe on a table with no entries.
        cleanPatTable(&pat);
    }
}

TEST(SyntaxPsiPat, RealTwoProgramPat)
{
    // The two-program fixture.
    Bytes ts = readFixture("two_programs.ts");
    // The first PAT packet that starts a section.
    Bytes p = findPacket(ts, 0, true);
    // The search found one.
    ASSERT_EQ(TS_PACKET_SIZE, p.size());
    // Receives the tail and section parts of that packet.
    PsiPacketPayload pl;
    // The packet splits without error.
    ASSERT_EQ(0, getPsiPacketPayload(p.data(), &pl));
    // Receives the fixture's PAT.
    PatTable pat;
    // Zeroed before its first fill.
    memset(&pat, 0, sizeof(pat));
    // Parses the section part of the packet.
    ASSERT_EQ(0, fillPatTable(pl.section, &pat, pl.sectionLength));
    // The fixture's transport_stream_id.
    EXPECT_EQ(1, pat.transport_stream_id);
    // Two programs.
    ASSERT_EQ(2, pat.entryCount);
    // ffprobe: program 1 on PMT PID 4096, program 2 on 4097.
    EXPECT_EQ(1u, pat.entries->program_number);
    // Program 1's PMT PID.
    EXPECT_EQ(4096u, pat.entries->PID);
    // The second entry.
    EXPECT_EQ(2u, pat.entries->next->program_number);
    // Program 2's PMT PID.
    EXPECT_EQ(4097u, pat.entries->next->PID);
    // Its CRC_32 holds, but only with its last byte in hand.
    const unsigned size = 3 + (unsigned)pat.section_length;
    // The table is no longer needed.
    cleanPatTable(&pat);
    // With the last CRC byte the check passes.
    EXPECT_TRUE(isPsiSectionCrcValid(pl.section, size));
    // Without it, it fails.
    EXPECT_FALSE(isPsiSectionCrcValid(pl.section, size - 1));
    // crc32Mpeg2 gives CRC-32/MPEG-2's published check value.
    EXPECT_EQ(0x0376E6E7u, crc32Mpeg2((const unsigned char*)"123456789", 9));  // CRC-32/MPEG-2's check value
}

TEST(SyntaxPsiPat, ModulePatFromARealPat)
{
    // A scratch directory for the captured log.
    testsupport::TempDir dir("korbalt_psi_");
    // Captures what printModulePat logs.
    LogCapture log(dir);
    // The two-program fixture.
    Bytes ts = readFixture("two_programs.ts");
    // Its first PAT packet.
    Bytes p = findPacket(ts, 0, true);
    // The split packet.
    PsiPacketPayload pl;
    // Split without error.
    ASSERT_EQ(0, getPsiPacketPayload(p.data(), &pl));

    // Module PAT state starts out invalid.
    initModulePat();
    // Nothing parsed yet.
    EXPECT_FALSE(isModulePatValid());
    // parseModulePat fills the module's own PAT.
    ASSERT_EQ(0, parseModulePat(pl.section, pl.sectionLength));
    // Valid after a parse.
    EXPECT_TRUE(isModulePatValid());
    // Zeroes the source packet; correct reads below show the module no longer reads from it.
    p.assign(p.size(), 0);  // the module holds its own copy

    // A copy of an entry, filled by the getter.
    PatEntry e;
    // Receives each field value.
    unsigned int v = 0;
    // getModulePatEntry copies entry 1 out.
    ASSERT_EQ(0, getModulePatEntry(1, &e));
    // The copy's next is null, so it cannot reach the module's list.
    EXPECT_EQ(nullptr, e.next);
    // getPatEntryField reads one field of an entry by code.
    EXPECT_EQ(0, getPatEntryField(&e, PAT_FIELD_PROGRAM_NUMBER, &v));
    // Program number 2.
    EXPECT_EQ(2u, v);
    // The PID field.
    EXPECT_EQ(0, getPatEntryField(&e, PAT_FIELD_PID, &v));
    // PID 4097.
    EXPECT_EQ(4097u, v);
    // An unknown field code returns 1, and so does a null entry.
    EXPECT_EQ(1, getPatEntryField(&e, 2, &v));
    // A null entry returns 1.
    EXPECT_EQ(1, getPatEntryField(nullptr, PAT_FIELD_PID, &v));
    // Indexes past the end or below zero return 3.
    EXPECT_EQ(3, getModulePatEntry(2, &e));
    // Negative index.
    EXPECT_EQ(3, getModulePatEntry(-1, &e));

    // The current index starts at 0.
    EXPECT_EQ(0, getModulePatCurrentIndex());
    // Setting it to 1 is accepted.
    EXPECT_EQ(0, setModulePatCurrentIndex(1));
    // Setting it to 2 is refused with 3.
    EXPECT_EQ(3, setModulePatCurrentIndex(2));
    // The refused call left the index at 1.
    EXPECT_EQ(1, getModulePatCurrentIndex());

    // A refused section leaves the module PAT as it was; an added program goes last.
    Bytes notPat = makePat(1, {{9, 0x200}});
    // table_id 0x02, so parseModulePat must refuse it.
    notPat[0] = 0x02;
    // Refused; the module PAT keeps its two programs.
    EXPECT_EQ(PAT_NOT_PAT, parseModulePat(notPat.data(), (unsigned)notPat.size()));
    // addProgramToModulePat(program, PID) appends after the parsed programs. 0x1234 prints as
    // 4660.
    EXPECT_EQ(0, addProgramToModulePat(0x1234, 0x1FFF));
    // Logs every program as one line.
    printModulePat();
    // The three programs in order, PIDs in hex.
    EXPECT_EQ("ProgramNumber [1] PID [0x1000]\nProgramNumber [2] PID [0x1001]\nProgramNumber [4660] PID [0x1FFF]\n",
              log.text());
    // Still valid.
    EXPECT_TRUE(isModulePatValid());

    // Cleaning invalidates the module PAT.
    cleanModulePat();
    // Invalid after cleaning.
    EXPECT_FALSE(isModulePatValid());
    // Entry lookups then return 2.
    EXPECT_EQ(2, getModulePatEntry(0, &e));
    // Cleaning also resets the current index to 0.
    EXPECT_EQ(0, getModulePatCurrentIndex());
}

TEST(SyntaxPsiPat, ModulePatReadWhileAnotherThreadReplacesIt)
{
    // One program.
    Bytes one = makePat(1, {{1, 0x100}});
    // Two programs, so index 1 exists only here.
    Bytes two = makePat(1, {{2, 0x200}, {3, 0x300}});
    // Tells the writer thread to finish.
    std::atomic<bool> stop(false);
    // Counts the writer's parses so far.
    std::atomic<int> written(0);
    // Alternates the two sections and cleans the module PAT on every seventh pass, starting with
    // the first.
    std::thread writer([&] {
        // Runs until stop is set, counting each pass.
        for (int i = 0; !stop; ++i, ++written) {
            // Odd passes take the one-program section, even passes the two-program one.
            const Bytes& pat = i & 1 ? one : two;
            // Replaces the module PAT while the reader reads.
            parseModulePat(pat.data(), (unsigned)pat.size());
            // Every seventh pass leaves the module empty.
            if (i % 7 == 0)
                cleanModulePat();
        }
    });
    // Waits for 100 writes, so the reads overlap a running writer.
    while (written < 100)
        std::this_thread::yield();
    // Successful reads of entry 0.
    int seen = 0;
    // A writer descheduled just after a clean-up can leave nothing to see for a while:
    // read on until something was seen (or long enough to call it a failure).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // At least 20000 reads, then more while nothing has been seen and the ten seconds have not
    // passed.
    for (int i = 0; i < 20000 || (seen == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
        // A fresh copy each read.
        PatEntry e;
        // Reads may fail while the module is empty.
        if (getModulePatEntry(0, &e) == 0) {
            // A copy, and always one that a section held.
            EXPECT_TRUE(e.program_number == 1 ? e.PID == 0x100 : e.program_number == 2 && e.PID == 0x200);
            // Counts this read.
            ++seen;
        }
        // The result is ignored; this only writes the index while the writer replaces the table.
        setModulePatCurrentIndex(1);
    }
    // Ends the writer.
    stop = true;
    // Waits for it to stop.
    writer.join();
    // Cleans the module after the writer has stopped.
    cleanModulePat();
    // At least one read must have succeeded.
    EXPECT_GT(seen, 0);
}

// ---------------------------------------------------------------- PMT

TEST(SyntaxPsiPmt, ElementsFollowProgramInfo)
{
    // One registration descriptor, tag 0x05 with four bytes.
    Bytes progDesc = {0x05, 0x04, 'A', 'B', 'C', 'D'};  // program_info_length 6
    // Two elements without descriptors, on PIDs 0x100 and 0x101.
    Bytes s = makePmt(1, 0x100, progDesc, {{0x02, 0x100, {}}, {0x81, 0x101, {}}});
    // Filled by processPmtPrivateSection.
    PmtTable* pmt = nullptr;
    // Parses program 1.
    ASSERT_EQ(0, processPmtPrivateSection(s.data(), (unsigned)s.size(), 1, &pmt));
    // A table was allocated.
    ASSERT_NE(nullptr, pmt);
    // Program 1.
    EXPECT_EQ(1u, pmt->program_number);
    // Version 1 from the 0xC3 byte.
    EXPECT_EQ(1u, pmt->version_number);
    // current_next_indicator set.
    EXPECT_EQ(1u, pmt->current_next_indicator);
    // The PCR PID.
    EXPECT_EQ(0x100u, pmt->PCR_PID);
    // Six descriptor bytes.
    EXPECT_EQ(6u, pmt->program_info_length);
    // program_descriptors points into the section buffer itself, so that buffer must outlive the
    // table.
    EXPECT_EQ(s.data() + 12, pmt->program_descriptors);
    // At least one element.
    ASSERT_NE(nullptr, pmt->elements);
    // A second element.
    ASSERT_NE(nullptr, pmt->elements->next);
    // No third.
    EXPECT_EQ(nullptr, pmt->elements->next->next);
    // Two elements.
    EXPECT_EQ(2u, pmt->elementCount);
    // Elements at offsets 18 and 23: their fields are the bytes there.
    EXPECT_EQ(s[18], pmt->elements->stream_type);
    // The second element's type from offset 23.
    EXPECT_EQ(s[23], pmt->elements->next->stream_type);
    // An element without descriptors has no descriptor pointer.
    EXPECT_EQ(nullptr, pmt->elements->descriptors);
    // Its ES_info_length is 0.
    EXPECT_EQ(0, pmt->elements->ES_info_length);

    // Receives each parameter.
    unsigned int v = 0;
    // getPmtElementStreamParam(what, table, index, out): what 1 gives stream_type, what 0 the
    // elementary PID.
    EXPECT_EQ(0, getPmtElementStreamParam(1, pmt, 1, &v));
    // Element 1's type.
    EXPECT_EQ(0x81u, v);
    // Element 1's PID.
    EXPECT_EQ(0, getPmtElementStreamParam(0, pmt, 1, &v));
    // PID 0x101.
    EXPECT_EQ(0x101u, v);
    // Indexes outside 0 to 1, and what codes other than 0 and 1, return 1.
    EXPECT_EQ(1, getPmtElementStreamParam(0, pmt, 2, &v));
    // Negative index.
    EXPECT_EQ(1, getPmtElementStreamParam(0, pmt, -1, &v));
    // Unknown what code.
    EXPECT_EQ(1, getPmtElementStreamParam(2, pmt, 0, &v));

    // Receives a descriptor's tag or payload.
    PrivateDescPayload q;
    // Zeroed so stale values cannot pass.
    memset(&q, 0, sizeof(q));
    // what 1 asks for the payload and its length, what 0 for the tag.
    q.what = 1;
    // Element index -1 selects the program descriptors.
    ASSERT_EQ(0, getElementaryPrivateDescPayload(pmt, -1, 0, &q));
    // The descriptor's four payload bytes.
    EXPECT_EQ(4, q.length);
    // They spell ABCD.
    EXPECT_EQ(0, memcmp(q.value.payload, "ABCD", 4));
    // An element without descriptors has none to give.
    q.what = 0;
    // With no descriptor to read, the call returns 1.
    EXPECT_EQ(1, getElementaryPrivateDescPayload(pmt, 0, 0, &q));
    // what is left as it was.
    EXPECT_EQ(0, q.what);
    // So is length.
    EXPECT_EQ(0, q.length);
    // Frees the table and nulls the pointer.
    cleanPmtTable(&pmt);
    // The pointer was nulled.
    EXPECT_EQ(nullptr, pmt);
}

TEST(SyntaxPsiPmt, RefusedSectionsAllocateNothing)
{
    // A valid PMT for program 1.
    Bytes s = makePmt(1, 0x100, {}, {{0x02, 0x100, {}}});
    // Stays null on every refusal below.
    PmtTable* pmt = nullptr;
    // The section is for program 1 but program 2 was asked for.
    EXPECT_EQ(PMT_OTHER_PROGRAM, processPmtPrivateSection(s.data(), (unsigned)s.size(), 2, &pmt));
    // Nothing allocated.
    EXPECT_EQ(nullptr, pmt);
    // A copy to spoil.
    Bytes t = s;
    // table_id 0 is a PAT.
    t[0] = 0x00;
    // Refused as not a PMT.
    EXPECT_EQ(PMT_NOT_PMT, processPmtPrivateSection(t.data(), (unsigned)t.size(), 1, &pmt));
    // Nothing allocated.
    EXPECT_EQ(nullptr, pmt);

    // ES_info_length past the section.
    Bytes bad = makePmt(1, 0x100, {}, {{0x02, 0x100, {0x0A, 0x02, 'e', 'n'}}});
    // With no program descriptors the element starts at offset 12, so bytes 15 and 16 hold its
    // ES_info_length; 0xF0 0x40 make it 64.
    bad[12 + 3] = 0xF0;
    // 64 is far past the section end.
    bad[12 + 4] = 0x40;
    // Refused as malformed.
    EXPECT_EQ(PMT_MALFORMED, processPmtPrivateSection(bad.data(), (unsigned)bad.size(), 1, &pmt));
    // Nothing allocated.
    EXPECT_EQ(nullptr, pmt);
    // program_info_length past the section.
    bad = makePmt(1, 0x100, {}, {{0x02, 0x100, {}}});
    // Bytes 10 and 11 make program_info_length 0x3FF, 1023.
    bad[10] = 0xF3;
    // Past the section.
    bad[11] = 0xFF;
    // Refused as malformed.
    EXPECT_EQ(PMT_MALFORMED, processPmtPrivateSection(bad.data(), (unsigned)bad.size(), 1, &pmt));
    // Nothing allocated.
    EXPECT_EQ(nullptr, pmt);
    // section_length 4095 with 1024 bytes gathered; and one too small to hold the header.
    bad = makePmt(1, 0x100, {}, {{0x02, 0x100, {}}}, 4095);
    // Only 1024 bytes are handed over.
    bad.resize(1024, 0xFF);
    // Refused as malformed.
    EXPECT_EQ(PMT_MALFORMED, processPmtPrivateSection(bad.data(), (unsigned)bad.size(), 1, &pmt));
    // The fixed fields after section_length plus the CRC take 13 bytes, so 8 cannot hold them.
    bad = makePmt(1, 0x100, {}, {}, 8);
    // Refused as malformed.
    EXPECT_EQ(PMT_MALFORMED, processPmtPrivateSection(bad.data(), (unsigned)bad.size(), 1, &pmt));
    // Nothing allocated.
    EXPECT_EQ(nullptr, pmt);
}

TEST(SyntaxPsiPmt, EveryTruncationStaysInsideItsBytes)
{
    // Program and element descriptors give the walk several boundaries to be cut at.
    Bytes s = makePmt(3, 0x1FF, {0x05, 0x04, 'B', 'S', 'S', 'D'},
                      {{0x02, 0x100, {0x02, 0x01, 0x00}}, {0x06, 0x101, {0x05, 0x04, 'B', 'S', 'S', 'D', 0x0A, 0x00}}});
    // Every prefix length, up to and including the whole section.
    for (size_t n = 0; n <= s.size(); ++n) {
        // An exact block, so any read past n is caught.
        Exact ex(s, n);
        // Stays null unless the whole section parses.
        PmtTable* pmt = nullptr;
        // Parses program 3 from the first n bytes.
        int rc = processPmtPrivateSection(ex.data.get(), (unsigned)n, 3, &pmt);
        // The validator agrees with the parser at every length.
        EXPECT_EQ(n == s.size(), validatePmtPrivateSection(ex.data.get(), (unsigned)n)) << n;
        // Only the whole section succeeds.
        if (n == s.size()) {
            // The full section parses.
            ASSERT_EQ(0, rc);
            // Receives element 1's PID.
            unsigned int pid = 0;
            // Element 1 reached after walking element 0's descriptors.
            EXPECT_EQ(0, getPmtElementStreamParam(0, pmt, 1, &pid));
            // PID 0x101.
            EXPECT_EQ(0x101u, pid);
            // Frees the table.
            cleanPmtTable(&pmt);
        } else {
            // Every shorter length is refused.
            EXPECT_NE(0, rc) << n;
            // A refused length allocates nothing.
            EXPECT_EQ(nullptr, pmt);
        }
    }
}

TEST(SyntaxPsiPmt, CreateProgElementBounds)
{
    // A buffer larger than the element's claimed size.
    Bytes e(300, 0x00);
    // Stream type 0x1B.
    e[0] = 0x1B;
    // 0xE1 keeps PID bits 12-8 of 0x01, so with 0x00 next the PID is 0x100.
    e[1] = 0xE1;
    // The PID's low byte.
    e[2] = 0x00;
    // 0xF1 keeps bits 9-8 of the ES_info_length.
    e[3] = 0xF1;
    e[4] = 0x05;  // ES_info_length 0x105
    // Receives the allocated element.
    ProgElement* el = nullptr;
    // Receives the bytes the element takes.
    unsigned int size = 0;
    // createProgElement(bytes, size, element, available) returns 0 when the element fits.
    ASSERT_EQ(0, createProgElement(e.data(), &size, &el, (unsigned)e.size()));
    // 5 header bytes plus 0x105 (261) descriptor bytes give 266.
    EXPECT_EQ(266u, size);
    // ES_info_length as written.
    EXPECT_EQ(0x105, el->ES_info_length);
    // The PID from bytes 1 and 2.
    EXPECT_EQ(0x100u, el->elementary_PID);
    // The descriptors point into the input rather than into a copy.
    EXPECT_EQ(e.data() + 5, el->descriptors);
    // The element is released here with free.
    free(el);
    // Reset for the refusals below.
    el = nullptr;
    // One byte short of 266 is refused.
    EXPECT_EQ(1, createProgElement(e.data(), &size, &el, 265));
    // Nothing allocated.
    EXPECT_EQ(nullptr, el);
    // So is less than the five header bytes.
    EXPECT_EQ(1, createProgElement(e.data(), &size, &el, 4));
    // Nothing allocated.
    EXPECT_EQ(nullptr, el);
}

TEST(SyntaxPsiPmt, DescriptorWalkStaysInsideLoop)
{
    // Three descriptors: tags 0x0A and 0x05 with four bytes each, and 0x52 with one.
    Bytes loop = {0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x05, 0x04, 'A', 'C', '-', '3', 0x52, 0x01, 0x07};
    // One element carries the loop.
    Bytes s = makePmt(1, 0x100, {}, {{0x81, 0x101, loop}});
    // Filled by processPmtPrivateSection.
    PmtTable* pmt = nullptr;
    // Parses program 1.
    ASSERT_EQ(0, processPmtPrivateSection(s.data(), (unsigned)s.size(), 1, &pmt));
    // A descriptor index and what the walk should give for it.
    struct Case {
        unsigned int index;
        int rc;
        unsigned int tag;
        int length;
    } cases[] = {{0, 0, 0x0A, 4}, {1, 0, 0x05, 4}, {2, 0, 0x52, 1}, {3, 1, 0, 0}, {1000, 1, 0, 0}};
    // Each index is asked for with what 0 (tag) and what 1 (payload).
    for (auto& c : cases) {
        // Fresh for each index.
        PrivateDescPayload q;
        // Zeroed so stale values cannot pass.
        memset(&q, 0, sizeof(q));
        // what 0 asks for the tag.
        q.what = 0;
        // Indexes 3 and 1000 lie past the three descriptors and return 1.
        EXPECT_EQ(c.rc, getElementaryPrivateDescPayload(pmt, 0, c.index, &q)) << c.index;
        // The tag is checked only when one was found.
        if (c.rc == 0) {
            // The tag for this index.
            EXPECT_EQ(c.tag, q.value.tag);
        }
        // what 1 asks for the payload.
        q.what = 1;
        // Same status as for the tag.
        EXPECT_EQ(c.rc, getElementaryPrivateDescPayload(pmt, 0, c.index, &q));
        // The payload length, 0 when refused.
        EXPECT_EQ(c.length, q.length);
    }
    // Missing element, and no program descriptors.
    PrivateDescPayload q;
    // Zeroed first.
    memset(&q, 0, sizeof(q));
    // There is no element 1.
    EXPECT_EQ(1, getElementaryPrivateDescPayload(pmt, 1, 0, &q));
    // There are no program descriptors.
    EXPECT_EQ(1, getElementaryPrivateDescPayload(pmt, -1, 0, &q));
    // A null table.
    EXPECT_EQ(1, getElementaryPrivateDescPayload(nullptr, 0, 0, &q));
    // Frees the table before the next loop reuses the pointer.
    cleanPmtTable(&pmt);

    // A last descriptor whose length runs past the loop is not handed out,
    // nor one whose length byte is missing.
    for (Bytes bad : {Bytes{0x0A, 0x02, 'e', 'n', 0x05, 0x09, 'B', 'S'}, Bytes{0x0A, 0x02, 'e', 'n', 0x05}}) {
        // A single element carries the bad loop.
        s = makePmt(1, 0x100, {}, {{0x06, 0x100, bad}});
        // The section itself is still accepted.
        ASSERT_EQ(0, processPmtPrivateSection(s.data(), (unsigned)s.size(), 1, &pmt));
        // Asks for payloads.
        q.what = 1;
        // The first descriptor is whole.
        EXPECT_EQ(0, getElementaryPrivateDescPayload(pmt, 0, 0, &q));
        // Two payload bytes.
        EXPECT_EQ(2, q.length);
        // The cut descriptor is refused.
        EXPECT_EQ(1, getElementaryPrivateDescPayload(pmt, 0, 1, &q));
        // Frees the table.
        cleanPmtTable(&pmt);
    }
}

TEST(SyntaxPsiPmt, ValidateNeedsTheWholeSection)
{
    // A valid PMT with one element.
    Bytes s = makePmt(1, 0x100, {}, {{0x02, 0x100, {}}});
    // The whole section.
    EXPECT_TRUE(validatePmtPrivateSection(s.data(), (unsigned)s.size()));
    // More bytes than section_length needs are still accepted.
    EXPECT_TRUE(validatePmtPrivateSection(s.data(), 1024));
    // One byte short is refused.
    EXPECT_FALSE(validatePmtPrivateSection(s.data(), (unsigned)s.size() - 1));  // CRC's last byte missing
    // Two bytes cannot even hold section_length.
    EXPECT_FALSE(validatePmtPrivateSection(s.data(), 2));
    // A table_id of 0 is refused.
    s[0] = 0x00;
    // Refused despite the full length.
    EXPECT_FALSE(validatePmtPrivateSection(s.data(), (unsigned)s.size()));
}

TEST(SyntaxPsiPmt, RealFixturePmts)
{
    // A fixture PMT and what its packet should parse to.
    struct Case {
        const char* file;
        unsigned int pmtPid;
        unsigned int program;
        unsigned int pcrPid;
        std::vector<std::pair<unsigned, unsigned>> elements;  // stream_type, PID (as ffprobe shows them)
        // Element whose first descriptor is checked; 99 with tag 0 means no descriptor check.
        unsigned int descElement;
        unsigned int descTag;
        std::string descPayload;
    } cases[] = {
        {"two_programs.ts", 4097, 2, 258, {{0x1B, 0x102}, {0x0F, 0x103}}, 99, 0, ""},
        {"two_programs.ts", 4096, 1, 256, {{0x02, 0x100}, {0x03, 0x101}}, 99, 0, ""},
        {"s302m_2ch_20.ts", 4096, 1, 256, {{0x06, 0x100}}, 0, 0x05, "BSSD"},
        {"mpeg2_576_16x9_ac3.ts", 4096, 1, 256, {{0x02, 0x100}, {0x81, 0x101}}, 1, 0x05, "AC-3"},
    };
    // One PMT packet per case.
    for (auto& c : cases) {
        // Failures name the fixture.
        SCOPED_TRACE(c.file);
        // The fixture's bytes.
        Bytes ts = readFixture(c.file);
        // The first packet of the PMT PID that starts a section.
        Bytes p = findPacket(ts, c.pmtPid, true);
        // One was found.
        ASSERT_EQ(TS_PACKET_SIZE, p.size());
        // Its split payload.
        PsiPacketPayload pl;
        // The split succeeds.
        ASSERT_EQ(0, getPsiPacketPayload(p.data(), &pl));
        // The section validates.
        ASSERT_TRUE(validatePmtPrivateSection(pl.section, pl.sectionLength));
        // Filled by the parse.
        PmtTable* pmt = nullptr;
        // Parses the expected program.
        ASSERT_EQ(0, processPmtPrivateSection(pl.section, pl.sectionLength, c.program, &pmt));
        // The PCR PID.
        EXPECT_EQ(c.pcrPid, pmt->PCR_PID);
        // The element count.
        ASSERT_EQ(c.elements.size(), pmt->elementCount);
        // Each element's type and PID in section order.
        for (size_t i = 0; i < c.elements.size(); ++i) {
            // Filled by the two calls below.
            unsigned int type = 0, pid = 0;
            // what 1: stream_type.
            ASSERT_EQ(0, getPmtElementStreamParam(1, pmt, (int)i, &type));
            // what 0: PID.
            ASSERT_EQ(0, getPmtElementStreamParam(0, pmt, (int)i, &pid));
            // The type expected.
            EXPECT_EQ(c.elements[i].first, type);
            // The PID expected.
            EXPECT_EQ(c.elements[i].second, pid);
        }
        // Only cases with a descriptor tag are checked.
        if (c.descTag) {
            // Receives the tag, then the payload.
            PrivateDescPayload q;
            // Zeroed, so what is 0 and the first call asks for the tag.
            memset(&q, 0, sizeof(q));
            // The first descriptor of the element.
            ASSERT_EQ(0, getElementaryPrivateDescPayload(pmt, (int)c.descElement, 0, &q));
            // Its tag.
            EXPECT_EQ(c.descTag, q.value.tag);
            // Now the payload.
            q.what = 1;
            // Same descriptor.
            ASSERT_EQ(0, getElementaryPrivateDescPayload(pmt, (int)c.descElement, 0, &q));
            // Its length.
            ASSERT_EQ((int)c.descPayload.size(), q.length);
            // Its bytes as text.
            EXPECT_EQ(c.descPayload, std::string((const char*)q.value.payload, (size_t)q.length));
        }
        // Frees the table.
        cleanPmtTable(&pmt);
    }
}

TEST(SyntaxPsiPmt, ModuleListKeepsTheNewestTableOfEachProgram)
{
    // A scratch directory for the captured log.
    testsupport::TempDir dir("korbalt_psi_");
    // Captures the list's output.
    LogCapture log(dir);
    // The two-program fixture.
    Bytes ts = readFixture("two_programs.ts");
    // The list starts out invalid.
    initPmtList();
    // Empty before any insert.
    EXPECT_FALSE(isPmtListValid());
    // PMT PIDs are 4096 and 4097.
    for (unsigned int program : {1u, 2u}) {
        // Each table from a packet of its own that is gone once the table is in the list.
        Bytes p = findPacket(ts, 4095 + program, true);
        // Its split payload.
        PsiPacketPayload pl;
        // The split succeeds.
        ASSERT_EQ(0, getPsiPacketPayload(p.data(), &pl));
        // Filled by the parse.
        PmtTable* pmt = nullptr;
        // Parses this program's section.
        ASSERT_EQ(0, processPmtPrivateSection(pl.section, pl.sectionLength, program, &pmt));
        // The list takes the table.
        EXPECT_EQ(0, insertPmtIntoList(pmt));
        // Inserting the same pointer again must neither add a record nor free it.
        EXPECT_EQ(0, insertPmtIntoList(pmt));  // twice: still one record, not freed
    }
    // Valid after inserts.
    EXPECT_TRUE(isPmtListValid());
    // findPmtInList reports by program number.
    EXPECT_TRUE(findPmtInList(2));
    // Program 3 was never inserted.
    EXPECT_FALSE(findPmtInList(3));
    // A null table is refused with 1.
    EXPECT_EQ(1, insertPmtIntoList(nullptr));

    // Version 1 of program 1 with one element replaces the version in the list.
    Bytes v1 = makePmt(1, 0x1FF, {}, {{0x0F, 0x120, {}}});
    // Filled by the parse.
    PmtTable* pmt = nullptr;
    // Parses the newer program 1 table.
    ASSERT_EQ(0, processPmtPrivateSection(v1.data(), (unsigned)v1.size(), 1, &pmt));
    // Replaces the fixture's program 1 table.
    EXPECT_EQ(0, insertPmtIntoList(pmt));

    // A program, a field code, and the status and value expected.
    struct Case {
        unsigned int program;
        int field;
        int rc;
        unsigned int value;
    } cases[] = {
        {1, PMT_FIELD_PROGRAM_NUMBER, 0, 1}, {1, PMT_FIELD_VERSION_NUMBER, 0, 1},
        {1, PMT_FIELD_PCR_PID, 0, 0x1FF},    {1, PMT_FIELD_ELEMENT_COUNT, 0, 1},
        {2, PMT_FIELD_PCR_PID, 0, 258},      {2, PMT_FIELD_ELEMENT_COUNT, 0, 2},
        {2, PMT_FIELD_PROGRAM_INFO_LENGTH, 0, 0}, {2, PMT_FIELD_CURRENT_NEXT_INDICATOR, 0, 1},
        {3, PMT_FIELD_PCR_PID, 1, 0},        {2, 6, 2, 0}, {2, -1, 2, 0},
    };
    // getPmtListField returns 1 for a program not in the list and 2 for an unknown field code; in
    // both cases v stays 0.
    for (const Case& c : cases) {
        // Zero before each call.
        unsigned int v = 0;
        // The status expected.
        EXPECT_EQ(c.rc, getPmtListField(c.program, c.field, &v)) << c.program << " " << c.field;
        // The value expected.
        EXPECT_EQ(c.value, v) << c.program << " " << c.field;
    }
    // Logs each table and its elements.
    printPmtList();
    // All that was logged.
    std::string text = log.text();
    // The two unknown-field calls log these lines first. Starting at the first "Parameter" skips
    // earlier output; if it is missing, std::min turns npos into an empty string instead of an
    // exception.
    EXPECT_EQ("Parameter not implemented yet\nParameter not implemented yet\n"
              "ProgramNumber [1] VersionNumber [1] PcrPid [0x01FF]\nStreamType [0x0F] PID [0x0120]\n"
              "ProgramNumber [2] VersionNumber [0] PcrPid [0x0102]\n"
              "StreamType [0x1B] PID [0x0102]\nStreamType [0x0F] PID [0x0103]\n",
              text.substr(std::min(text.size(), text.find("Parameter"))));

    // Empties the list.
    cleanPmtList();
    // Invalid after cleaning.
    EXPECT_FALSE(isPmtListValid());
    // Program 2 is no longer found.
    EXPECT_FALSE(findPmtInList(2));
}

// ---------------------------------------------------------------- names

TEST(SyntaxPsiNames, DescriptorTagsAtTheirBoundaries)
{
    // A tag and the name it should map to.
    struct Case {
        int tag;
        const char* text;
    } cases[] = {
        {0, "Reserved"},
        {1, "Reserved"},
        {2, "Video Stream Descriptor"},
        {5, "Registration Descriptor"},
        {10, "ISO 639 Language Descriptor"},
        {18, "IBP Descriptor"},
        {19, "DSM-CC Descriptor"},
        {26, "DSM-CC Descriptor"},
        {27, "MPEG-4 Video Descriptor"},
        {34, "FmxBufferSize Descriptor"},
        {35, "MultiplexBuffer Descriptor"},
        {36, "Reserved or User Private Descriptor"},
        {160, "Reserved or User Private Descriptor"},
        {161, "ETV-BIF Platform Descriptor"},
        {162, "ETV Integrated Signaling Descriptor"},
        {163, "Reserved or User Private Descriptor"},
        {255, "Reserved or User Private Descriptor"},
        {0x105, "Registration Descriptor"},
        {-1, "Reserved or User Private Descriptor"},
    };
    // Every tag, inside or outside 0 to 255, gets a name, never null. 0x105 gets the same name as
    // 5.
    for (auto& c : cases) {
        // The name for this tag.
        const char* t = getDescTypeString(c.tag);
        // Never null.
        ASSERT_NE(nullptr, t) << c.tag;
        // The text expected.
        EXPECT_STREQ(c.text, t) << c.tag;
    }
}

TEST(SyntaxPsiNames, StreamTypesAtTheirBoundaries)
{
    // A stream type and its description.
    struct Case {
        int type;
        const char* text;  // null: no text
    } cases[] = {
        {-1, nullptr},
        {0, "ITU-T | ISO/IEC Reserved"},
        {1, "ISO/IEC 11172 Video"},
        {2, "ITU-T Rec. H.262 | ISO/IEC 13818-2 Video or ISO/IEC 11172-2 constrained parameter video stream"},
        {15, "ISO/IEC 13818-7 Audio with ADTS transport syntax"},
        {19, "ISO/IEC 14496-1 SL-packetized stream or FlexMux stream carried in ISO/IEC14496_sections."},
        {20, "ISO/IEC 13818-6 Synchronized Download Protocol"},
        // Named by the current edition of H.222.0 | 13818-1 (HEVC is how every H.265 stream
        // is signalled); the older entries keep their texts.
        {0x15, "Metadata carried in PES packets"},
        {0x1A, "IPMP stream (defined in ISO/IEC 13818-11, MPEG-2 IPMP)"},
        {27, "ITU-T Rec. H.264 | ISO/IEC 14496-10 AVC video stream"},
        {0x1C, "ISO/IEC 14496-3 Audio, without using any additional transport syntax, such as DST, ALS and SLS"},
        {0x24, "Rec. ITU-T H.265 | ISO/IEC 23008-2 video stream or an HEVC temporal video sub-bitstream"},
        {0x2D, "ISO/IEC 23008-3 Audio with MHAS transport syntax - main stream"},
        {0x33, "VVC video stream or a VVC temporal video sub-bitstream conforming to one or more profiles defined "
               "in Annex A of Rec. ITU-T H.266 | ISO/IEC 23090-3"},
        {0x35, "EVC video stream or an EVC temporal video sub-bitstream conforming to one or more profiles "
               "defined in ISO/IEC 23094-1"},
        {0x36, "ITU-T Rec. H.222.0 | ISO/IEC 13818-1 Reserved"},
        {126, "ITU-T Rec. H.222.0 | ISO/IEC 13818-1 Reserved"},
        {127, "IPMP stream"},
        {128, "User Private"},
        {129, "AC3"},
        {130, "User Private"},
        {134, "ANSI/SCTE 35"},
        {255, "User Private"},
        {256, nullptr},
        {300, nullptr},
    };
    // In these cases only types outside 0 to 255 give null.
    for (auto& c : cases) {
        // The text for this type.
        const char* t = getStreamTypeDesc(c.type);
        // Out of range: no text.
        if (!c.text) {
            // Null expected.
            EXPECT_EQ(nullptr, t) << c.type;
        } else {
            // The text expected.
            EXPECT_STREQ(c.text, t) << c.type;
        }
    }
}

// ---------------------------------------------------------------- PES header

TEST(SyntaxPsiPes, StreamIdsWithOptionalHeader)
{
    // A stream_id and whether an optional PES header follows.
    struct Case {
        int id;
        int has;
    } cases[] = {{-1, 1},  {0, 1},   {187, 1}, {188, 0}, {189, 1}, {190, 0}, {191, 0}, {0xC0, 1}, {0xE0, 1},
                 {239, 1}, {240, 0}, {241, 0}, {242, 0}, {243, 1}, {247, 1}, {248, 0}, {249, 1},  {254, 1},
                 {255, 0}, {256, 1}};
    // These cases return 0 only for ids 188, 190, 191, 240 to 242, 248 and 255; ids outside 0 to
    // 255 return 1.
    for (auto& c : cases)
        EXPECT_EQ(c.has, hasPesHeader(c.id)) << c.id;
}

TEST(SyntaxPsiPes, TimeStampsOnlyWhereTheHeaderCoversThem)
{
    // header: marker byte, flags byte, PES_header_data_length, then PTS, DTS.
    auto hdr = [](unsigned flags, unsigned hdl, Bytes ts) {
        // The three bytes after PES_packet_length. 0x80 is the fixed '10' marker, flags << 6 puts
        // PTS_DTS_flags in bits 7-6, and hdl is PES_header_data_length.
        Bytes h = {0x80, (unsigned char)(flags << 6), (unsigned char)hdl};
        h.insert(h.end(), ts.begin(), ts.end());
        return h;
    };
    // Every PTS value and marker bit set: 2^33 - 1.
    Bytes maxPts = {0x3F, 0xFF, 0xFF, 0xFF, 0xFF};
    // Prefix '0010' with all markers set and every value bit clear: 0.
    Bytes zeroPts = {0x21, 0x00, 0x01, 0x00, 0x01};
    // A header, how many of its bytes are offered, and what should be read.
    struct Case {
        Bytes header;
        unsigned int length;  // 0: the whole header
        int rc;
        unsigned int flags;
        uint64_t pts, dts;
    } cases[] = {
        {hdr(2, 5, maxPts), 0, 0, 2, (1ull << 33) - 1, 0},
        {hdr(2, 5, zeroPts), 0, 0, 2, 0, 0},
        {hdr(1, 5, maxPts), 0, 0, 1, 0, 0},  // forbidden value: nothing read
        {hdr(0, 0, {}), 0, 0, 0, 0, 0},
        {hdr(3, 10, {0x31, 0x00, 0x07, 0xEF, 0xD7, 0x11, 0x00, 0x07, 0xD8, 0x61}), 0, 0, 3, 129003, 126000},
        {hdr(3, 5, {0x31, 0x00, 0x07, 0xEF, 0xD7, 0x11, 0x00, 0x07, 0xD8, 0x61}), 0, 2, 2, 129003, 0},
        {hdr(3, 9, {0x31, 0x00, 0x07, 0xEF, 0xD7, 0x11, 0x00, 0x07, 0xD8, 0x61}), 0, 2, 2, 129003, 0},
        {hdr(2, 4, maxPts), 0, 2, 0, 0, 0},
        {hdr(3, 10, {0x31, 0x00, 0x07, 0xEF, 0xD7, 0x11, 0x00, 0x07, 0xD8, 0x61}), 12, 2, 2, 129003, 0},
        {hdr(2, 5, maxPts), 7, 2, 0, 0, 0},
        {hdr(2, 5, maxPts), 2, 1, 0, 0, 0},
    };
    // The case index for SCOPED_TRACE.
    int i = 0;
    // Each case checks the status, the flags and both time stamps.
    for (auto& c : cases) {
        // Failures name the row.
        SCOPED_TRACE(i++);
        // Length 0 in the table offers the whole header.
        unsigned int n = c.length ? c.length : (unsigned)c.header.size();
        // An exact block, so reading past n is caught.
        Exact ex(c.header, n);
        // The record under test.
        PesHeader rec;
        // Zeroed first.
        memset(&rec, 0, sizeof(rec));
        // A marker value that no case may overwrite.
        rec.otherFlags = 0x2A;
        // populatePesHeader returns 1 when its three fixed bytes are not all there. It returns 2
        // when a time stamp is not covered, by the header data length or by n. A DTS not covered
        // drops the flags to 2 while the PTS is kept; a PTS not covered drops them to 0.
        EXPECT_EQ(c.rc, populatePesHeader(ex.data.get(), &rec, n));
        // The flags as kept.
        EXPECT_EQ(c.flags, rec.PTS_DTS_flags);
        // The PTS read, or 0.
        EXPECT_EQ(c.pts, rec.PTS);
        // The DTS read, or 0.
        EXPECT_EQ(c.dts, rec.DTS);
        // otherFlags is untouched.
        EXPECT_EQ(0x2A, rec.otherFlags);
    }
}

TEST(SyntaxPsiPes, RealVideoPesHeader)
{
    // ffprobe gives the first video packet of this fixture pts 129003, dts 126000.
    Bytes ts = readFixture("mpeg2_480_4x3_mp2.ts");
    // The first PUSI packet of the video PID.
    Bytes p = findPacket(ts, 0x100, true);
    // One was found.
    ASSERT_EQ(TS_PACKET_SIZE, p.size());
    // The PES packet starts where the payload starts.
    unsigned int off = getPacketPayloadOffset(p.data());
    // Room for the start code, stream_id, PES_packet_length and three header bytes.
    ASSERT_LT(off + 9, TS_PACKET_SIZE);
    // The PES start code prefix.
    ASSERT_EQ(0, memcmp(&p[off], "\x00\x00\x01", 3));
    // The stream_id after it takes an optional header.
    ASSERT_EQ(1, hasPesHeader(p[off + 3]));
    // The record under test.
    PesHeader rec;
    // Zeroed first.
    memset(&rec, 0, sizeof(rec));
    // Skips the start code, stream_id and PES_packet_length, and offers the rest of the packet.
    ASSERT_EQ(0, populatePesHeader(&p[off + 6], &rec, TS_PACKET_SIZE - off - 6));
    // Both PTS and DTS present.
    EXPECT_EQ(3u, rec.PTS_DTS_flags);
    // The PTS expected.
    EXPECT_EQ(129003u, rec.PTS);
    // The DTS expected.
    EXPECT_EQ(126000u, rec.DTS);
}
