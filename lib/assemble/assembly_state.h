// What the files of part assembly share (namespace quell::assemble): the
// assembly's state in the session (the indexes of the file list, the
// changed items, the chain indexes, the name counter) and the helpers that
// filing, the indexes, preparing parts and the recheck all use.
#ifndef QUELL_ASSEMBLE_ASSEMBLY_STATE_H
#define QUELL_ASSEMBLE_ASSEMBLY_STATE_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "codec/codec.h"
#include "session/library.h"
#include "codec/yenc.h"

namespace quell::assemble {

struct AssemblyState {
    int64_t nameCounter = 0; // last number used in a generated name
    int64_t serial = 0;      // creation number of the last item

    // Items in creation order under their lower-cased subject name and under
    // their partial id.
    std::unordered_map<std::string, std::vector<FileItem *>> byName;
    std::unordered_map<std::string, std::vector<FileItem *>> byId;
    FileItem *tail = nullptr;

    // Items whose parts or state changed since the last recheck.
    std::unordered_set<FileItem *> changed;
    std::vector<FileItem *> order; // reused by every recheck
    bool recheckAll = false;       // the changed set could not be kept
    int lastFastMode = 0;          // the recheck reads this option

    std::string key; // reused lookup key

    // Long part chains, indexed by part number (see ChainIndex), and for
    // each name or id bucket and part number how many leading items of the
    // bucket hold that number already (duplicate postings).
    std::unordered_map<const FileItem *, struct ChainIndex> chains;
    std::unordered_map<const std::vector<FileItem *> *, std::unordered_map<int, std::size_t>> holders;
};

// A chain longer than this is indexed; shorter ones are walked.
constexpr int kWalkedChain = 32;

// The parts of one long chain by number: filing a part into a file of
// thousands of parts would otherwise walk the chain for each part.
struct ChainIndex {
    std::map<int, PartRecord *> lastWith; // the last part of the chain with each number
    int lowestEnd = 0;                    // lowest number of a part with an end
    bool anyEnd = false;
    // yEnc: what the parts agree on (see UUYencFits), so that a repost is
    // filed without walking the chain.
    UUYencChainFacts yenc;
    std::unordered_map<int, uint32_t> yencCrc; // the CRC-32 the copies of a number state
};

// The assembly's state in the session. Functions that reach it in a loop
// take it as a parameter.
inline AssemblyState &assembly() { return session().stage<AssemblyState>(Stage::Assembly); }

inline bool isText(int encoding) { return codec::codecFor(encoding).text; }

// indexes.cpp: the indexes of the file list and of long chains.
void noteYencPart(ChainIndex &index, const PartRecord *p);
ChainIndex *chainIndex(AssemblyState &state, const FileItem *item);
bool holdsNumber(AssemblyState &state, const FileItem *item, int number);
const std::string &nameKey(AssemblyState &state, const char *subjectName);
void indexItem(AssemblyState &state, FileItem *item);
void markChanged(AssemblyState &state, FileItem *item);
void appendItem(AssemblyState &state, FileItem *item);

// filing.cpp: the names items get.
char *generatedName(int *size);
char *targetNameCopy(const char *name);

// subjects.cpp
bool isReply(const char *s);
int subjectTotal(const char *numberStart);

// prepare.cpp: forgets the run of unnamed parts (and with `clearName` its
// name).
void resetSequence(bool clearName);

} // namespace quell::assemble

#endif
