/*
 * Rebuilds PES packets from the transport packets of one PID. A unit start begins a new PES, and
 * its header bytes are gathered into a fixed buffer until the start code, stream_id and whole
 * optional header are in. Everything after the header goes to the elementary processor made in the
 * constructor. Scrambled packets, a bad start code or a damaged start packet switch to ignoring
 * until the next clear unit start. Bit-rate calls are passed on, and the first two video samples
 * are discarded.
 */
#include "engine/pesProcessor.h"

#include "engine/aacProcessor.h"
#include "engine/ac3Processor.h"
#include "engine/elemStreamProcessor.h"
#include "engine/h262Processor.h"
#include "engine/h264Processor.h"
#include "engine/mpegAudioProcessor.h"
#include "engine/pcmProcessor.h"
#include "platform/debugMap.h"
#include "syntax/packetBase.h"
#include "syntax/pesHeader.h"
#include "syntax/streamTypes.h"

#include <cstring>
#include <string>

PesProcessor::PesProcessor(MsgCallback* msgCallback, int pid, int streamType)
    : Mpeg2TransportStreamProcessor(msgCallback, pid), m_iSamplesToSkip(2),
      // Nothing is known about the bytes before the first PES start.
      m_iPesState(PES_IGNORING), m_iStreamType(streamType), m_iStreamId(0), m_llPtsCount(0),
      m_llDtsCount(0), m_iGatheredLength(0), m_iHeaderLength(0), m_pElemStreamProcessor(nullptr)
{
    memset(m_aucHeaderBuffer, 0, sizeof(m_aucHeaderBuffer));
    setName("PesProcessor");

    const char* kind = nullptr;
    // Each stream_type gets the processor its case names; any other value gets none, and
    // passPayload then drops the payload.
    switch (streamType) {
    case 2:
        m_pElemStreamProcessor = new H262Processor(msgCallback, pid);
        kind = "Video";
        break;
    case 27:
        m_pElemStreamProcessor = new H264Processor(msgCallback, pid);
        kind = "Video";
        break;
    case 3:
    case 4:
        m_pElemStreamProcessor = new MpegAudioProcessor(msgCallback, pid);
        kind = "Audio";
        break;
    case 6:
        m_pElemStreamProcessor = new PcmProcessor(msgCallback, pid);
        kind = "Audio";
        break;
    case 15:
    case 17:
        m_pElemStreamProcessor = new AacProcessor(msgCallback, pid);
        kind = "Audio";
        break;
    case 129:
        m_pElemStreamProcessor = new AC3Processor(msgCallback, pid);
        kind = "Audio";
        break;
    default:
        break;
    }

    // The stream type event fires only for a type with a processor. The description always fires,
    // as an empty string when none is known. Both strings are locals that live only for the call.
    if (m_pMsgCallback) {
        PidValueInfo info;
        info.pid = pid;
        if (kind) {
            std::string type(kind);
            info.value = &type;
            m_pMsgCallback->callMsgCallback(CB_MPEG2TS_STREAM_TYPE, &info);
        }
        const char* desc = getStreamTypeDesc(streamType);
        std::string description(desc ? desc : "");
        info.value = &description;
        m_pMsgCallback->callMsgCallback(CB_MPEG2TS_STREAM_DESC, &info);
    }
}

PesProcessor::~PesProcessor()
{
    // Deleted first, so the elementary processor's own end reports come before the PTS and DTS
    // counts.
    delete m_pElemStreamProcessor;
    m_pElemStreamProcessor = nullptr;

    if (m_pMsgCallback) {
        PidValueInfo info;
        info.pid = m_iPid;
        info.value = &m_llPtsCount;
        m_pMsgCallback->callMsgCallback(CB_MPEG2TS_PTS_COUNT, &info);
        info.value = &m_llDtsCount;
        m_pMsgCallback->callMsgCallback(CB_MPEG2TS_DTS_COUNT, &info);
    }

    if (isVideo()) {
        // With only empty samples there is nothing to call constant.
        double ratio = m_dMaxStreamBitrate > 0 ? m_dMinStreamBitrate / m_dMaxStreamBitrate : 0.0;
        fileLog("PesProcessor m_dMinStreamBitrate = %f;m_dMaxStreamBitrate = %f\n",
                m_dMinStreamBitrate, m_dMaxStreamBitrate);
        const char* verdict = ratio > 0.95 ? "true" : "false";
        if (m_iSamplesTaken < 2) {
            // One sample cannot vary and none says nothing: no verdict.
            fileLog("PesProcessor pid %d: %d bit-rate samples, no constant-bitrate verdict\n", m_iPid,
                    m_iSamplesTaken);
        } else if (m_pMsgCallback) {
            PidValueInfo info;
            info.pid = m_iPid;
            info.value = const_cast<char*>(verdict);
            m_pMsgCallback->callMsgCallback(CB_MPEG2TS_VIDEO_CBR, &info);
        }
    }
}

bool PesProcessor::checkCompleteness(int stage) const
{
    switch (stage) {
    // Stage 0 needs 6 bytes: the start code, stream_id and PES_packet_length. Stage 1 needs byte
    // 8, PES_header_data_length. Stage 2 needs the whole header, which is 19 bytes for a header
    // length of 10.
    case 0: return m_iGatheredLength > 5;
    case 1: return m_iGatheredLength > 8;
    case 2: return m_iGatheredLength >= 9 + m_iHeaderLength;
    default: return false;
    }
}

void PesProcessor::passPayload(unsigned char* data, long long n)
{
    if (m_pElemStreamProcessor && data && n > 0)
        m_pElemStreamProcessor->processRawBuff(data, n);
}

int PesProcessor::processOwnTransportPacket(unsigned char* packet, long long length)
{
    if (!packet || length < TS_PACKET_SIZE)
        return 1;
    const bool unitStart = (packet[1] & 0x40) != 0;
    const unsigned afc = ::getAdaptationFieldControl(packet);
    // Only adaptation_field_control 1 and 3 carry payload.
    if (afc == 0 || afc == 2)
        return 1;
    // 188 when the adaptation field leaves no room or claims more than the packet holds.
    const int payloadStart = payloadOffset(packet);
    if (payloadStart >= TS_PACKET_SIZE) {
        if (unitStart && adaptationFieldLength(packet) < 0) {
            // A PES began in a damaged packet: its header is lost.
            m_iPesState = PES_IGNORING;
            m_iGatheredLength = 0;
        } else if (unitStart) {
            m_iPesState = PES_GATHERING_HEADER;
            m_iGatheredLength = 0;
            memset(m_aucHeaderBuffer, 0, sizeof(m_aucHeaderBuffer));
        }
        return 1;
    }
    if (getTransportScramblingControl(packet) != 0) {
        // Encrypted bytes would read as noise. The PES in progress cannot be finished, and
        // reading starts again at the next clear PES start.
        if (!m_bScrambledLogged) {
            m_bScrambledLogged = true;
            fileLog("Scrambled packets on pid %d: their payload is not read\n", m_iPid);
        }
        m_iPesState = PES_IGNORING;
        m_iGatheredLength = 0;
        return 1;
    }
    unsigned char* payload = packet + payloadStart;
    const int payloadLength = TS_PACKET_SIZE - payloadStart;

    // A unit start ends any PES in progress without flushing it and starts a fresh header.
    if (unitStart) {
        m_iGatheredLength = 0;
        m_iPesState = PES_GATHERING_HEADER;
        memset(m_aucHeaderBuffer, 0, sizeof(m_aucHeaderBuffer));
    } else if (m_iPesState == PES_IGNORING) {
        return 1;
    } else if (m_iPesState == PES_PASSING_PAYLOAD) {
        passPayload(payload, payloadLength);
        m_iGatheredLength = 0;
        return 1;
    }

    // Gather what still fits; a header never exceeds 9 + 255 bytes, so whatever does not
    // fit is payload and is passed on straight from the packet below.
    int copied = payloadLength;
    // Payloads of 100 and 100 bytes with a header still incomplete leave 168 bytes of room. Of a
    // third 184-byte payload, 168 bytes are gathered and 16 are passed from the packet below.
    if (copied > HEADER_BUFFER_SIZE - m_iGatheredLength)
        copied = HEADER_BUFFER_SIZE - m_iGatheredLength;
    memcpy(m_aucHeaderBuffer + m_iGatheredLength, payload, (size_t)copied);
    m_iGatheredLength += copied;

    // Until 6 bytes are in, the state stays at gathering and the next packet adds to the buffer.
    if (!checkCompleteness(0))
        return 1;

    // Any other start stops reading until the next unit start.
    if (m_aucHeaderBuffer[0] != 0x00 || m_aucHeaderBuffer[1] != 0x00 || m_aucHeaderBuffer[2] != 0x01) {
        m_iPesState = PES_IGNORING;
        fileLogCapped(++m_ullInvalidStartCodes, "Further invalid PES start codes are not logged\n",
                      "Invalid PES start code\n");
        m_iGatheredLength = 0;
        return 1;
    }

    const int streamId = m_aucHeaderBuffer[3];
    // The first stream_id is kept; a later, different one is logged but still used for this
    // header.
    if (m_iStreamId == 0)
        m_iStreamId = streamId;
    else if (streamId != m_iStreamId)
        fileLogCapped(++m_ullStreamIdChanges, "Further StreamId changes are not logged\n", "StreamId has changed\n");

    int payloadOffsetInBuffer;
    // For stream ids without the optional header, payload follows right after the 6 fixed bytes.
    if (hasPesHeader(streamId)) {
        if (m_pElemStreamProcessor)
            m_pElemStreamProcessor->setPesStart();
        if (!checkCompleteness(1))
            return 1;
        m_iHeaderLength = m_aucHeaderBuffer[8];
        if (!checkCompleteness(2))
            return 1;
        PesHeader header;
        memset(&header, 0, sizeof(header));
        // The optional fields start after the 6 fixed bytes, so the buffer and its length are both
        // offset by 6.
        populatePesHeader(m_aucHeaderBuffer + 6, &header, (unsigned int)(m_iGatheredLength - 6));
        // PTS_DTS_flags 2 carries a PTS and 3 carries a PTS and a DTS; each PTS is also handed to
        // the elementary processor.
        if (header.PTS_DTS_flags == 2 || header.PTS_DTS_flags == 3) {
            m_llPtsCount++;
            if (m_pElemStreamProcessor)
                m_pElemStreamProcessor->setPesTimestamp(header.PTS);
        }
        if (header.PTS_DTS_flags == 3)
            m_llDtsCount++;
        m_iPesState = PES_PASSING_PAYLOAD;
        payloadOffsetInBuffer = 9 + m_iHeaderLength;
    } else {
        m_iPesState = PES_PASSING_PAYLOAD;
        payloadOffsetInBuffer = 6;
    }

    // The gathered bytes past the header are payload and go first, then the part of the packet
    // that did not fit, so their order is kept.
    if (m_iGatheredLength > payloadOffsetInBuffer)
        passPayload(m_aucHeaderBuffer + payloadOffsetInBuffer, m_iGatheredLength - payloadOffsetInBuffer);
    if (copied < payloadLength)
        passPayload(payload + copied, payloadLength - copied);
    return 1;
}

void PesProcessor::endOfInput()
{
    if (m_pElemStreamProcessor)
        m_pElemStreamProcessor->endOfInput();
}

void PesProcessor::endOfRun()
{
    if (m_pElemStreamProcessor)
        m_pElemStreamProcessor->endOfRun();
}

double PesProcessor::calculateBitrateBps(double seconds)
{
    // The elementary processor works out its own rate; only this PID's rate is returned.
    double bits = StreamProcessor::calculateBitrateBps(seconds);
    if (m_pElemStreamProcessor)
        m_pElemStreamProcessor->calculateBitrateBps(seconds);
    return bits;
}

double PesProcessor::calculateSampleBitrateBps(double seconds)
{
    // Skipped samples still clear both byte counts, so the next sample covers only its own span.
    // Audio samples are never skipped.
    if (m_iSamplesToSkip > 0 && isVideo()) {
        // The first spans start mid-GOP; they would only widen the spread.
        m_iSamplesToSkip--;
        m_ullSampleByteCount = 0;
        if (m_pElemStreamProcessor)
            m_pElemStreamProcessor->resetSampleByteCount();
        return 0.0;
    }
    double sample = StreamProcessor::calculateSampleBitrateBps(seconds);
    // The destructor gives a verdict only when this count is at least two.
    ++m_iSamplesTaken;
    if (m_pElemStreamProcessor) {
        m_pElemStreamProcessor->calculateSampleBitrateBps(seconds);
        m_pElemStreamProcessor->resetSampleByteCount();
    }
    return sample;
}
