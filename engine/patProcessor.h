#ifndef KORBALT_ENGINE_PATPROCESSOR_H
#define KORBALT_ENGINE_PATPROCESSOR_H

#include "engine/siTableProcessor.h"
#include "syntax/patTable.h"

#include <bitset>
#include <map>
#include <vector>

// Builds the PAT from the first intact, current program association table on its PID
// (every section of it, in section order), fires the PAT event once and keeps the table
// for the transport processor.
class PatProcessor : public SiTableProcessor {
public:
    static constexpr int RAW_STORAGE_SIZE = 1024;

    // The PAT record with its lookups. The event payload is this object as a PatTable*.
    class Pat : public PatTable {
    public:
        // Parses a complete section of length bytes; throws std::runtime_error when it
        // is not a PAT or does not fit.
        Pat(const unsigned char* section, unsigned int length);
        ~Pat();
        Pat(const Pat&) = delete;
        Pat& operator=(const Pat&) = delete;

        // program_number of the first entry with this PID; -1 when none.
        int getPidProg(int pid) const;
        // 1 when the program is listed, else 0.
        int isProgInPat(int program) const;
        // New map program_number -> PID; the caller deletes it.
        std::map<int, int>* getPatEntries() const;
        // Moves the other section's programs to the end of this one's list.
        void takeEntries(Pat& other);

    private:
        void markListed(const PatEntry* from);
        // The PIDs the programs are listed on: the transport processor asks about every
        // packet's PID while it waits for the PMT, and a PAT of many sections is long.
        std::bitset<8192> m_Listed;
    };

    PatProcessor(MsgCallback* msgCallback, int pid);
    ~PatProcessor() override;

    bool populateTableFromPrivSect(unsigned char* section) override;

    // Null until built.
    Pat* getPat() const { return m_pPat; }

private:
    // Keeps one section of a PAT in several; the table once every section is in, or
    // when one comes round again before that. Null while sections are still missing.
    Pat* collectSection(Pat* part, int version);
    Pat* joinParts();
    void dropParts();

    Pat* m_pPat;  // owned
    // The sections of a PAT in several, by section_number; all of one version.
    std::vector<Pat*> m_vParts;  // owned
    int m_iPartsVersion;
    int m_iPartsTsid;
    static constexpr int MAX_RESTARTS = 4;
    int m_iRestarts;  // collections started again in a row
    std::vector<int> m_viRepeats;  // by section_number: how often it came again
};

#endif
