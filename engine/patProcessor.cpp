/*
 * Turns PAT sections into one Pat. Each current, intact section is parsed into its own Pat. The
 * sections of a table in several are kept by section_number under one version and
 * transport_stream_id, and are joined once all are in or once one comes round twice. Joining moves
 * the later sections' entry lists onto the first one's. The first table built is kept and
 * announced once, and every section after it is refused.
 */
#include "engine/patProcessor.h"

#include "platform/debugMap.h"

#include <cstring>
#include <stdexcept>
#include <string>

PatProcessor::Pat::Pat(const unsigned char* section, unsigned int length)
{
    PatTable* table = this;
    memset(table, 0, sizeof(PatTable));
    // Five header bytes after section_length and the CRC_32 at the least.
    if (length < 3 || ((((section[1] & 0x0Fu) << 8) | section[2]) < 9))
        throw std::runtime_error("section too short for a PAT");
    if (fillPatTable(section, table, length) != PAT_OK)
        throw std::runtime_error("section is not a complete PAT");
    markListed(entries);
}

void PatProcessor::Pat::markListed(const PatEntry* from)
{
    for (const PatEntry* e = from; e; e = e->next)
        m_Listed.set(e->PID & 0x1FFF);
}

PatProcessor::Pat::~Pat()
{
    cleanPatTable(this);
}

int PatProcessor::Pat::getPidProg(int pid) const
{
    // The range test comes first because bitset::test throws std::out_of_range outside 0 to 8191;
    // a PID not in the bitset returns -1 without walking the list.
    if (pid < 0 || pid >= (int)m_Listed.size() || !m_Listed.test((size_t)pid))
        return -1;
    for (const PatEntry* e = entries; e; e = e->next) {
        if ((int)e->PID == pid)
            return (int)e->program_number;
    }
    return -1;
}

int PatProcessor::Pat::isProgInPat(int program) const
{
    for (const PatEntry* e = entries; e; e = e->next) {
        if ((int)e->program_number == program)
            return 1;
    }
    return 0;
}

std::map<int, int>* PatProcessor::Pat::getPatEntries() const
{
    std::map<int, int>* m = new std::map<int, int>();
    for (const PatEntry* e = entries; e; e = e->next)
        (*m)[(int)e->program_number] = (int)e->PID;
    return m;
}

void PatProcessor::Pat::takeEntries(Pat& other)
{
    PatEntry** tail = &entries;
    while (*tail)
        tail = &(*tail)->next;
    *tail = other.entries;
    markListed(other.entries);
    entryCount += other.entryCount;
    // The other Pat now passes an empty list to cleanPatTable, so only this Pat still reaches the
    // moved entries.
    other.entries = nullptr;
    other.entryCount = 0;
}

PatProcessor::PatProcessor(MsgCallback* msgCallback, int pid)
    : SiTableProcessor(msgCallback, pid), m_pPat(nullptr), m_iPartsVersion(-1), m_iPartsTsid(-1), m_iRestarts(0)
{
    setName("PatProcessor");
    allocateRawStorage(RAW_STORAGE_SIZE);
}

PatProcessor::~PatProcessor()
{
    dropParts();
    delete m_pPat;
}

void PatProcessor::dropParts()
{
    for (Pat* part : m_vParts)
        delete part;
    m_vParts.clear();
    m_viRepeats.clear();
    // Version and transport_stream_id go back to -1, so the next section of a table in several
    // starts a new collection.
    m_iPartsVersion = -1;
    m_iPartsTsid = -1;
}

PatProcessor::Pat* PatProcessor::joinParts()
{
    Pat* table = nullptr;
    // The first section present becomes the table and a missing one is skipped; each slot is
    // nulled so that dropParts below does not delete the table being returned.
    for (Pat*& part : m_vParts) {
        if (!part)
            continue;
        if (!table) {
            table = part;
        } else {
            table->takeEntries(*part);
            delete part;
        }
        part = nullptr;
    }
    dropParts();
    return table;
}

PatProcessor::Pat* PatProcessor::collectSection(Pat* part, int version)
{
    if (part->last_section_number == 0 && part->section_number == 0) {
        dropParts();
        return part;
    }
    if (part->section_number > part->last_section_number) {
        delete part;  // belongs to no table
        return nullptr;
    }
    // Another version (or another table) starts the collection again. Sections that keep
    // disagreeing on it would never make a table: then the one in hand is the table.
    if (version != m_iPartsVersion || part->transport_stream_id != m_iPartsTsid ||
        (size_t)part->last_section_number + 1 != m_vParts.size()) {
        // Counts restarts in a row. With sections alternating between versions 3 and 4, the second
        // to fifth each restart; at the fifth the count reaches 4 and that section alone is the
        // table. A section that fits sets the count back to 0.
        m_iRestarts = m_vParts.empty() ? 0 : m_iRestarts + 1;
        dropParts();
        if (m_iRestarts >= MAX_RESTARTS) {
            fileLog("PAT sections keep disagreeing on their version or number: the PAT is read from section %d "
                    "alone\n",
                    part->section_number);
            return part;
        }
        m_vParts.assign((size_t)part->last_section_number + 1, nullptr);
        m_viRepeats.assign(m_vParts.size(), 0);
        m_iPartsVersion = version;
        m_iPartsTsid = part->transport_stream_id;
    } else {
        m_iRestarts = 0;
    }
    Pat*& slot = m_vParts[(size_t)part->section_number];
    if (slot) {
        // The table came round without the missing sections. One round more for a section
        // damaged once or sent twice; then they may never come, and the analysis must not
        // wait for them.
        delete part;
        // Repeats are counted per section. With three sections where section 2 never comes, the
        // order 0, 1, 0, 1, 0 waits at the first two repeats and joins sections 0 and 1 at the
        // fifth.
        if (++m_viRepeats[(size_t)slot->section_number] < 2)
            return nullptr;
        fileLog("PAT section %d came round again before all %d sections were in: the PAT is read from "
                "those that came\n",
                slot->section_number, slot->last_section_number + 1);
        return joinParts();
    }
    slot = part;
    for (const Pat* p : m_vParts)
        if (!p)
            return nullptr;
    return joinParts();
}

bool PatProcessor::populateTableFromPrivSect(unsigned char* section)
{
    if (m_pPat)
        return false;
    if (!isSectionCurrent(section) || !isSectionIntact(section))
        return false;
    Pat* part = nullptr;
    try {
        part = new Pat(section, m_uiGatheredLength);
    } catch (const std::exception&) {
        return false;
    }
    m_pPat = collectSection(part, (section[5] >> 1) & 0x1F);
    if (!m_pPat)
        return false;

    // The event payload points at the kept Pat, which m_pPat still owns; the type string is a
    // local that lives only for the calls below.
    TableInfo info;
    info.pid = m_iPid;
    info.table = static_cast<PatTable*>(m_pPat);
    std::string type("PAT Table");
    PidValueInfo typeInfo;
    typeInfo.pid = m_iPid;
    typeInfo.value = &type;
    if (m_pMsgCallback) {
        m_pMsgCallback->callMsgCallback(CB_MPEG2TS_PAT, &info);
        m_pMsgCallback->callMsgCallback(CB_MPEG2TS_STREAM_TYPE, &typeInfo);
    }
    return true;
}
