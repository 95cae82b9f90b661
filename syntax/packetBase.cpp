/*
 * Reads the fixed parts of single transport packets and searches buffers of whole packets for one
 * PID. getPacketPayloadOffset underlies the payload helpers. getPsiPacketPayload splits a packet
 * into the tail that finishes a section in progress and the start of a new one. gatherPidSection
 * walks the hits of findPidPacket, feeds those two parts through its append step and follows the
 * continuity counter. crc32Mpeg2 runs over a table built at compile time, and isPsiSectionCrcValid
 * applies it to a whole section, CRC field included.
 */
#include "syntax/packetBase.h"

#include "syntax/adaptationField.h"

#include <cstring>

unsigned int getPacketPayloadOffset(const unsigned char* packet)
{
    switch (getAdaptationFieldControl(packet)) {
    case 1:
        return 4;
    case 3: {
        // adaptation_field_length counts the bytes after itself, so the 4 header bytes plus the
        // length byte give 5. A length of 183 gives 188, meaning no payload, and anything larger
        // is clamped to 188.
        unsigned int offset = 5u + packet[4];
        return offset <= TS_PACKET_SIZE ? offset : TS_PACKET_SIZE;
    }
    default:
        return TS_PACKET_SIZE;
    }
}

unsigned int getPointerField(const unsigned char* packet)
{
    unsigned int offset = getPacketPayloadOffset(packet);
    // With no payload this returns 0, which cannot be told apart from a real pointer_field of 0.
    return offset < TS_PACKET_SIZE ? packet[offset] : 0;
}

unsigned char* getMpegPacketPrivateSectionRawData(unsigned char* packet, unsigned int skip,
                                                  unsigned int* length, int atSectionStart)
{
    unsigned int payload = getPacketPayloadOffset(packet);
    unsigned int start;
    unsigned int available;

    // This is the tail case. Every other combination falls through to the plain offset computed
    // below.
    if (!atSectionStart && getPayloadUnitStart(packet)) {
        // The bytes between the pointer_field and the new section.
        if (payload >= TS_PACKET_SIZE) {
            *length = 0;
            return packet + TS_PACKET_SIZE;
        }
        start = payload + 1;
        available = TS_PACKET_SIZE - start;
        unsigned int pointer = packet[payload];
        *length = pointer < available ? pointer : available;
        return packet + start;
    }

    // The sum is done in 64 bits so that a large skip cannot wrap around and land inside the
    // packet.
    unsigned long long wanted = (unsigned long long)payload + (atSectionStart ? 1u : 0u) + skip;
    if (wanted >= TS_PACKET_SIZE) {
        *length = 0;
        return packet + TS_PACKET_SIZE;
    }
    start = (unsigned int)wanted;
    *length = TS_PACKET_SIZE - start;
    return packet + start;
}

int getPsiPacketPayload(const unsigned char* packet, PsiPacketPayload* out)
{
    unsigned int payload = getPacketPayloadOffset(packet);
    out->unitStart = getPayloadUnitStart(packet);
    // Both parts start empty and point at the packet end, so every early return leaves the lengths
    // at 0 and the pointers non-null.
    out->tail = packet + TS_PACKET_SIZE;
    out->tailLength = 0;
    out->section = packet + TS_PACKET_SIZE;
    out->sectionLength = 0;

    if (payload >= TS_PACKET_SIZE)
        return 1;

    if (!out->unitStart) {
        out->tail = packet + payload;
        out->tailLength = TS_PACKET_SIZE - payload;
        return 0;
    }

    unsigned int pointer = packet[payload];
    unsigned int first = payload + 1;
    out->tail = packet + first;
    // With the payload at 4, first is 5. A pointer of 182 gives a one-byte section start at 187,
    // while 183 reaches 188 and returns 2 with a 183-byte tail.
    if (first + pointer >= TS_PACKET_SIZE) {
        // The new section would start at or past the end of the packet.
        out->tailLength = TS_PACKET_SIZE - first;
        return 2;
    }
    out->tailLength = pointer;
    out->section = packet + first + pointer;
    out->sectionLength = TS_PACKET_SIZE - (first + pointer);
    return 0;
}

namespace {

bool isPacketOfPid(const unsigned char* buffer, unsigned long length, long offset, unsigned int pid)
{
    // The offset is checked before the subtraction so that length - offset cannot wrap for an
    // offset past the buffer.
    if (offset < 0 || (unsigned long)offset > length || length - (unsigned long)offset < TS_PACKET_SIZE)
        return false;
    const unsigned char* p = buffer + offset;
    return p[0] == TS_SYNC_BYTE && getPacketPid(p) == pid;
}

bool carriesPcr(const unsigned char* p)
{
    AdaptationFieldInfo af;
    // A nonzero result from readAdaptationField counts as no PCR.
    return readAdaptationField(p, &af) == 0 && af.hasPcr;
}

}  // namespace

long findPidPacket(const unsigned char* buffer, unsigned long length, long from, unsigned int pid, bool backward)
{
    if (!buffer || from < 0)
        return -1;
    if (backward) {
        if (length < TS_PACKET_SIZE)
            return -1;
        // A start past the last whole packet steps back onto it, on the same grid.
        const long last = (long)(length - TS_PACKET_SIZE);
        if (from > last) {
            const long over = from - last, step = (long)TS_PACKET_SIZE;
            // The excess is rounded up to whole packets. With length 400 and from 300, last is 212
            // and over is 88, so from steps back one packet to 112, which stays on from's grid.
            from -= (over / step + (over % step != 0)) * step;
        }
        for (long offset = from; offset >= 0; offset -= TS_PACKET_SIZE)
            if (isPacketOfPid(buffer, length, offset, pid))
                return offset;
        return -1;
    }
    // The two tests keep offset + 188 within length without forming a sum that could wrap.
    for (unsigned long offset = (unsigned long)from; offset < length && length - offset >= TS_PACKET_SIZE;
         offset += TS_PACKET_SIZE)
        if (isPacketOfPid(buffer, length, (long)offset, pid))
            return (long)offset;
    return -1;
}

long findPcrPacket(const unsigned char* buffer, unsigned long length, long from, unsigned int pid)
{
    for (long offset = findPidPacket(buffer, length, from, pid); offset >= 0;
         offset = findPidPacket(buffer, length, offset + (long)TS_PACKET_SIZE, pid))
        if (carriesPcr(buffer + offset))
            return offset;
    return -1;
}

bool isPsiSectionComplete(const unsigned char* section, unsigned int length)
{
    if (length < 3)
        return false;
    unsigned int sectionLength = ((section[1] & 0x0Fu) << 8) | section[2];
    // length is at least 3 here, so the subtraction cannot wrap.
    return length - 3 >= sectionLength;
}

namespace {

struct Crc32Table {
    unsigned int entry[256];
    constexpr Crc32Table() : entry()
    {
        for (unsigned int i = 0; i < 256; ++i) {
            // Each entry is the index byte placed at the top of the register and divided bit by
            // bit, most significant bit first, which matches the unreflected CRC.
            unsigned int crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            entry[i] = crc;
        }
    }
};

constexpr Crc32Table CRC32_TABLE;

}  // namespace

unsigned int crc32Mpeg2(const unsigned char* data, unsigned int length)
{
    unsigned int crc = 0xFFFFFFFFu;
    for (unsigned int i = 0; i < length; ++i)
        crc = (crc << 8) ^ CRC32_TABLE.entry[((crc >> 24) ^ data[i]) & 0xFFu];
    return crc;
}

bool isPsiSectionCrcValid(const unsigned char* section, unsigned int length)
{
    if (length < 3)
        return false;
    unsigned int size = 3 + (((section[1] & 0x0Fu) << 8) | section[2]);
    // Fewer than 7 bytes cannot hold the header and the 4-byte CRC. A section reaching past length
    // is refused rather than read beyond it.
    if (size < 3 + 4 || size > length)
        return false;
    return crc32Mpeg2(section, size) == 0;
}

int gatherPidSection(const unsigned char* buffer, unsigned long length, long from, unsigned int pid,
                     SectionCompleteTest complete, unsigned char* out, unsigned int capacity,
                     unsigned int* gathered, long* next)
{
    if (!complete)
        complete = isPsiSectionComplete;
    unsigned int have = 0;
    bool started = false;
    bool full = false;
    int lastCounter = -1;

    // Appends what fits; true when the section is then complete.
    auto append = [&](const unsigned char* bytes, unsigned int n) {
        unsigned int room = capacity - have;
        unsigned int take = n < room ? n : room;
        if (take)
            memcpy(out + have, bytes, take);
        have += take;
        // full alone does not end gathering. The callers return SECTION_TOO_LONG only when
        // complete has also said no.
        full = have == capacity;
        return complete(out, have);
    };
    auto finish = [&](int rc, long offset) {
        *gathered = started ? have : 0;
        if (next)
            *next = offset < 0 ? -1 : offset + (long)TS_PACKET_SIZE;
        return rc;
    };

    for (long offset = findPidPacket(buffer, length, from, pid); offset >= 0;
         offset = findPidPacket(buffer, length, offset + (long)TS_PACKET_SIZE, pid)) {
        const unsigned char* p = buffer + offset;
        PsiPacketPayload payload;
        if (getPsiPacketPayload(p, &payload) == 1)
            continue;  // no payload, and its counter does not advance
        int counter = (int)getContinuityCounter(p);
        // A repeat is recognised only while a section is in progress; before that, any counter is
        // accepted.
        if (started && counter == lastCounter)
            continue;  // sent twice
        // For example, after 15 the expected counter is 0. A 2 instead drops the section but is
        // still recorded, so only a later section start resumes gathering.
        if (started && counter != ((lastCounter + 1) & 0x0F))
            started = false;  // a packet went missing: what was gathered is broken
        lastCounter = counter;

        // The tail is appended before any new section start, following their order in the packet.
        if (started && payload.tailLength) {
            if (append(payload.tail, payload.tailLength))
                return finish(SECTION_GATHERED, offset);
            if (full)
                return finish(SECTION_TOO_LONG, offset);
        }
        if (payload.sectionLength) {
            // A new section starts: one still unfinished is given up.
            started = true;
            // Resetting have discards a section still in progress, even when its tail did not
            // complete it.
            have = 0;
            if (append(payload.section, payload.sectionLength))
                return finish(SECTION_GATHERED, offset);
            if (full)
                return finish(SECTION_TOO_LONG, offset);
        } else if (payload.unitStart) {
            started = false;  // pointer_field past the packet: no start to follow
        }
    }
    return finish(SECTION_BUFFER_ENDED, -1);
}
